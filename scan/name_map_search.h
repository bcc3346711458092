#pragma once

#include <cstdint>

namespace store {
class PstStore;
}

namespace scan {

class CVardentPstParseSlow;

// Where the name-to-id map's blocks are: its data block and its subnode
// block (0 when its streams all fit its heap). Both 0 when none was found.
struct NameMapBlocks {
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

// Finds the name-to-id map among the blocks the page scan found, for a
// store in which no node record of the map is left. A candidate is a
// property context holding the map's properties and nothing else; the
// streams it keeps in subnodes are read through each subnode block that
// lists all of their ids, and the pair counts only when the whole map then
// reads back consistent (IsWholeNamedPropertyMap). The newest context (the
// highest block id) wins, and with it the newest subnode block that proves
// it. Reads every block the scan found once.
NameMapBlocks FindNameMapByBlocks(store::PstStore& st, CVardentPstParseSlow& slow);

}  // namespace scan
