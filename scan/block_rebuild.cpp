#include "scan/block_rebuild.h"

#include <unordered_map>
#include <unordered_set>

#include "scan/block_rebuild_passes.h"
#include "scan/vardent_pst_parser.h"

namespace scan {

using rebuild::kNidOrphans;

bool BlockRebuild::Needed(CVardentPstParser& parser) {
    const FolderTable& t = parser.folderTable;
    // Node ids the page scan's message records name, per parent.
    std::unordered_map<uint64_t, std::unordered_set<uint64_t>> named;
    CVardentPstParseSlow& slow = parser.slow;
    NodeRecord m;
    for (uint64_t i = 0; i < slow.MessageCount() && slow.MessageRecord(i, m); ++i) named[m.parent].insert(m.nid);
    bool anyFolder = false;
    for (size_t r = 0; r < t.size(); ++r) {
        if (t.nid[r] == kNidOrphans || t.parentNid[r] == kNidOrphans) continue;
        anyFolder = true;
        auto it = named.find(t.nid[r]);
        const size_t have = it == named.end() ? 0 : it->second.size();
        if (t.contentCount[r] > have) return true;
    }
    return !anyFolder;
}

size_t BlockRebuild::Run(CVardentPstParser& parser, int& orphanNumber) {
    ran = true;
    items.clear();
    store::PstStore& st = parser.store;
    CVardentPstParseSlow& slow = parser.slow;
    FolderTable& table = parser.folderTable;

    const rebuild::RecordReach reach = rebuild::ReadRecordReach(slow, st.folderNodes());
    // Every block id the page scan found, once.
    const std::vector<uint64_t> bids = slow.DistinctBlockIds();
    rebuild::InternalBlocks internal = rebuild::ReadInternalBlocks(st, bids, reach.sub);
    if (internal.stopped) return 0;
    rebuild::DescribeTrees(st, internal.trees);
    if (st.Stopped()) return 0;
    rebuild::Heads heads = rebuild::ReadHeads(st, bids, internal, reach.data);
    if (heads.stopped) return 0;

    rebuild::MadeUpIds ids;
    rebuild::IdentifyFolders(heads.folders, heads.tables, table, ids);
    const std::map<uint64_t, size_t> latest = rebuild::LatestFolders(heads.folders);
    const std::vector<size_t> groups =
        rebuild::OwnContentsTables(heads.tables, heads.folders, latest, reach.parentOf, table);
    const rebuild::RowMatcher rows(heads.tables);
    const std::vector<bool> olderVersion = rebuild::FindOlderVersions(heads.messages, heads.tables, rows);
    const std::vector<rebuild::Placed> placed =
        rebuild::PlaceMessages(heads.messages, olderVersion, heads.tables, groups, rows, reach.parentOf, ids);
    if (st.Stopped()) return 0;

    rebuild::TreeChoice choice =
        rebuild::ChooseTreesByLikeness(internal.trees, heads.messages, heads.reachable, olderVersion);
    rebuild::ProveTreesByMessageId(internal.trees, heads.messages, heads.reachable, olderVersion,
                                   rebuild::StoreHeaderSource(st, internal.trees), choice);
    return rebuild::AppendRowsAndItems(placed, heads.messages, internal.trees, choice, heads.folders, latest, table,
                                       orphanNumber, ids, items);
}

}  // namespace scan
