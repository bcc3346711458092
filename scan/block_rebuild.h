#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace scan {

class CVardentPstParser;

// A message rebuilt from blocks alone: its property context's block, the
// subnode tree proven to be its own (0 when none could be proven), the node
// id its folder's contents table gives it (or a made-up one), and the folder
// row it belongs to.
struct RebuiltItem {
    uint64_t folderNid = 0;
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

// Rebuilding folders and messages from the blocks the page scan found, for
// a store whose node records (live and stale) no longer lead to its
// messages. It reads every block once more, so it runs only when the node
// records fall short of what the folders say they hold.
class BlockRebuild {
public:
    // Whether the node records are not enough: the header's index is gone
    // (stale pages alone gave the records), no folder row came from them,
    // or some folder holds more messages than records name.
    static bool Needed(CVardentPstParser& parser);

    // Appends a folder row per rebuilt folder that holds rebuilt messages
    // (under its parent when another row proves it, else under the orphan
    // row, node id 1), and one row for messages no contents table places.
    // `orphanNumber` numbers the rows named "Orphan Folder_%d" and is
    // advanced for each. Returns the number of rows appended under the
    // orphan row.
    size_t Run(CVardentPstParser& parser, int& orphanNumber);

    // The rebuilt messages, in the order they were placed.
    std::vector<RebuiltItem> items;
    bool ran = false;
    // Whether a rebuilt item is node `nid`: its newest version, which the
    // item lists in place of the node's records.
    bool StandsFor(uint64_t nid) const { return nids_.count(nid) != 0; }

private:
    std::unordered_set<uint64_t> nids_;
};

}  // namespace scan
