// Blocks: decoding, inflating, data trees, subnode trees and the trial that
// recognises a node's encoding, on blocks built in the test.
#include <gtest/gtest.h>

#include <numeric>
#include <zlib.h>

#include "store/crypt.h"
#include "store/heap.h"
#include "store/inflate.h"
#include "store/pst_store.h"
#include "tests/recording_sinks.h"
#include "tests/store_builder.h"

using namespace testing_support;
using store::PstStore;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), in.size(), Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

// Blocks to place in a store: id and stored bytes.
struct Block {
    uint64_t bid;
    std::vector<uint8_t> stored;
};

// A store holding just a block index (one leaf, or two when many blocks).
struct BlockStore {
    ScratchDir dir;
    PstStore st;
    BlockStore(Variant v, uint8_t crypt, const std::vector<Block>& blocks) {
        StoreBuilder b(v, crypt);
        std::vector<BbtEntry> es;
        for (const auto& blk : blocks) {
            const uint64_t ib = b.AddBlock(blk.stored);
            es.push_back({blk.bid, ib, static_cast<uint16_t>(blk.stored.size())});
        }
        std::sort(es.begin(), es.end(), [](const BbtEntry& a, const BbtEntry& c) { return a.bid < c.bid; });
        const auto leaf = b.AddPage(b.BbtLeaf(es));
        b.SetRoots(leaf, leaf);
        b.Write(dir / "s.pst");
        EXPECT_TRUE(st.OpenStore(dir / "s.pst"));
    }
};

TEST(DecodeBlock, MethodsAndRefusals) {
    std::vector<uint8_t> plain = Bytes(300, 3);
    auto data = plain;
    EXPECT_EQ(store::DecodeBlock(data.data(), data.size(), 0x1234, true, 16), -1);
    EXPECT_EQ(data, plain);
    EXPECT_EQ(store::DecodeBlock(nullptr, 10, 0, true, 1), -1);

    // Permute: encoding then decoding gives the data back, and changes it
    // in between.
    data = plain;
    ASSERT_EQ(store::DecodeBlock(data.data(), data.size(), 0, false, 1), 0);
    EXPECT_NE(data, plain);
    EXPECT_EQ(data[0], 0x62);  // mpbbR[3]
    store::DecodeBlock(data.data(), data.size(), 0, true, 1);
    EXPECT_EQ(data, plain);

    // Cyclic is its own inverse, and the key matters.
    data = plain;
    store::DecodeBlock(data.data(), data.size(), 0x00012344, true, 2);
    auto wrongKey = data;
    store::DecodeBlock(data.data(), data.size(), 0x00012344, true, 2);
    EXPECT_EQ(data, plain);
    store::DecodeBlock(wrongKey.data(), wrongKey.size(), 0x00012348, true, 2);
    EXPECT_NE(wrongKey, plain);
}

