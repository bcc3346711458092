#include "scan/block_rebuild.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "scan/block_rebuild_passes.h"
#include "scan/vardent_pst_parser.h"

namespace scan {

using rebuild::kNidOrphans;

bool BlockRebuild::Needed(CVardentPstParser& parser) {
    // With the header's own index gone (a cut file, a damaged header) the
    // records come from stale index pages alone: they may name versions
    // whose space was taken since, however well their counts agree.
    if ((parser.store.inferredFacts() & store::kInferredRoots) != 0) return true;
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
    nids_.clear();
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
    rebuild::NameOrphanRows(heads.folders, latest, table);
    const std::vector<size_t> groups =
        rebuild::OwnContentsTables(heads.tables, heads.folders, latest, reach.parentOf, table);
    const rebuild::RowMatcher rows(heads.tables);
    std::vector<bool> olderVersion = rebuild::FindOlderVersions(heads.messages, heads.tables, rows);
    // A node the header's own index holds is that node as it is now: a
    // context found elsewhere in the blocks (a deleted copy, say) never
    // stands for it. An index read from stale pages holds no such proof.
    const bool ownIndex = (st.inferredFacts() & store::kInferredRoots) == 0;
    std::unordered_map<uint64_t, bool> held;
    auto indexHolds = [&](uint64_t nid) {
        if (!ownIndex) return false;
        auto [it, fresh] = held.emplace(nid, false);
        if (fresh) {
            uint64_t bidData = 0, bidSub = 0;
            st.FindNode(nid, bidData, bidSub);
            it->second = bidData != 0;
        }
        return it->second;
    };
    std::vector<uint64_t> recordedNode =
        rebuild::FindRecordedNodes(heads.messages, olderVersion, heads.reachable, reach.nodeOfData, rows);
    for (size_t mi = 0; mi < recordedNode.size(); ++mi)
        if (recordedNode[mi] != 0 && indexHolds(recordedNode[mi])) {
            recordedNode[mi] = 0;
            olderVersion[mi] = true;
        }
    std::unordered_map<uint64_t, uint64_t> newest;  // nid -> its newest record's block that reads, or 0
    auto newestRecord = [&](uint64_t nid) -> uint64_t {
        auto v = reach.versionsOf.find(nid);
        if (v == reach.versionsOf.end()) return 0;
        if (indexHolds(nid)) return UINT64_MAX;
        auto [it, fresh] = newest.emplace(nid, 0);
        if (fresh) {
            std::vector<uint64_t> bids = v->second;
            std::sort(bids.rbegin(), bids.rend());
            for (uint64_t b : bids)
                if (parser.ReadsAsHeap(b)) {
                    it->second = b;
                    break;
                }
        }
        return it->second;
    };
    const std::vector<rebuild::Placed> placed =
        rebuild::PlaceMessages(heads.messages, olderVersion, heads.tables, groups, rows, newestRecord, recordedNode,
                               reach.parentOf, ids);
    if (st.Stopped()) return 0;

    rebuild::TreeChoice choice =
        rebuild::ChooseTreesByLikeness(internal.trees, heads.messages, heads.reachable, olderVersion);
    rebuild::ProveTreesByMessageId(internal.trees, heads.messages, heads.reachable, olderVersion,
                                   rebuild::StoreHeaderSource(st, internal.trees), choice);
    const size_t underOrphans = rebuild::AppendRowsAndItems(placed, heads.messages, internal.trees, choice,
                                                            heads.folders, latest, reach.treeOf, table, orphanNumber,
                                                            ids, items);
    for (const RebuiltItem& item : items) nids_.insert(item.nid);
    return underOrphans;
}

}  // namespace scan
