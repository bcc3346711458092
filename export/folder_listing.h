#pragma once

#include <cstdint>
#include <string>

#include "scan/folder_tree_model.h"
#include "scan/vardent_pst_parser.h"
#include "sinks/item_list_sink.h"

namespace export_ {

// The folder listing: each message of a folder becomes a grid row, and a
// contact card or planner appointment where the folder shows those. It walks
// the same items in the same order as the save (ForEachFolderItem).
class FolderListing {
public:
    explicit FolderListing(scan::CVardentPstParser& parser) : parser_(parser) {}

    // Lists the folder's items into `grid` (cleared first unless `quiet`).
    void ListFolderItems(scan::TreeItem item, IItemListSink* grid, int folderImage, bool quiet,
                         const std::wstring& text);

    // One message, read from its first data block; true when a row was added.
    bool AddListRow(uint64_t offset, uint64_t size, uint64_t bidData, uint64_t bidSub, uint64_t nid, bool lost);

    IItemListSink* listView = nullptr;
    int listFolderImage = 0;
    bool listQuiet = false;
    std::wstring listFolderText;

private:
    scan::CVardentPstParser& parser_;
};

}  // namespace export_