// The permute encoding, whole vectors at a time where the processor can,
// gives the table's bytes for every byte value, at every length (whole
// vectors and a tail) and at unaligned starts.
TEST(DecodeBlock, PermuteInVectorsEqualsTheTableByteByByte) {
    std::vector<uint8_t> all(1100 + 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    for (bool decode : {true, false}) {
        for (size_t start : {0u, 1u, 3u}) {
            for (size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u, 1100u}) {
                std::vector<uint8_t> vec(all), one(all);
                store::PermuteBlock(vec.data() + start, length, decode, true);
                store::PermuteBlock(one.data() + start, length, decode, false);
                ASSERT_EQ(vec, one) << "decode " << decode << " start " << start << " length " << length;
            }
        }
        // Every byte value, and the round trip.
        std::vector<uint8_t> values(256);
        for (int v = 0; v < 256; ++v) values[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
        std::vector<uint8_t> vec(values), one(values);
        store::PermuteBlock(vec.data(), vec.size(), decode, true);
        store::PermuteBlock(one.data(), one.size(), decode, false);
        EXPECT_EQ(vec, one);
        store::PermuteBlock(vec.data(), vec.size(), !decode, true);
        EXPECT_EQ(vec, values);
    }
}

// The cyclic encoding in vectors equals it byte by byte, for keys whose
// word's low byte wraps inside a vector, whose word wraps past 0xFFFF, and
// at every length and unaligned start.
TEST(DecodeBlock, CyclicInVectorsEqualsTheByteByByteRoutine) {
    std::vector<uint8_t> all(1100 + 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
    // Keys whose word (low half XOR high half) is 0, 0x00C0, 0x12FF, 0xFFC1, 0xFFFF, and a block id.
    for (uint32_t key : {0u, 0xC0u, 0x12FFu, 0xFFC1u, 0xFFFFu, 0x00012344u, 0xABCD1234u}) {
        for (size_t start : {0u, 1u}) {
            for (size_t length : {0u, 5u, 63u, 64u, 65u, 128u, 200u, 1100u}) {
                std::vector<uint8_t> vec(all), one(all);
                store::CyclicBlock(vec.data() + start, length, key, true);
                store::CyclicBlock(one.data() + start, length, key, false);
                ASSERT_EQ(vec, one) << "key " << key << " start " << start << " length " << length;
                store::CyclicBlock(vec.data() + start, length, key, true);
                ASSERT_EQ(vec, all) << "key " << key << " length " << length;
            }
        }
    }
}

// The block CRC, however it is computed, is the table-driven one byte by
// byte: at every length around the folding widths, unaligned, chained.
TEST(BlockCrc, EqualsTheByteByByteTable) {
    std::vector<uint8_t> all(8200 + 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    for (size_t start : {0u, 1u, 3u})
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 257u, 4096u, 8176u, 8200u}) {
            const uint8_t* p = all.data() + start;
            ASSERT_EQ(store::ComputeCrc(p, length), store::ComputeCrcBytewise(p, length)) << start << " " << length;
            const uint32_t head = store::ComputeCrc(p, length / 3);
            ASSERT_EQ(store::ComputeCrc(p + length / 3, length - length / 3, head), store::ComputeCrcBytewise(p, length))
                << "chained " << start << " " << length;
        }
}

TEST(InflateBlock, CutStreamGivesThePrefixAndOversizeIsRefused) {
    const auto plain = Bytes(60000, 1);
    const auto z = Deflate(plain);
    auto whole = store::InflateBlock(z.data(), z.size(), store::kMaxBlockSize);
    EXPECT_EQ(whole, plain);

    const auto cut = store::InflateBlock(z.data(), z.size() / 2, store::kMaxBlockSize);
    EXPECT_GT(cut.size(), 0u);
    EXPECT_LT(cut.size(), plain.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), plain.begin()));

    auto garbage = z;
    for (size_t i = 2; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 31);
    EXPECT_LE(store::InflateBlock(garbage.data(), garbage.size(), store::kMaxBlockSize).size(), plain.size());

    const auto big = Deflate(std::vector<uint8_t>(70000, 'a'));
    bool over = false;
    EXPECT_TRUE(store::InflateBlock(big.data(), big.size(), store::kMaxBlockSize, &over).empty());
    EXPECT_TRUE(over);
}

// Sound streams of every size a block has come out whole, bytes after the
// stream's end are left alone, and a stream whose closing checksum is wrong
// still gives all it inflated (as it did before the fast path existed).
TEST(InflateBlock, SoundStreamsTrailingBytesAndABadChecksum) {
    for (size_t size : {0u, 1u, 100u, 4096u, 8180u, 65536u}) {
        const auto plain = Bytes(size, 7);
        const auto z = Deflate(plain);
        EXPECT_EQ(store::InflateBlock(z.data(), z.size(), store::kMaxBlockSize), plain) << size;
        auto trailing = z;
        trailing.insert(trailing.end(), {0x00, 0xFF, 0x13});
        EXPECT_EQ(store::InflateBlock(trailing.data(), trailing.size(), store::kMaxBlockSize), plain) << size;
        if (size == 0) continue;
        auto badCheck = z;
        badCheck.back() ^= 0x55;
        EXPECT_EQ(store::InflateBlock(badCheck.data(), badCheck.size(), store::kMaxBlockSize), plain) << size;
        // One byte short of room: refused whole.
        bool over = false;
        EXPECT_TRUE(store::InflateBlock(z.data(), z.size(), size - 1, &over).empty()) << size;
        EXPECT_TRUE(over) << size;
    }
}

