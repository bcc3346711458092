#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/folder_tree_model.h"

namespace scan {

// One row per folder, appended in order and never reordered: the row index
// is the folder's identity for the views, the listing and the save driver.
struct FolderTable {
    std::vector<std::wstring> name;
    std::vector<std::wstring> containerClass;
    std::vector<uint64_t> nid;
    std::vector<uint64_t> parentNid;
    std::vector<uint32_t> contentCount;
    std::vector<TreeItem> treeItem;  // kTreeRoot until the row is in the tree

    size_t size() const { return nid.size(); }
    void Append(const std::wstring& n, const std::wstring& cls, uint64_t id, uint64_t parent, uint32_t count) {
        name.push_back(n);
        containerClass.push_back(cls);
        nid.push_back(id);
        parentNid.push_back(parent);
        contentCount.push_back(count);
        treeItem.push_back(kTreeRoot);
    }
    void PopBack() {
        name.pop_back();
        containerClass.pop_back();
        nid.pop_back();
        parentNid.pop_back();
        contentCount.pop_back();
        treeItem.pop_back();
    }
    // The first row with this node id, or -1.
    long FindNid(uint64_t id) const {
        for (size_t i = 0; i < nid.size(); ++i)
            if (nid[i] == id) return static_cast<long>(i);
        return -1;
    }
    // The row shown by a tree item, or -1.
    long FindTreeItem(TreeItem item) const {
        for (size_t i = 0; i < treeItem.size(); ++i)
            if (treeItem[i] == item && item != kTreeRoot) return static_cast<long>(i);
        return -1;
    }
};

}  // namespace scan
