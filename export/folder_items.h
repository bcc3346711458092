#pragma once

#include <cstdint>
#include <functional>

#include "scan/vardent_pst_parser.h"

namespace export_ {

// One message of a folder: where its node's data and subnodes are, and
// whether only the advanced scan's message list gave it.
struct FolderItem {
    uint64_t bidData = 0;
    uint64_t nid = 0;
    uint64_t bidSub = 0;
    bool lost = false;
};

// Every message of the folder with node id `folderNid`, in the order the
// save and the listing both use: the node index's messages first, then,
// after an advanced scan, the page scan's messages of that folder which the
// index did not give, each node once (its newest version that reads), then
// the messages rebuilt from blocks. A step that throws loses only its own
// item. The parser's stop check ends the walk.
void ForEachFolderItem(scan::CVardentPstParser& parser, uint64_t folderNid,
                       const std::function<void(const FolderItem&)>& step);

}  // namespace export_