// The block index's reference counts: a block two nodes share counts one
// more than a block of one node; a block the index lacks counts nothing.
TEST(BlockIndex, ReferenceCountsInEachVariant) {
    for (Variant v : {Variant::Unicode, Variant::Ansi}) {
        ScratchDir dir;
        StoreBuilder b(v, 0);
        const auto data = Bytes(100, 3);
        std::vector<BbtEntry> es = {{0x104, b.AddBlock(data), 100, 2}, {0x108, b.AddBlock(data), 100, 3}};
        const auto leaf = b.AddPage(b.BbtLeaf(es));
        b.SetRoots(leaf, leaf);
        b.Write(dir / "s.pst");
        PstStore st;
        ASSERT_TRUE(st.OpenStore(dir / "s.pst"));
        EXPECT_EQ(st.BlockReferenceCount(0x104), 2u);
        EXPECT_EQ(st.BlockReferenceCount(0x108), 3u);
        EXPECT_EQ(st.BlockReferenceCount(0x10C), 0u);
        uint64_t off = 0, size = 0;
        EXPECT_TRUE(st.FindBlock(0x108, off, size));
        EXPECT_EQ(size, 100u);
    }
}

TEST(ReadBlock, DecodesWithTheStoresMethod) {
    const auto plain = Bytes(500, 9);
    for (int method : {0, 1, 2}) {
        BlockStore s(Variant::Unicode, static_cast<uint8_t>(method), {{0x104, Encode(plain, method, 0x104)}});
        store::MemorySink sink;
        s.st.ReadBlock(0x105, sink);  // bit 0 is cleared before the search
        EXPECT_EQ(sink.data(), plain) << method;
    }
    // An unknown method leaves the data as stored.
    BlockStore s(Variant::Unicode, 16, {{0x104, plain}});
    store::MemorySink sink;
    s.st.ReadBlock(0x104, sink);
    EXPECT_EQ(sink.data(), plain);
}

TEST(ReadBlock, ZlibBlocksInflateOnlyWhenUnencoded) {
    const auto plain = Bytes(8000, 4);
    const auto z = Deflate(plain);
    ASSERT_EQ(z[0], 0x78);
    ASSERT_EQ(z[1], 0x9C);
    {
        BlockStore s(Variant::FourK, 0, {{0x10, z}});
        store::MemorySink sink;
        s.st.ReadBlock(0x10, sink);
        EXPECT_EQ(sink.data(), plain);
    }
    {
        BlockStore s(Variant::FourK, 1, {{0x10, z}});
        store::MemorySink sink;
        s.st.ReadBlock(0x10, sink);
        EXPECT_EQ(sink.data().size(), z.size());  // decoded, not inflated
        EXPECT_NE(sink.data(), plain);
    }
    {
        // A block that inflates past a block's size contributes nothing.
        BlockStore s(Variant::FourK, 0, {{0x10, Deflate(std::vector<uint8_t>(70000, 'x'))}});
        store::MemorySink sink;
        s.st.ReadBlock(0x10, sink);
        EXPECT_EQ(sink.Size(), 0u);
    }
}

