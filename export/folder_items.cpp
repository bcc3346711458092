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
    // An item is its node and its data block together: distinct messages
    // may share one reference-counted block, and the copies of one node on
    // stale index pages name the same block. A node the live index gave is
    // that node's current version, so its stale copies are left out.
    std::unordered_set<uint64_t> indexedNids;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    st.ForEachMessage(folderNid, [&](uint64_t d, uint64_t n, uint64_t s) {
        saved.push_back(d);
        indexedNids.insert(n);
        seen.insert({n, d});
        step(FolderItem{d, n, s, false});
    });
    scan::CVardentPstParseSlow& slow = parser.slow;
    scan::NodeRecord rec;
    for (uint64_t i = 0; i < slow.MessageCount() && slow.MessageRecord(i, rec); ++i) {
        if (st.Stopped()) return;
        const uint64_t n = rec.nid, d = rec.bidData, s = rec.bidSub, p = rec.parent;
        if (p != folderNid || indexedNids.count(n) || !seen.insert({n, d}).second) continue;
        saved.push_back(d);
        try {
            step(FolderItem{d, n, s, true});
        } catch (const std::exception&) {
            // One bad item does not end the folder.
        }
    }
    // Messages rebuilt from blocks, which no node record names.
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
