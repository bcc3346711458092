#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/property_list.h"
#include "store/types.h"

namespace store {

class PstStore;

// One message (or any node) as the rest of the program consumes it. The
// property list owns its value files.
struct MessageRecord {
    PropertyList props;
    SubnodeList subnodes;
    BlockStartList blockStarts;
};

// Where a node's first block lies, as the scan records keep it.
struct NodeLocation {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t dataBid = 0;
    uint64_t subBid = 0;
};

struct FolderProperties {
    bool hasName = false;  // a folder without a display name yields no row
    std::wstring displayName;
    uint32_t contentCount = 0;
    std::wstring containerClass;
};

// Reads a node through the block index, every subnode-held value copied
// into a value file.
MessageRecord ReadMessage(PstStore& st, uint64_t bidData, uint64_t bidSub);
// The same, with its empty strings, binaries and multi-valued properties
// as zero-length records: for a copy of the object as it was.
MessageRecord ReadMessageWhole(PstStore& st, uint64_t bidData, uint64_t bidSub);

// The entry id the store's own objects name node `nid` by: flags, the
// store's record key (its provider UID), the node id. Empty when the store
// has no record key to give.
std::vector<uint8_t> EntryIdOf(PstStore& st, uint64_t nid);

// Reads a node whose first block's place is already known. With `skip`,
// subnode-held values are left out except the transport headers.
MessageRecord ReadNodeAt(PstStore& st, const NodeLocation& location, bool skip);

// Display name, content count and container class of a folder node whose
// first block's place is known.
FolderProperties ReadFolderProperties(PstStore& st, const NodeLocation& location);

// The place of a node's first block, from the block index; false when the
// block is not there.
bool LocateNode(PstStore& st, uint64_t bidData, uint64_t bidSub, NodeLocation& location);

}  // namespace store
