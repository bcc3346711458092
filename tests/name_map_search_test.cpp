// The name-to-id map found by its blocks: with no node record of the map
// left, the advanced scan takes the newest property context that reads as a
// whole map, its streams read through the subnode block that lists their
// ids and gives them the sizes the rest of the map demands.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "scan/name_map_search.h"
#include "scan/vardent_pst_parser.h"
#include "store/named_props.h"
#include "store/property_list.h"
#include "tests/damage_kit.h"
#include "tests/store_builder.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using MapRows = std::vector<std::tuple<uint32_t, uint32_t, std::wstring>>;

MapRows Rows(const store::NamedPropertyMap& m) {
    MapRows r;
    for (size_t i = 0; i < m.lid.size(); ++i) r.emplace_back(m.lid[i], m.propId[i], m.guid[i]);
    return r;
}

MapRows PristineMap(const fs::path& path) {
    ScratchDir work;
    store::PstStore st(work.path() / "w");
    if (!st.OpenStore(path)) return {};
    store::LoadNamedPropertyMap(st);
    return Rows(st.namedProps());
}

// Every sample store with every node page zeroed (stale copies too): the map
// the scan finds by its blocks is the pristine one, entry for entry. The
// stores cover the three variants, maps held wholly in the heap, streams in
// subnodes, a string stream in a data tree and compressed 4 KB blocks.
TEST(NameMapByBlocks, EverySampleStoreKeepsItsWholeMap) {
    size_t withMap = 0;
    for (const std::string& name : AllStoreNames()) {
        ScratchDir dir;
        const fs::path own = dir / "pristine.pst";
        WriteFileBytes(own, ReadFileBytes(StorePath(name)));
        const MapRows pristine = PristineMap(own);
        if (pristine.empty()) continue;
        ++withMap;
        const fs::path copy = dir / "damaged.pst";
        WriteDamagedCopy(own, copy, Damage::ZeroAllNodePages);
        scan::CVardentPstParser parser(dir / "work");
        ASSERT_TRUE(parser.OpenStore(copy)) << name;
        parser.ScanStore(nullptr, true);
        EXPECT_EQ(parser.slow.nameMapData, 0u) << name << ": a node record of the map survived";
        EXPECT_EQ(Rows(parser.store.namedProps()), pristine) << name;
    }
    EXPECT_GE(withMap, 15u);
}

// --- a store of map versions, built here ---------------------------------

