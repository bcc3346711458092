#include "export/folder_items.h"

#include <exception>
#include <unordered_set>

namespace export_ {

void ForEachFolderItem(scan::CVardentPstParser& parser, uint64_t folderNid,
                       const std::function<void(const FolderItem&)>& step) {
    store::PstStore& st = parser.store;
    auto indexed = [&](uint64_t d, uint64_t n, uint64_t s) { step(FolderItem{d, n, s, false}); };
    if (!st.advancedMode) {
        st.ForEachMessage(folderNid, indexed);
        return;
    }
    st.savedMessageBids[0].clear();
    st.savedMessageBids[1].clear();
    st.ForEachMessage(folderNid, indexed);
    std::unordered_set<uint64_t> seen(st.savedMessageBids[0].begin(), st.savedMessageBids[0].end());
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
        if (p != folderNid || seen.count(d)) continue;
        seen.insert(d);
        st.savedMessageBids[0].push_back(d);
        st.savedMessageBids[1].push_back(d);
        try {
            step(FolderItem{d, n, s, true});
        } catch (const std::exception&) {
            // One bad item does not end the folder.
        }
    }
}

}  // namespace export_
