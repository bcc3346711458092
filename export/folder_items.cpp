#include "export/folder_items.h"

#include <exception>
#include <set>
#include <unordered_set>
#include <utility>

namespace export_ {

void ForEachFolderItem(scan::CVardentPstParser& parser, uint64_t folderNid,
                       const std::function<void(const FolderItem&)>& step) {
    store::PstStore& st = parser.store;
    if (!st.advancedMode) {
        st.ForEachMessage(folderNid, [&](uint64_t d, uint64_t n, uint64_t s) { step(FolderItem{d, n, s, false}); });
        return;
    }
    st.savedMessageBids[0].clear();
    st.savedMessageBids[1].clear();
    // An item is its node and its data block together: distinct messages
    // may share one reference-counted block, and the copies of one node on
    // stale index pages name the same block. A node the live index gave is
    // that node's current version, so its stale copies are left out.
    std::unordered_set<uint64_t> indexedNids;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    st.ForEachMessage(folderNid, [&](uint64_t d, uint64_t n, uint64_t s) {
        indexedNids.insert(n);
        seen.insert({n, d});
        step(FolderItem{d, n, s, false});
    });
    scan::CVardentPstParseSlow& slow = parser.slow;
    slow.messageNid.Rewind();
    slow.messageDataBid.Rewind();
    slow.messageSubBid.Rewind();
    slow.messageParent.Rewind();
    slow.messageFlag.Rewind();
    uint64_t n, d, s, p;
    uint8_t flag;
    while (slow.messageNid.NextValue(n) && slow.messageDataBid.NextValue(d) && slow.messageSubBid.NextValue(s) &&
           slow.messageParent.NextValue(p) && slow.messageFlag.NextValue(flag)) {
        if (st.stop()) return;
        if (p != folderNid || indexedNids.count(n) || !seen.insert({n, d}).second) continue;
        st.savedMessageBids[0].push_back(d);
        st.savedMessageBids[1].push_back(d);
        try {
            step(FolderItem{d, n, s, true});
        } catch (const std::exception&) {
            // One bad item does not end the folder.
        }
    }
    // Messages rebuilt from blocks, which no node record names.
    for (const scan::RebuiltItem& r : parser.rebuild.items) {
        if (st.stop()) return;
        if (r.folderNid != folderNid) continue;
        try {
            step(FolderItem{r.bidData, r.nid, r.bidSub, true});
        } catch (const std::exception&) {
        }
    }
}

}  // namespace export_
