// Index pages: header checks, block and node searches, folder and message
// walks, on pages built in the test.
#include <gtest/gtest.h>

#include <stdexcept>

#include "store/pst_store.h"
#include "tests/recording_sinks.h"
#include "tests/store_builder.h"

using namespace testing_support;
using store::PstStore;

namespace {

// One row of the table: what StoreBuilder is told to build and the verdict CheckPageHeader must
// give on it. bbt picks the tree, block index when true and node index when false, for both the
// built page and the check.
struct HeaderCase {
    const char* name;
    Variant variant;
    bool bbt;
    uint8_t level;
    int entries;
    // Header values forced over the builder's own, in the order cEnt, cEntMax, cbEnt. A -1 keeps
    // the builder's value, so {16, -1, -1} changes the entry count alone.
    PageOverrides o;
    bool valid;
    uint32_t cEnt;  // expected when valid
};

class PageHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PageHeaderTest, AcceptsOnlyTheTableValues) {
    const HeaderCase& c = GetParam();
    StoreBuilder b(c.variant);
    // The entries are filler: only their number matters here, since no expectation looks inside
    // one.
    std::vector<std::vector<uint8_t>> entries(static_cast<size_t>(c.entries), std::vector<uint8_t>(8, 1));
    const auto page = b.Page(c.bbt, c.level, entries, c.o);
    const auto h = PstStore::CheckPageHeader(b.layoutVariant(), page.data(), c.bbt);
    EXPECT_EQ(h.valid, c.valid);
    // A refused page has no counts worth comparing, so the 0 that ends each refused row is never
    // checked.
    if (c.valid) {
        EXPECT_EQ(h.cEnt, c.cEnt);
        EXPECT_EQ(h.cLevel, c.level);
    }
}

