/*
 * Keeps a tree of items in a map from handle to node, where each node holds its parent's handle
 * and the ordered handles of its children, and top-level items sit in a list of their own.
 * Insertion and deletion must keep both sides of that link in step, since the walks here follow it
 * in either direction. Handles come from a counter that deletion does not reset, so a stale handle
 * finds nothing instead of naming a newer item. Changes that a view draws end in a synchronous
 * onChange call.
 */
#include "scan/folder_tree_model.h"

#include <algorithm>
#include <cwctype>

namespace scan {

namespace {
// Lets Children() return a reference even for an unknown item.
const std::vector<TreeItem> kNoChildren;
}

// Compares lowercased characters under the current C locale; when one text is a prefix of the
// other, the shorter sorts first, so "Inbox" comes before "inbox 2".
int CompareItemText(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t x = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t y = std::towlower(static_cast<wint_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

const FolderTreeModel::Node* FolderTreeModel::Find(TreeItem item) const {
    auto it = nodes_.find(item);
    return it == nodes_.end() ? nullptr : &it->second;
}

TreeItem FolderTreeModel::InsertItem(TreeItem parent, const std::wstring& text, int image, int selectedImage,
                                     Insert where) {
    std::vector<TreeItem>* siblings = &topLevel_;
    if (parent != kTreeRoot) {
        auto it = nodes_.find(parent);
        // 0 is also kTreeRoot, so a caller that passes this result on as a parent would insert at
        // the top level.
        if (it == nodes_.end()) return 0;
        siblings = &it->second.children;
    }
    const TreeItem id = next_++;
    Node n;
    n.text = text;
    n.image = image;
    n.selectedImage = selectedImage;
    n.parent = parent;
    // The siblings pointer may point into a node of this same map; it survives a rehash because
    // unordered_map does not move its elements.
    nodes_.emplace(id, std::move(n));
    auto pos = siblings->end();
    if (where == Insert::First) {
        pos = siblings->begin();
    } else if (where == Insert::Sorted) {
        // Before the first sibling that sorts after the new text; equal
        // texts keep their order of insertion.
        pos = std::find_if(siblings->begin(), siblings->end(),
                           [&](TreeItem s) { return CompareItemText(nodes_.at(s).text, text) > 0; });
    }
    siblings->insert(pos, id);
    // The callback runs before the caller has received the new handle.
    Changed();
    return id;
}

void FolderTreeModel::DeleteItem(TreeItem item) {
    if (item == kTreeRoot) {
        nodes_.clear();
        topLevel_.clear();
        Changed();
        return;
    }
    auto it = nodes_.find(item);
    if (it == nodes_.end()) return;
    // The item has to leave its parent's list while its own node still exists, as the parent is
    // read from it.
    std::vector<TreeItem>& siblings = it->second.parent == kTreeRoot ? topLevel_ : nodes_.at(it->second.parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        const TreeItem t = pending.back();
        pending.pop_back();
        auto n = nodes_.find(t);
        if (n == nodes_.end()) continue;
        // The children's handles are copied out before the erase destroys the list that holds
        // them.
        pending.insert(pending.end(), n->second.children.begin(), n->second.children.end());
        nodes_.erase(n);
    }
    Changed();
}

// An unknown item gives the same answer as a top-level one.
TreeItem FolderTreeModel::GetParent(TreeItem item) const {
    const Node* n = Find(item);
    return n ? n->parent : kTreeRoot;
}

const std::vector<TreeItem>& FolderTreeModel::Children(TreeItem item) const {
    if (item == kTreeRoot) return topLevel_;
    const Node* n = Find(item);
    return n ? n->children : kNoChildren;
}

// The 0 that ends a walk must not be passed back in, because Children(0) is the top level.
TreeItem FolderTreeModel::GetChild(TreeItem item) const {
    const auto& c = Children(item);
    return c.empty() ? 0 : c.front();
}

// Searches the parent's list from the start on each call, so stepping through n siblings this way
// takes quadratic time; Children() gives the list directly.
TreeItem FolderTreeModel::GetNextSibling(TreeItem item) const {
    const Node* n = Find(item);
    if (n == nullptr) return 0;
    const auto& s = Children(n->parent);
    auto it = std::find(s.begin(), s.end(), item);
    if (it == s.end() || ++it == s.end()) return 0;
    return *it;
}

std::wstring FolderTreeModel::GetText(TreeItem item) const {
    const Node* n = Find(item);
    return n ? n->text : std::wstring();
}

int FolderTreeModel::GetImage(TreeItem item) const {
    const Node* n = Find(item);
    return n ? n->image : 0;
}

int FolderTreeModel::GetSelectedImage(TreeItem item) const {
    const Node* n = Find(item);
    return n ? n->selectedImage : 0;
}

void FolderTreeModel::SetBold(TreeItem item, bool bold) {
    auto it = nodes_.find(item);
    if (it == nodes_.end()) return;
    it->second.bold = bold;
    Changed();
}

bool FolderTreeModel::IsBold(TreeItem item) const {
    const Node* n = Find(item);
    return n && n->bold;
}

void FolderTreeModel::SetCheck(TreeItem item, bool checked) {
    auto it = nodes_.find(item);
    if (it == nodes_.end()) return;
    it->second.checked = checked;
    Changed();
}

bool FolderTreeModel::GetCheck(TreeItem item) const {
    const Node* n = Find(item);
    return n && n->checked;
}

void FolderTreeModel::Expand(TreeItem item) {
    auto it = nodes_.find(item);
    if (it == nodes_.end()) return;
    it->second.expanded = true;
    Changed();
}

bool FolderTreeModel::IsExpanded(TreeItem item) const {
    const Node* n = Find(item);
    return n && n->expanded;
}

// Does not call Changed(), so a view is not told of the new number.
void FolderTreeModel::SetItemData(TreeItem item, uint64_t data) {
    auto it = nodes_.find(item);
    if (it != nodes_.end()) it->second.data = data;
}

uint64_t FolderTreeModel::GetItemData(TreeItem item) const {
    const Node* n = Find(item);
    return n ? n->data : 0;
}

// Counts the steps up to the top-level ancestor: a child of a top-level item gives 1. An unknown
// item gives 0.
int FolderTreeModel::Depth(TreeItem item) const {
    int d = 0;
    for (const Node* n = Find(item); n != nullptr && n->parent != kTreeRoot; n = Find(n->parent)) ++d;
    return d;
}

std::vector<TreeItem> FolderTreeModel::DisplayOrder() const {
    std::vector<TreeItem> out;
    // Handles are pushed in reverse so that the first sibling is popped first. With A (children
    // A1, A2) and B, the stack starts as B, A; popping A leaves B, A2, A1, and the output is A,
    // A1, A2, B.
    std::vector<TreeItem> stack(topLevel_.rbegin(), topLevel_.rend());
    while (!stack.empty()) {
        const TreeItem t = stack.back();
        stack.pop_back();
        out.push_back(t);
        const auto& c = Children(t);
        stack.insert(stack.end(), c.rbegin(), c.rend());
    }
    return out;
}

}  // namespace scan
