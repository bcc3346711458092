#include "export/folder_items.h"

#include <exception>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace export_ {

void ForEachFolderItem(scan::CVardentPstParser& parser, uint64_t folderNid,
                       const std::function<void(const FolderItem&)>& step) {
    store::PstStore& st = parser.store;
    if (!st.advancedMode()) {
        st.ForEachMessage(folderNid, [&](uint64_t d, uint64_t n, uint64_t s) { step(FolderItem{d, n, s, false}); });
        return;
    }
    std::vector<uint64_t>& saved = parser.savedMessageBids;
    saved.clear();
    // An item is a node: distinct messages may share one reference-counted
    // block, and the records of one node on stale index pages name its
    // older versions. A node the live index gave is that node's current
    // version, so its stale records are left out; unless the rebuild found
    // a newer one in the blocks (an index read from a stale page when the
    // header's is gone holds older versions too).
    std::unordered_set<uint64_t> indexedNids;
    st.ForEachMessage(folderNid, [&](uint64_t d, uint64_t n, uint64_t s) {
        if (parser.rebuild.StandsFor(n)) return;
        saved.push_back(d);
        indexedNids.insert(n);
        step(FolderItem{d, n, s, false});
    });
    // The page scan's messages: each node once, its newest version that
    // reads, in the folder that version names.
    parser.ForEachLostMessage(folderNid, indexedNids, [&](const scan::NodeRecord& rec) {
        saved.push_back(rec.bidData);
        try {
            step(FolderItem{rec.bidData, rec.nid, rec.bidSub, true});
        } catch (const std::exception&) {
            // One bad item does not end the folder.
        }
    });
    if (st.Stopped()) return;
    // Messages rebuilt from blocks: nodes no record names, or whose newest
    // version only the blocks still hold.
    for (const scan::RebuiltItem& r : parser.rebuild.items) {
        if (st.Stopped()) return;
        if (r.folderNid != folderNid) continue;
        try {
            step(FolderItem{r.bidData, r.nid, r.bidSub, true});
        } catch (const std::exception&) {
        }
    }
}

}  // namespace export_
