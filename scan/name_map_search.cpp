#include "scan/name_map_search.h"

#include <algorithm>
#include <vector>

#include "scan/vardent_pst_parse_slow.h"
#include "store/heap.h"
#include "store/layout.h"
#include "store/named_props.h"
#include "store/property_context.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "store/types.h"

namespace scan {

namespace {

constexpr uint8_t kBlockTypeSubnodes = 0x02;
// Past these many candidates of either kind the oldest are left untried:
// a store holds one map, and a handful of stale versions at most.
constexpr size_t kMaxContexts = 64;
constexpr size_t kMaxProofsPerContext = 16;
// The map keeps at most its three streams and its buckets in subnodes.
constexpr size_t kMaxMapSubnodes = 3 + 0x1000;

struct Candidate {
    uint64_t bid = 0;
    std::vector<uint32_t> subnodes;  // the subnode ids its values live in
};

// Whether a property context's records are those of the map: the bucket
// count, the three streams, and buckets, nothing else. Fills the subnode
// ids its values name.
bool MapRecords(const std::vector<store::PcRecord>& records, std::vector<uint32_t>& subnodes) {
    bool count = false, guid = false, entry = false, string = false;
    for (const store::PcRecord& r : records) {
        if (r.id == store::tag::kNameidBucketCount) {
            if (r.type != store::kPtypInteger32) return false;
            count = true;
            continue;
        }
        if (r.type != store::kPtypBinary) return false;
        if (r.id == store::tag::kNameidStreamGuid)
            guid = true;
        else if (r.id == store::tag::kNameidStreamEntry)
            entry = true;
        else if (r.id == store::tag::kNameidStreamString)
            string = true;
        else if (r.id < 0x1000)
            return false;
        // A heap id has node type 0; anything else names a subnode.
        if ((r.value & 0x1F) != 0) subnodes.push_back(r.value);
    }
    std::sort(subnodes.begin(), subnodes.end());
    subnodes.erase(std::unique(subnodes.begin(), subnodes.end()), subnodes.end());
    return count && guid && entry && string;
}

bool ProvesMap(store::PstStore& st, uint64_t bid, const store::SubnodeList& list) {
    store::PropertyList props;
    store::BlockStartList starts;
    store::ReadNodeProperties(st, bid, props, list, starts);
    return store::IsWholeNamedPropertyMap(props);
}

}  // namespace

NameMapBlocks FindNameMapByBlocks(store::PstStore& st, CVardentPstParseSlow& slow) {
    std::vector<uint64_t> bids = slow.DistinctBlockIds();
    // Newest first.
    std::reverse(bids.begin(), bids.end());

    std::vector<Candidate> contexts;
    std::vector<uint64_t> subnodeBlocks;
    std::vector<uint8_t> data;
    for (uint64_t bid : bids) {
        if (st.Stopped()) return {};
        if (!st.ReadRawBlock(bid, data) || data.size() < 8) continue;
        const bool internal = (bid & 2) != 0;
        if (internal && data[0] == kBlockTypeSubnodes) {
            subnodeBlocks.push_back(bid);
            continue;
        }
        if (internal && data[0] != store::layout::kBlockTypeDataTree) continue;
        if (contexts.size() >= kMaxContexts) continue;
        // A block that reads as a heap by chance under another encoding
        // must not switch the one the header gave.
        store::BlockStartList starts;
        if (!st.NormalizeFoundBlock(data, bid, &starts)) continue;
        if (data.size() < 8 || data[store::layout::kHeapSignatureAt] != store::layout::kHeapSignature ||
            data[store::layout::kHeapClientAt] != store::layout::kHeapClientProperties)
            continue;
        const auto records = store::ReadPcRecords(data.data(), data.size(), starts.start.size() > 1 ? &starts : nullptr);
        Candidate c;
        c.bid = bid;
        if (records.empty() || !MapRecords(records, c.subnodes)) continue;
        contexts.push_back(std::move(c));
    }

    // A map's subnode block lists its streams and nothing else: the same
    // ids its context names. Each is read once, newest first.
    std::vector<std::vector<uint64_t>> proofs(contexts.size());
    for (uint64_t sub : subnodeBlocks) {
        if (st.Stopped()) return {};
        store::SubnodeList list;
        st.ReadSubnodeList(sub, list);
        if (list.empty() || list.size() > kMaxMapSubnodes) continue;
        std::vector<uint32_t> ids;
        for (uint64_t n : list.nid) ids.push_back(static_cast<uint32_t>(n));
        std::sort(ids.begin(), ids.end());
        for (size_t ci = 0; ci < contexts.size(); ++ci)
            if (ids == contexts[ci].subnodes && proofs[ci].size() < kMaxProofsPerContext) proofs[ci].push_back(sub);
    }
    for (size_t ci = 0; ci < contexts.size(); ++ci) {
        const Candidate& c = contexts[ci];
        if (st.Stopped()) return {};
        if (c.subnodes.empty()) {
            if (ProvesMap(st, c.bid, store::SubnodeList{})) return {c.bid, 0};
            continue;
        }
        for (uint64_t sub : proofs[ci]) {
            if (st.Stopped()) return {};
            store::SubnodeList list;
            st.ReadSubnodeList(sub, list);
            if (ProvesMap(st, c.bid, list)) return {c.bid, sub};
        }
    }
    return {};
}

}  // namespace scan
