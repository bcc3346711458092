#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace scan {

// A handle of a tree item. kTreeRoot stands for the invisible top of the
// tree (the tree control's TVI_ROOT); 0 never names a real item.
using TreeItem = uint64_t;
constexpr TreeItem kTreeRoot = 0;

// The folder tree as the scan builds it and the views draw it: items with
// text, image, bold and check state and an expanded flag. Siblings inserted
// "sorted" are kept in order of their text, compared without regard to case,
// as the Windows tree control does.
class FolderTreeModel {
public:
    enum class Insert { Sorted, Last, First };

    TreeItem InsertItem(TreeItem parent, const std::wstring& text, int image, int selectedImage,
                        Insert where = Insert::Sorted);
    // Removes the item and everything under it; kTreeRoot empties the tree.
    void DeleteItem(TreeItem item);

    bool Exists(TreeItem item) const { return item == kTreeRoot || nodes_.count(item) != 0; }
    TreeItem GetParent(TreeItem item) const;       // kTreeRoot for a top-level item
    TreeItem GetChild(TreeItem item) const;        // first child, 0 when none
    TreeItem GetNextSibling(TreeItem item) const;  // 0 when none
    const std::vector<TreeItem>& Children(TreeItem item) const;

    std::wstring GetText(TreeItem item) const;
    int GetImage(TreeItem item) const;
    int GetSelectedImage(TreeItem item) const;
    void SetBold(TreeItem item, bool bold);
    bool IsBold(TreeItem item) const;
    void SetCheck(TreeItem item, bool checked);
    bool GetCheck(TreeItem item) const;
    void Expand(TreeItem item);
    bool IsExpanded(TreeItem item) const;
    // A number the owner keeps with an item (the tree control's item data).
    void SetItemData(TreeItem item, uint64_t data);
    uint64_t GetItemData(TreeItem item) const;  // 0 for an unknown item
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }

    // Depth of an item: 0 for a top-level item.
    int Depth(TreeItem item) const;
    // Every item in display order (depth first, siblings in their order).
    std::vector<TreeItem> DisplayOrder() const;
    size_t Count() const { return nodes_.size(); }

    // Called after every change, so that a view can redraw.
    std::function<void()> onChange;

private:
    struct Node {
        std::wstring text;
        int image = 0;
        int selectedImage = 0;
        bool bold = false;
        bool checked = false;
        bool expanded = false;
        uint64_t data = 0;
        TreeItem parent = kTreeRoot;
        std::vector<TreeItem> children;
    };
    void Changed() {
        if (onChange) onChange();
    }
    const Node* Find(TreeItem item) const;

    std::unordered_map<TreeItem, Node> nodes_;
    std::vector<TreeItem> topLevel_;
    TreeItem next_ = 1;
    bool enabled_ = true;
};

// Case-insensitive comparison of two item texts: <0, 0 or >0.
int CompareItemText(const std::wstring& a, const std::wstring& b);

}  // namespace scan