constexpr uint32_t kBuckets = 4;
constexpr uint32_t kEntryStreamNid = 0x803F;
const uint8_t kGuid[16] = {0x03, 0x20, 0x06, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

std::vector<uint8_t> EntryStream(const std::vector<uint32_t>& lids) {
    std::vector<uint8_t> s;
    for (size_t i = 0; i < lids.size(); ++i) {
        Put32(s, i * 8, lids[i]);
        Put16(s, i * 8 + 4, 3 << 1);  // the first GUID of the stream, named by number
        Put16(s, i * 8 + 6, i);
    }
    return s;
}

// A map's property context whose entry stream lives in a subnode and whose
// buckets hold `lids`.
std::vector<uint8_t> MapContext(const std::vector<uint32_t>& lids) {
    std::vector<std::vector<uint8_t>> buckets(kBuckets);
    for (size_t i = 0; i < lids.size(); ++i) {
        std::vector<uint8_t>& b = buckets[(lids[i] ^ (3 << 1)) % kBuckets];
        const size_t at = b.size();
        Put32(b, at, lids[i]);
        Put16(b, at + 4, 3 << 1);
        Put16(b, at + 6, i);
    }
    std::vector<PcProp> props = {{0x0001, 0x0003, kBuckets},
                                 {0x0002, 0x0102, Hid(0, 3)},
                                 {0x0003, 0x0102, kEntryStreamNid},
                                 {0x0004, 0x0102, Hid(0, 4)}};
    auto allocs = PcAllocs({});
    allocs.push_back(std::vector<uint8_t>(kGuid, kGuid + 16));
    allocs.push_back({2, 0, 0, 0, 'x', 0, 0, 0});  // one string name, unused by the entries
    for (uint32_t k = 0; k < kBuckets; ++k) {
        if (buckets[k].empty()) continue;
        props.push_back({static_cast<uint16_t>(0x1000 + k), 0x0102, Hid(0, static_cast<uint32_t>(allocs.size() + 1))});
        allocs.push_back(buckets[k]);
    }
    allocs[1] = PcAllocs(props)[1];
    return HeapBlock(0xBC, allocs);
}

struct VersionStore {
    std::vector<uint8_t> file;
    uint64_t v2Context = 0, v2Subnodes = 0;
};

// Three versions of a map and no node record of it: v1 (two entries) and
// v2 (three) each with the subnode block of its entry stream; v3, the
// newest context, claims four entries, but no subnode block holds an entry
// stream that long. v2 is the newest map its blocks prove.
VersionStore BuildVersionStore() {
    StoreBuilder b(Variant::Unicode, 0);
    struct Placed {
        uint64_t bid, ib;
        uint16_t cb;
    };
    std::vector<Placed> blocks;
    auto add = [&](uint64_t bid, const std::vector<uint8_t>& data) {
        const size_t span = (data.size() + 16 + 63) / 64 * 64;
        std::vector<uint8_t> stored(span, 0);
        std::copy(data.begin(), data.end(), stored.begin());
        const uint64_t ib = (b.file.size() + 63) / 64 * 64;
        const size_t t = span - 16;
        Put16(stored, t, data.size());
        Put16(stored, t + 2, store::BlockSignature(ib, bid));
        Put32(stored, t + 4, store::ComputeCrc(data.data(), data.size()));
        Put64(stored, t + 8, bid);
        b.Add(stored, 64);
        blocks.push_back({bid, ib, static_cast<uint16_t>(data.size())});
        return bid;
    };
    VersionStore out;
    const std::vector<uint32_t> v1 = {0x8201, 0x8202}, v2 = {0x8201, 0x8202, 0x8203},
                                v3 = {0x8201, 0x8202, 0x8203, 0x8204};
    // Leaves have bit 1 clear, internal blocks (subnode blocks) set.
    add(0x100, MapContext(v1));
    add(0x104, EntryStream(v1));
    add(0x10A, b.SubnodeLeaf({{kEntryStreamNid, 0x104, 0, 0}}));
    out.v2Context = add(0x200, MapContext(v2));
    add(0x204, EntryStream(v2));
    add(0x20A, b.SubnodeLeaf({{kEntryStreamNid, 0x204, 0, 0}}));
    add(0x300, MapContext(v3));
    // The newest subnode block names the stream's id but holds v2's
    // stream: it proves v2, never v3.
    out.v2Subnodes = add(0x30A, b.SubnodeLeaf({{kEntryStreamNid, 0x204, 0, 0}}));

    std::vector<ChildRef> bbtChildren;
    std::vector<BbtEntry> part;
    for (const Placed& p : blocks) part.push_back({p.bid, p.ib, p.cb});
    bbtChildren.push_back({part.front().bid, b.AddPage(b.BbtLeaf(part))});
    const uint64_t nbtRoot = b.AddPage(b.NbtLeaf({}));
    const uint64_t bbtRoot = b.AddPage(b.Intermediate(true, 1, bbtChildren));
    b.SetRoots(nbtRoot, bbtRoot);
    out.file = b.file;
    return out;
}

TEST(NameMapByBlocks, TheNewestVersionItsBlocksProveWins) {
    ScratchDir dir;
    const VersionStore built = BuildVersionStore();
    const fs::path path = dir / "versions.pst";
    WriteFileBytes(path, built.file);
    scan::CVardentPstParser parser(dir / "work");
    ASSERT_TRUE(parser.OpenStore(path));
    parser.ScanStore(nullptr, true);

    const scan::NameMapBlocks found = scan::FindNameMapByBlocks(parser.store, parser.slow);
    EXPECT_EQ(found.bidData, built.v2Context);
    EXPECT_EQ(found.bidSub, built.v2Subnodes);
    const MapRows expected = {{0x8201, 0x8000, L"{00062003-0000-0000-c000-000000000046}"},
                              {0x8202, 0x8001, L"{00062003-0000-0000-c000-000000000046}"},
                              {0x8203, 0x8002, L"{00062003-0000-0000-c000-000000000046}"}};
    EXPECT_EQ(Rows(parser.store.namedProps()), expected);
}

// The map's checks, one fault at a time on an otherwise whole map.
TEST(NameMapByBlocks, OnlyAWholeMapPasses) {
    struct Case {
        const char* fault;
        std::function<void(std::vector<uint8_t>& guids, std::vector<uint8_t>& entries, std::vector<uint8_t>& strings,
                           std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& extra)>
            bend;
        bool whole;
    };
    const Case cases[] = {
        {"none", [](auto&, auto&, auto&, auto&) {}, true},
        {"an entry out of its place", [](auto&, auto& e, auto&, auto&) { Put16(e, 8 + 6, 0); }, false},
        {"a GUID the stream lacks", [](auto&, auto& e, auto&, auto&) { Put16(e, 4, 4 << 1); }, false},
        {"GUID index 0", [](auto&, auto& e, auto&, auto&) { Put16(e, 4, 0); }, false},
        {"a string name past the stream",
         [](auto&, auto& e, auto&, auto&) {
             Put32(e, 0, 4);
             Put16(e, 4, (3 << 1) | 1);
         },
         false},
        {"a string name inside the stream",
         [](auto&, auto& e, auto&, auto&) {
             Put32(e, 0, 0);
             Put16(e, 4, (3 << 1) | 1);
         },
         true},
        {"buckets short of the entries",
         [](auto&, auto& e, auto&, auto&) {
             const size_t at = e.size();
             Put32(e, at, 0x8204);
             Put16(e, at + 4, 3 << 1);
             Put16(e, at + 6, at / 8);
         },
         false},
        {"a torn entry stream", [](auto&, auto& e, auto&, auto&) { e.pop_back(); }, false},
        {"a torn GUID stream", [](auto& g, auto&, auto&, auto&) { g.pop_back(); }, false},
        {"a bucket past the count", [](auto&, auto&, auto&, auto& x) { x.push_back({0x1000 + kBuckets, {}}); }, false},
        {"a property no map has", [](auto&, auto&, auto&, auto& x) { x.push_back({0x0037, {}}); }, false},
    };
    const std::vector<uint32_t> lids = {0x8201, 0x8202, 0x8203};
    for (const Case& c : cases) {
        std::vector<uint8_t> guids(kGuid, kGuid + 16), entries = EntryStream(lids), strings = {2, 0, 0, 0, 'x', 0, 0, 0};
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> extra;
        c.bend(guids, entries, strings, extra);
        store::PropertyList props;
        const uint32_t count = kBuckets;
        props.AppendValue(0x0001, 0x0003, reinterpret_cast<const uint8_t*>(&count), 4);
        props.AppendValue(0x0002, 0x0102, guids.data(), static_cast<uint32_t>(guids.size()));
        props.AppendValue(0x0003, 0x0102, entries.data(), static_cast<uint32_t>(entries.size()));
        props.AppendValue(0x0004, 0x0102, strings.data(), static_cast<uint32_t>(strings.size()));
        // All entries in one bucket: what counts is that the buckets hold
        // as many entries as the stream.
        const std::vector<uint8_t> bucket = EntryStream(lids);
        props.AppendValue(0x1001, 0x0102, bucket.data(), static_cast<uint32_t>(bucket.size()));
        for (const auto& [id, v] : extra) props.AppendValue(id, 0x0102, v.data(), static_cast<uint32_t>(v.size()));
        EXPECT_EQ(store::IsWholeNamedPropertyMap(props), c.whole) << c.fault;
    }
}

}  // namespace