TEST(ReadRawAt, TakesAFullBlockAndRefusesMore) {
    BlockStore s(Variant::Unicode, 0, {{0x10, Bytes(100, 1)}});
    std::vector<uint8_t> out;
    EXPECT_TRUE(s.st.ReadRawAt(0, 65536, out));
    EXPECT_EQ(out.size(), 65536u);
    EXPECT_FALSE(s.st.ReadRawAt(0, 65537, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(s.st.ReadRawAt(s.st.FileSize(), 16, out));
    // A block that runs past the end of the file reads as zeros there.
    EXPECT_TRUE(s.st.ReadRawAt(s.st.FileSize() - 4, 16, out));
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(out[15], 0);
}

TEST(ReadDataTree, FollowsOnlyEntriesInsideTheBlock) {
    for (Variant v : {Variant::Ansi, Variant::Unicode}) {
        StoreBuilder shape(v);
        const auto a = Bytes(40, 1), b = Bytes(50, 2), c = Bytes(60, 3);
        auto x = shape.DataTree(1, {0x10, 0x14, 0x18}, 9);  // says 9 entries, holds 3
        BlockStore s(v, 1, {{0x10, Encode(a, 1, 0x10)}, {0x14, Encode(b, 1, 0x14)},
                            {0x18, Encode(c, 1, 0x18)}, {0x22, x}});
        store::MemorySink sink;
        s.st.ReadDataTree(0x22, 0, sink);
        std::vector<uint8_t> want = a;
        want.insert(want.end(), b.begin(), b.end());
        want.insert(want.end(), c.begin(), c.end());
        EXPECT_EQ(sink.data(), want);
    }
}

TEST(ReadDataTree, TwoLevelsInOrderAndNoDeeperNesting) {
    StoreBuilder shape(Variant::Unicode);
    const auto a = Bytes(40, 1), b = Bytes(50, 2), c = Bytes(60, 3);
    BlockStore s(Variant::Unicode, 2,
                 {{0x10, Encode(a, 2, 0x10)},
                  {0x14, Encode(b, 2, 0x14)},
                  {0x18, Encode(c, 2, 0x18)},
                  {0x22, shape.DataTree(1, {0x10, 0x14})},
                  {0x26, shape.DataTree(1, {0x18})},
                  {0x2A, shape.DataTree(2, {0x22, 0x26})},
                  // A damaged tree that names itself as its child.
                  {0x2E, shape.DataTree(2, {0x2E, 0x2E})}});
    store::MemorySink sink;
    s.st.ReadDataTree(0x2A, 0, sink);
    std::vector<uint8_t> want = a;
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(sink.data(), want);

    store::MemorySink loop;
    s.st.ReadDataTree(0x2E, 0, loop);
    EXPECT_EQ(loop.Size(), 0u);
}

TEST(Subnodes, TwoLevelTreeReadsEverySubnodeInOrder) {
    for (Variant v : {Variant::Ansi, Variant::Unicode}) {
        StoreBuilder shape(v);
        const auto sl1 = shape.SubnodeLeaf({{0x1F, 0x10, 0, 0}, {0x3F, 0x16, 0x20, 0}});
        const auto sl2 = shape.SubnodeLeaf({{0x692, 0x18, 0, 0}});
        const auto si = shape.SubnodeIntermediate({{0x1F, 0x42}, {0x692, 0x46}});
        const auto body = Bytes(77, 5);
        BlockStore s(v, 1, {{0x10, Encode(body, 1, 0x10)},
                            {0x14, Encode(Bytes(10, 1), 1, 0x14)},
                            {0x16, shape.DataTree(1, {0x14, 0x10})},
                            {0x42, sl1},
                            {0x46, sl2},
                            {0x4A, si}});
        store::SubnodeList list;
        s.st.ReadSubnodeList(0x4A, list);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list.nid, (std::vector<uint64_t>{0x1F, 0x3F, 0x692}));
        EXPECT_EQ(list.dataBid[1], 0x16u);
        EXPECT_EQ(list.subBid[1], 0x20u);

        store::MemorySink one;
        EXPECT_EQ(s.st.ReadSubnodeData(0x1F, list, one), 0u);
        EXPECT_EQ(one.data(), body);
        // An internal data id (bit 1) is a data tree; the subnode's own
        // subnode block id comes back.
        store::MemorySink tree;
        EXPECT_EQ(s.st.ReadSubnodeData(0x3F, list, tree), 0x20u);
        EXPECT_EQ(tree.Size(), 87u);
        store::MemorySink none;
        EXPECT_EQ(s.st.ReadSubnodeData(0x99, list, none), 0u);
        EXPECT_EQ(none.Size(), 0u);

        // A subnode block whose entries do not fit adds nothing.
        auto shortSl = sl1;
        shortSl.resize(shortSl.size() - 1);
        BlockStore t(v, 1, {{0x42, shortSl}});
        store::SubnodeList empty;
        t.st.ReadSubnodeList(0x42, empty);
        EXPECT_TRUE(empty.empty());
    }
}

TEST(Subnodes, SelfNamingSubnodeTreeEnds) {
    StoreBuilder shape(Variant::Unicode);
    BlockStore s(Variant::Unicode, 1, {{0x42, shape.SubnodeIntermediate({{0x1F, 0x42}, {0x3F, 0x42}})}});
    store::SubnodeList list;
    s.st.ReadSubnodeList(0x42, list);
    EXPECT_TRUE(list.empty());
}

// A property context heap of one block with a single string property.
std::vector<uint8_t> SmallPc() {
    auto allocs = PcAllocs({{0x3001, 0x001F, Hid(0, 3)}});
    allocs.push_back({'H', 0, 'i', 0});
    return HeapBlock(0xBC, allocs);
}

TEST(NormalizeBlock, RecognisesEachEncodingAndSwitchesTheMethod) {
    const auto pc = SmallPc();
    for (int method : {0, 1, 2}) {
        for (int headerSays : {0, 1, 2}) {
            BlockStore s(Variant::Unicode, static_cast<uint8_t>(headerSays), {});
            ASSERT_EQ(s.st.cryptMethod(), headerSays);
            auto data = Encode(pc, method, 0x1234);
            s.st.NormalizeBlock(data, 0x1234, 0, nullptr);
            EXPECT_EQ(data, pc) << method << " " << headerSays;
            EXPECT_EQ(s.st.cryptMethod(), method);
        }
    }
    // A zlib block inflates and leaves the method alone.
    BlockStore plain(Variant::Unicode, 0, {});
    PstStore& st = plain.st;
    ASSERT_EQ(st.cryptMethod(), 0);
    auto z = Deflate(pc);
    st.NormalizeBlock(z, 0x10, 0, nullptr);
    EXPECT_EQ(z, pc);
    EXPECT_EQ(st.cryptMethod(), 0);
    // Unrecognisable bytes stay as they are.
    auto junk = Bytes(40, 200);
    const auto before = junk;
    st.NormalizeBlock(junk, 0x10, 0, nullptr);
    EXPECT_EQ(junk, before);
}

TEST(NormalizeBlock, AFoundBlockSwitchesNoBelievedEncoding) {
    const auto pc = SmallPc();
    BlockStore s(Variant::Unicode, 1, {});
    ASSERT_EQ(s.st.cryptMethod(), 1);
    // A block that reads only under the cyclic encoding is refused, and the
    // header's permute encoding stays.
    auto other = Encode(pc, 2, 0x1234);
    EXPECT_FALSE(s.st.NormalizeFoundBlock(other, 0x1234, nullptr));
    EXPECT_EQ(s.st.cryptMethod(), 1);
    // One under the store's own encoding is decoded and used.
    auto own = Encode(pc, 1, 0x1234);
    EXPECT_TRUE(s.st.NormalizeFoundBlock(own, 0x1234, nullptr));
    EXPECT_EQ(own, pc);
    EXPECT_EQ(s.st.cryptMethod(), 1);
}

TEST(NormalizeBlock, JoinsADataTreeSoHidsReachTheSecondAndThirdBlock) {
    // Block 0: the PC (BTH header, records) and one value; blocks 1 and 2:
    // one value each, reached through HIDs with block index 1 and 2.
    auto allocs = PcAllocs({{0x0037, 0x001F, Hid(1, 1)}, {0x1000, 0x001F, Hid(2, 2)}, {0x3001, 0x001F, Hid(0, 3)}});
    allocs.push_back({'z', 0});
    const auto b0 = HeapBlock(0xBC, allocs);
    const auto b1 = HeapBlock(0, {{'o', 0, 'n', 0, 'e', 0}}, false);
    const auto b2 = HeapBlock(0, {{'x', 0}, {'t', 0, 'h', 0, 'r', 0, 'e', 0, 'e', 0}}, false);
    for (Variant v : {Variant::Unicode, Variant::FourK}) {
        for (int method : {1, 2, 0}) {
            StoreBuilder shape(v);
            std::vector<Block> blocks;
            if (v == Variant::FourK && method == 0) {
                blocks = {{0x10, Deflate(b0)}, {0x14, Deflate(b1)}, {0x18, Deflate(b2)}};
            } else {
                blocks = {{0x10, Encode(b0, method, 0x10)}, {0x14, Encode(b1, method, 0x14)},
                          {0x18, Encode(b2, method, 0x18)}};
            }
            blocks.push_back({0x22, shape.DataTree(1, {0x10, 0x14, 0x18})});
            BlockStore s(v, 0, blocks);
            std::vector<uint8_t> data;
            ASSERT_TRUE(s.st.ReadRawBlock(0x22, data));
            store::BlockStartList starts;
            s.st.NormalizeBlock(data, 0x22, 0, &starts);
            ASSERT_EQ(data.size(), b0.size() + b1.size() + b2.size()) << method;
            EXPECT_EQ(starts.start, (std::vector<uint32_t>{0, static_cast<uint32_t>(b0.size()),
                                                           static_cast<uint32_t>(b0.size() + b1.size())}));
            EXPECT_EQ(s.st.cryptMethod(), method);

            const auto heap = store::OpenHeap(data.data(), data.size());
            ASSERT_TRUE(heap.valid);
            size_t a = 0, e = 0;
            ASSERT_TRUE(store::ResolveHid(data.data(), data.size(), heap.ibHnpm, Hid(1, 1), &starts, a, e));
            EXPECT_EQ(std::string(data.begin() + a, data.begin() + e), std::string("o\0n\0e\0", 6));
            ASSERT_TRUE(store::ResolveHid(data.data(), data.size(), heap.ibHnpm, Hid(2, 2), &starts, a, e));
            EXPECT_GE(a, b0.size() + b1.size());
            EXPECT_EQ(std::string(data.begin() + a, data.begin() + e), std::string("t\0h\0r\0e\0e\0", 10));
            // Without the block starts a later block's HID gives no data.
            ASSERT_TRUE(store::ResolveHid(data.data(), data.size(), heap.ibHnpm, Hid(2, 2), nullptr, a, e));
            EXPECT_EQ(a, 0u);
            EXPECT_EQ(e, 0u);
            EXPECT_EQ(store::ReadPcRecords(data.data(), data.size(), &starts).size(), 3u);
        }
    }
}

TEST(NormalizeBlock, JoinedDataOverABlocksSizeKeepsTheTreeBlock) {
    StoreBuilder shape(Variant::Unicode);
    const auto big = Bytes(40000, 1);
    BlockStore s(Variant::Unicode, 0, {{0x10, big}, {0x14, big}, {0x22, shape.DataTree(1, {0x10, 0x14})}});
    std::vector<uint8_t> data;
    ASSERT_TRUE(s.st.ReadRawBlock(0x22, data));
    const auto before = data;
    store::BlockStartList starts;
    s.st.NormalizeBlock(data, 0x22, 0, &starts);
    EXPECT_EQ(data, before);
    EXPECT_TRUE(starts.start.empty());
}

}  // namespace

namespace {

// A damaged tree that names the same blocks thousands of times: once the
// sink takes no more, the walk ends instead of reading on for nothing.
TEST(ReadDataTree, EndsWhenTheSinkIsFull) {
    StoreBuilder shape(Variant::Unicode);
    const auto leaf = Bytes(4000, 3);
    BlockStore s(Variant::Unicode, 0,
                 {{0x10, leaf},
                  {0x22, shape.DataTree(1, std::vector<uint64_t>(8000, 0x10))},
                  {0x26, shape.DataTree(2, std::vector<uint64_t>(8000, 0x22))}});
    StopAfter counter{1 << 30};
    s.st.SetStopCheck(StopCheck{&StopAfter::Callback, &counter});
    store::MemorySink sink(1 << 20);
    s.st.ReadDataTree(0x26, 0, sink);
    EXPECT_LE(sink.Size(), 1u << 20);
    EXPECT_GT(sink.Size(), (1u << 20) - 4000);
    EXPECT_LT(counter.calls, 1000);
}

}  // namespace