// The limits depend on variant, tree and level together. A node leaf holds 31 entries in ANSI, 15
// in Unicode and 126 with 4 KB pages, so 15 passes in one variant and is refused in another. An
// ANSI intermediate page holds 41 even in the node index, because its entries are 12 bytes and not
// the 16 of a node leaf. A page with no entries is still valid.
INSTANTIATE_TEST_SUITE_P(
    Table, PageHeaderTest,
    ::testing::Values(
        HeaderCase{"AnsiNbtLeafFull", Variant::Ansi, false, 0, 31, {}, true, 31},
        HeaderCase{"AnsiBbtLeafFull", Variant::Ansi, true, 0, 41, {}, true, 41},
        HeaderCase{"AnsiNbtIntermediate", Variant::Ansi, false, 1, 41, {}, true, 41},
        HeaderCase{"AnsiNbtLeafWithBbtValues", Variant::Ansi, false, 0, 3, {-1, 41, 12}, false, 0},
        HeaderCase{"AnsiBbtWithNbtLeafValues", Variant::Ansi, true, 0, 3, {-1, 31, 16}, false, 0},
        HeaderCase{"UnicodeNbtLeaf", Variant::Unicode, false, 0, 15, {}, true, 15},
        HeaderCase{"UnicodeNbtLeafMax16", Variant::Unicode, false, 0, 3, {-1, 16, -1}, false, 0},
        HeaderCase{"UnicodeCEntOverMax", Variant::Unicode, false, 0, 15, {16, -1, -1}, false, 0},
        HeaderCase{"UnicodeBbtLeaf", Variant::Unicode, true, 0, 20, {}, true, 20},
        HeaderCase{"UnicodeBbtWrongCb", Variant::Unicode, true, 0, 2, {-1, -1, 32}, false, 0},
        HeaderCase{"UnicodeNbtIntermediate", Variant::Unicode, false, 2, 20, {}, true, 20},
        HeaderCase{"FourKBbtFull", Variant::FourK, true, 0, 169, {}, true, 169},
        HeaderCase{"FourKNbtLeafFull", Variant::FourK, false, 0, 126, {}, true, 126},
        HeaderCase{"FourKNbtLeafOverMax", Variant::FourK, false, 0, 3, {127, -1, -1}, false, 0},
        HeaderCase{"FourKNbtLeafUnicodeMax", Variant::FourK, false, 0, 3, {-1, 15, -1}, false, 0},
        HeaderCase{"EmptyPage", Variant::Unicode, true, 0, 0, {}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A store of given pages and blocks, written and opened.
struct BuiltStore {
    // Declared before st so that it is destroyed after it: the store goes first, then the folder
    // that holds its file.
    ScratchDir dir;
    PstStore st;
    // Writes the builder as it stands now, so pages and roots have to be complete before this
    // call.
    bool Open(const StoreBuilder& b) {
        b.Write(dir / "s.pst");
        return st.OpenStore(dir / "s.pst");
    }
};

TEST(FindBlock, SearchesEveryEntryOfAFullAnsiLeaf) {
    StoreBuilder b(Variant::Ansi);
    std::vector<BbtEntry> es;
    // Each entry gets its own id, offset and size, so a hit on a neighbour shows. The last one, i
    // = 40, has id 164, offset 0x1A00 and size 50.
    for (uint64_t i = 0; i < 41; ++i) es.push_back({4 + 4 * i, 0x1000 + 64 * i, static_cast<uint16_t>(10 + i)});
    const auto leaf = b.AddPage(b.BbtLeaf(es));
    b.SetRoots(leaf, leaf);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    // The two ends and the middle of the leaf, where a search with a wrong bound would miss.
    for (size_t i : {size_t{0}, size_t{20}, size_t{40}}) {
        uint64_t off = 0, cb = 0;
        ASSERT_TRUE(s.st.FindBlock(es[i].bid, off, cb)) << i;
        EXPECT_EQ(off, es[i].ib);
        EXPECT_EQ(cb, es[i].cb);
    }
    uint64_t off, cb;
    EXPECT_FALSE(s.st.FindBlock(es[40].bid + 4, off, cb));
    // An ANSI store has 32-bit ids: a high half never matches.
    EXPECT_FALSE(s.st.FindBlock(static_cast<uint32_t>(es[0].bid), 1, off, cb));
}

TEST(FindBlock, FollowsIntermediatePagesAndStopsBelowTheFirstKey) {
    for (Variant v : {Variant::Ansi, Variant::Unicode, Variant::FourK}) {
        StoreBuilder b(v);
        const auto leafA = b.AddPage(b.BbtLeaf({{8, 0x100, 5}, {12, 0x200, 6}}));
        const auto leafB = b.AddPage(b.BbtLeaf({{100, 0x300, 7}, {104, 0x400, 8}}));
        // Each child is listed under the first key of its leaf. Looking up 104 takes the child
        // with key 100, the last one not above it; 50 goes to the leaf of 8 and 12 and finds no
        // equal id there.
        const auto root = b.AddPage(b.Intermediate(true, 1, {{8, leafA}, {100, leafB}}));
        b.SetRoots(root, root);
        BuiltStore s;
        ASSERT_TRUE(s.Open(b));
        uint64_t off = 0, cb = 0;
        ASSERT_TRUE(s.st.FindBlock(104, off, cb));
        EXPECT_EQ(off, 0x400u);
        EXPECT_EQ(cb, 8u);
        ASSERT_TRUE(s.st.FindBlock(12, off, cb));
        EXPECT_EQ(off, 0x200u);
        EXPECT_FALSE(s.st.FindBlock(4, off, cb));   // below the first key
        EXPECT_FALSE(s.st.FindBlock(50, off, cb));  // between leaves, absent
    }
}

TEST(FindBlock, EndsOnAnIndexCycle) {
    StoreBuilder b(Variant::Unicode);
    // The root's only child is the root itself.
    const uint64_t root = b.FirstFree();
    // The entry needs the page's own address before the page exists, so FirstFree is asked first
    // and nothing may be added in between.
    b.AddPage(b.Intermediate(true, 1, {{4, root}}));
    b.SetRoots(root, root);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    uint64_t off, cb;
    // Id 8 is above key 4, so each step down leads to the same page again. The search has to give
    // up by itself, or this test would never return.
    EXPECT_FALSE(s.st.FindBlock(8, off, cb));
}

TEST(FindBlock, RootPastTheEndOfTheFileFindsNothing) {
    StoreBuilder b(Variant::Unicode);
    // An offset of 1 GiB, far past the few bytes written. Opening still succeeds; it is the
    // lookups that come back empty.
    b.SetRoots(1u << 30, 1u << 30);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    uint64_t off, cb;
    EXPECT_FALSE(s.st.FindBlock(8, off, cb));
    s.st.CollectFolders();
    EXPECT_EQ(s.st.folderNodes().size(), 0u);
}

// A two-leaf node index, with the second leaf also reachable through a
// child entry that points back at the root.
StoreBuilder NodeIndexWithCycle(Variant v, uint64_t& rootOut) {
    StoreBuilder b(v);
    // Fields are node id, data block, subnode block and parent. The low five bits of an id give
    // its type: 2 is a folder (0x22, 0x42), 3 a search folder (0x63), 4 a message (0x200024).
    const auto leafA = b.AddPage(b.NbtLeaf({{0x22, 0x10, 0, 0x22},
                                            {0x42, 0x14, 0x18, 0x22},
                                            {0x63, 0x1C, 0, 0x22},  // a search folder: not collected
                                            {0x200024, 0x30, 0x34, 0x42}}));
    // Two messages with different parents, then a folder whose id sorts after them. That folder
    // has parent 0x42, so a message walk of 0x42 must tell it apart by type.
    const auto leafB = b.AddPage(b.NbtLeaf({{0x200044, 0x40, 0, 0x42},
                                            {0x200064, 0x44, 0x48, 0x22},
                                            {0x200082, 0x50, 0, 0x42}}));
    // The file size rounded up to a whole page, which is where the next page will land. With
    // 512-byte pages a size of 1100 gives 1611 / 512 * 512 = 1536.
    const uint64_t root = (b.file.size() + b.pageSize() - 1) / b.pageSize() * b.pageSize();
    // The key of the looping child is above every id in the leaves, so a walk in order has seen
    // both leaves before it comes back to the root.
    b.AddPage(b.Intermediate(false, 1, {{0x22, leafA}, {0x200044, leafB}, {0x300000, root}}));
    b.SetRoots(root, root);
    rootOut = root;
    return b;
}

TEST(NodeWalks, CollectFoldersTakesFolderNodesOnceDespiteACycle) {
    for (Variant v : {Variant::Ansi, Variant::Unicode, Variant::FourK}) {
        uint64_t root;
        StoreBuilder b = NodeIndexWithCycle(v, root);
        BuiltStore s;
        ASSERT_TRUE(s.Open(b));
        RecordingStatusSink sink;
        s.st.SetStatusSink(&sink);
        s.st.CollectFolders();
        const auto& f = s.st.folderNodes();
        // Folders 0x22, 0x42 and 0x200082. Going round the loop again would add them a second
        // time.
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f.nid[0], 0x22u);
        EXPECT_EQ(f.nid[1], 0x42u);
        EXPECT_EQ(f.dataBid[1], 0x14u);
        EXPECT_EQ(f.subBid[1], 0x18u);
        EXPECT_EQ(f.parentNid[1], 0x22u);
        EXPECT_EQ(f.nid[2], 0x200082u);
        ASSERT_FALSE(sink.activity.empty());
        EXPECT_EQ(sink.activity.front(), L"Please wait...");
        ASSERT_FALSE(sink.progress.empty());
        // Meeting the root again must not push the progress past 100 percent.
        for (int p : sink.progress) EXPECT_LE(p, 100);
    }
}

TEST(NodeWalks, ForEachMessageVisitsEachMessageOfTheFolderOnce) {
    uint64_t root;
    StoreBuilder b = NodeIndexWithCycle(Variant::Unicode, root);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    std::vector<std::array<uint64_t, 3>> seen;
    // The callback receives the data block first, then the node id, then the subnode block, which
    // is not the order of the index entry.
    s.st.ForEachMessage(0x42, [&](uint64_t d, uint64_t n, uint64_t sub) { seen.push_back({d, n, sub}); });
    // Message 0x200064 is left out because its parent is 0x22.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::array<uint64_t, 3>{0x30, 0x200024, 0x34}));
    EXPECT_EQ(seen[1], (std::array<uint64_t, 3>{0x40, 0x200044, 0}));

    // In advanced mode too a step that throws does not end the walk.
    s.st.SetAdvancedMode(true);
    int calls = 0;
    s.st.ForEachMessage(0x42, [&](uint64_t, uint64_t, uint64_t) {
        ++calls;
        throw std::runtime_error("bad message");
    });
    // The second call can only happen if the exception from the first was caught inside the walk.
    EXPECT_EQ(calls, 2);
}

TEST(NodeWalks, FindNodeTakesTheLastEqualEntryOfALeaf) {
    StoreBuilder b(Variant::Unicode);
    const auto leaf = b.AddPage(b.NbtLeaf({{0x61, 0x10, 0x14, 0}, {0x61, 0x20, 0x24, 0}, {0x62, 0x30, 0, 0}}));
    b.SetRoots(leaf, leaf);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    uint64_t d = 1, sub = 1;
    s.st.FindNode(0x61, d, sub);
    EXPECT_EQ(d, 0x20u);
    EXPECT_EQ(sub, 0x24u);
    // The outputs still hold 0x20 and 0x24 from the lookup before, so the zeros show that a miss
    // clears them.
    s.st.FindNode(0x99, d, sub);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(sub, 0u);
}

TEST(NodeWalks, FindNodeEndsOnACycle) {
    uint64_t root;
    StoreBuilder b = NodeIndexWithCycle(Variant::Ansi, root);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    uint64_t d, sub;
    s.st.FindNode(0x400000, d, sub);  // routes to the child that is the root
    EXPECT_EQ(d, 0u);
    // This id lies between keys 0x200044 and 0x300000, so it leads to the second leaf and not into
    // the loop.
    s.st.FindNode(0x200082, d, sub);
    EXPECT_EQ(d, 0x50u);
}

TEST(NodeWalks, FullAnsiLeafGivesAllItsFolders) {
    StoreBuilder b(Variant::Ansi);
    std::vector<NbtEntry> es;
    // Builds folder ids: the index goes above the five type bits and 2 marks a folder. The ids run
    // from 0x22 to 0x3E2 for i = 30.
    for (uint64_t i = 0; i < 31; ++i) es.push_back({(i + 1) << 5 | 2, 4 * i + 4, 0, 0x22});
    const auto leaf = b.AddPage(b.NbtLeaf(es));
    b.SetRoots(leaf, leaf);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    s.st.CollectFolders();
    ASSERT_EQ(s.st.folderNodes().size(), 31u);
    EXPECT_EQ(s.st.folderNodes().nid[30], es[30].nid);
}

TEST(NodeWalks, StopDuringCollectFoldersKeepsWhatWasCollected) {
    uint64_t root;
    StoreBuilder b = NodeIndexWithCycle(Variant::Unicode, root);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    // Calls: the root page, its three children, then the first leaf.
    StopAfter stop{5};
    // The check holds a plain pointer to the counter, so the counter must outlive the walk that
    // uses it.
    s.st.SetStopCheck(StopCheck{&StopAfter::Callback, &stop});
    s.st.CollectFolders();
    EXPECT_EQ(s.st.folderNodes().size(), 2u);  // the first leaf's folders only

    // Stops at the first question, before any message is handed out. It also replaces the check
    // set above.
    StopAfter immediately{0};
    s.st.SetStopCheck(StopCheck{&StopAfter::Callback, &immediately});
    int calls = 0;
    s.st.ForEachMessage(0x42, [&](uint64_t, uint64_t, uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(NodeWalks, InvalidPagesLoseOnlyTheirSubtree) {
    StoreBuilder b(Variant::Unicode);
    const auto good = b.AddPage(b.NbtLeaf({{0x22, 0x10, 0, 0x22}}));
    auto badPage = b.NbtLeaf({{0x42, 0x14, 0, 0x22}}, {-1, 16, -1});  // wrong cEntMax
    const auto bad = b.AddPage(badPage);
    auto wrongType = b.NbtLeaf({{0x62, 0x14, 0, 0x22}});
    // Offset 496 is the first byte of the 16-byte trailer of a 512-byte Unicode page.
    wrongType[496] = 0x80;  // a BBT page where a node page should be
    const auto wrong = b.AddPage(wrongType);
    // One good child and three that fail differently: a wrong cEntMax, a wrong page type, and an
    // offset past the end of the file. Each failure may cost only the folders below it, so 0x22
    // remains.
    const auto root = b.AddPage(b.Intermediate(false, 1, {{0x22, good}, {0x42, bad}, {0x62, wrong}, {0x82, 1u << 30}}));
    b.SetRoots(root, root);
    BuiltStore s;
    ASSERT_TRUE(s.Open(b));
    s.st.CollectFolders();
    ASSERT_EQ(s.st.folderNodes().size(), 1u);
    EXPECT_EQ(s.st.folderNodes().nid[0], 0x22u);
}

}  // namespace
