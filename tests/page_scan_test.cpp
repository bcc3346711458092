// The page-by-page scan on pages built in the test: stale and duplicate
// slots, block trailers proved by signature or CRC, the file's remainder,
// a stop, and the block lookups that fall back on the scan's records.
#include <gtest/gtest.h>

#include "scan/vardent_pst_parse_slow.h"
#include "tests/recording_sinks.h"
#include "tests/store_builder.h"
#include "tests/test_support.h"

using namespace testing_support;
using scan::CVardentPstParseSlow;

namespace {

// One field of every folder (or message) record, in the order found.
std::vector<uint64_t> All64(CVardentPstParseSlow& slow, bool folders, uint64_t scan::NodeRecord::*field) {
    std::vector<uint64_t> out;
    scan::NodeRecord r;
    const uint64_t count = folders ? slow.FolderCount() : slow.MessageCount();
    for (uint64_t i = 0; i < count && (folders ? slow.FolderRecord(i, r) : slow.MessageRecord(i, r)); ++i)
        out.push_back(r.*field);
    return out;
}

// A 512-byte Unicode node leaf page with raw slot values.
std::vector<uint8_t> UnicodeLeaf(const std::vector<NbtEntry>& slots, int cEnt) {
    StoreBuilder b(Variant::Unicode);
    auto page = b.NbtLeaf(slots, {cEnt, -1, -1});
    return page;
}

TEST(PageScan, StaleSlotsPastTheCountAreRecordedAndRepeatsOnce) {
    std::vector<NbtEntry> slots = {
        {0x22, 0x10, 0, 0x122},        // folder
        {0x200024, 0x14, 0x18, 0x22},  // message
        {0x61, 0x1C, 0, 0},            // neither folder nor message
        // past cEnt = 3: stale slots
        {0x42, 0x20, 0, 0x22},
        {0x42, 0x20, 0, 0x22},  // the same again: once
        {0x200044, 0x24, 0, 0x42},
        {0x42, 0x20, 0, 0x22},  // equal but not next to the first: again
    };
    const auto page = UnicodeLeaf(slots, 3);
    CVardentPstParseSlow slow;
    slow.SetStore(nullptr, false, false);
    slow.ExamineChunk(page.data(), page.size(), 0x4400);
    using scan::NodeRecord;
    EXPECT_EQ(All64(slow, true, &NodeRecord::nid), (std::vector<uint64_t>{0x22, 0x42, 0x42}));
    EXPECT_EQ(All64(slow, true, &NodeRecord::parent), (std::vector<uint64_t>{0x122, 0x22, 0x22}));
    EXPECT_EQ(All64(slow, false, &NodeRecord::nid), (std::vector<uint64_t>{0x200024, 0x200044}));
    EXPECT_EQ(All64(slow, false, &NodeRecord::bidData), (std::vector<uint64_t>{0x14, 0x24}));
    EXPECT_EQ(All64(slow, false, &NodeRecord::bidSub), (std::vector<uint64_t>{0x18, 0}));
    EXPECT_EQ(slow.FolderCount(), 3u);
}

TEST(PageScan, OnlyValidLeafPagesCount) {
    const std::vector<NbtEntry> slots = {{0x22, 0x10, 0, 0x122}};
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        bool ansi, fourK;
        size_t folders;
    };
    std::vector<Case> cases;
    {
        auto p = UnicodeLeaf(slots, 1);
        p[497] = 0x80;  // ptypeRepeat differs: a data page, not an index page
        cases.push_back({"repeat differs", p, false, false, 0});
    }
    {
        auto p = UnicodeLeaf(slots, 1);
        p[489] = 16;  // cEntMax
        cases.push_back({"wrong cEntMax", p, false, false, 0});
    }
    {
        auto p = UnicodeLeaf(slots, 16);
        cases.push_back({"cEnt over cEntMax", p, false, false, 0});
    }
    {
        StoreBuilder b(Variant::Unicode);
        cases.push_back({"intermediate", b.Intermediate(false, 1, {{0x22, 0x4400}}), false, false, 0});
    }
    {
        StoreBuilder b(Variant::Ansi);
        std::vector<NbtEntry> many;
        for (uint64_t i = 0; i < 31; ++i) many.push_back({(i + 1) << 5 | 2, i + 1, 0, 0x122});
        cases.push_back({"full ANSI leaf, count 1", b.NbtLeaf(many, {1, -1, -1}), true, false, 31});
    }
    {
        StoreBuilder b(Variant::FourK);
        std::vector<NbtEntry> many;
        for (uint64_t i = 0; i < 10; ++i) many.push_back({(i + 1) << 5 | 2, i + 1, 0, 0x122});
        cases.push_back({"4K leaf reads only cEnt slots", b.NbtLeaf(many, {4, -1, -1}), false, true, 4});
    }
    for (const auto& c : cases) {
        CVardentPstParseSlow slow;
        slow.SetStore(nullptr, c.ansi, c.fourK);
        slow.ExamineChunk(c.page.data(), c.page.size(), 0x8000);
        EXPECT_EQ(slow.FolderCount(), c.folders) << c.name;
    }
}

// A page holding one block of `cb` bytes at its start, with a trailer.
struct BlockPage {
    std::vector<uint8_t> page;
    uint64_t start;
};

BlockPage PageWithBlock(Variant v, uint64_t pageOffset, uint64_t bid, size_t cb, bool goodSig, bool goodCrc) {
    const size_t pageSize = v == Variant::FourK ? 4096 : 512;
    const size_t trailer = v == Variant::Ansi ? 12 : (v == Variant::FourK ? 24 : 16);
    const size_t align = v == Variant::FourK ? 512 : 64;
    std::vector<uint8_t> page(pageSize, 0);
    for (size_t i = 0; i < cb; ++i) page[i] = static_cast<uint8_t>(i * 13 + 1);
    const size_t span = (cb + trailer + align - 1) / align * align;
    const size_t t = span - trailer;
    const uint32_t crc = store::ComputeCrc(page.data(), cb) ^ (goodCrc ? 0 : 1);
    const uint16_t sig = static_cast<uint16_t>(store::BlockSignature(pageOffset, bid) ^ (goodSig ? 0 : 1));
    Put16(page, t, cb);
    Put16(page, t + 2, sig);
    if (v == Variant::Ansi) {
        Put32(page, t + 4, bid);
        Put32(page, t + 8, crc);
    } else {
        Put32(page, t + 4, crc);
        Put64(page, t + 8, bid);
    }
    return {page, pageOffset};
}

TEST(PageScan, BlocksProveThemselvesBySignatureOrCrc) {
    struct Case {
        const char* name;
        Variant v;
        size_t cb;
        bool sig, crc, found;
    };
    const Case cases[] = {
        {"unicode signature", Variant::Unicode, 100, true, false, true},
        {"unicode moved block, CRC right", Variant::Unicode, 100, false, true, true},
        {"unicode neither", Variant::Unicode, 100, false, false, false},
        {"ansi signature", Variant::Ansi, 52, true, false, true},
        {"ansi CRC", Variant::Ansi, 300, false, true, true},
        {"4K signature", Variant::FourK, 1000, true, false, true},
        // A 4K block whose size leaves under 24 bytes in its last unit: its
        // trailer is one unit further than a 16-byte trailer would put it.
        {"4K cb 490 by CRC", Variant::FourK, 490, false, true, true},
        {"4K cb 490 by signature", Variant::FourK, 490, true, false, true},
    };
    for (const Case& c : cases) {
        const uint64_t at = 0x10000;
        const BlockPage bp = PageWithBlock(c.v, at, 0x1234, c.cb, c.sig, c.crc);
        std::vector<uint8_t> file(at, 0);
        file.insert(file.end(), bp.page.begin(), bp.page.end());
        ScratchDir dir;
        WriteFileBytes(dir / "f.bin", file);
        store::CFile641 f;
        ASSERT_EQ(f.Open(dir / "f.bin"), store::CFile641::OpenResult::Ok);
        CVardentPstParseSlow slow;
        slow.SetStore(&f, c.v == Variant::Ansi, c.v == Variant::FourK);
        slow.headerNextBid = 0x2000;
        slow.ExamineChunk(bp.page.data(), bp.page.size(), at);
        uint64_t off = 0, size = 0;
        ASSERT_EQ(slow.FindScannedBlock(0x1234, off, size), c.found) << c.name;
        EXPECT_EQ(slow.FindScannedBlockCopies(0x1234).size(), c.found ? 1u : 0u) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(off, at) << c.name;
        EXPECT_EQ(size, c.cb) << c.name;
    }
}

TEST(PageScan, WholeFileRemainderStopAndCopies) {
    // Two copies of one block (at 0x10000 and in the file's last, partial
    // 64 KB chunk) and a partial page at the very end.
    StoreBuilder b(Variant::Unicode);
    b.file.resize(0x10000, 0);
    const auto first = PageWithBlock(Variant::Unicode, 0x10000, 0x88, 200, true, true);
    b.file.insert(b.file.end(), first.page.begin(), first.page.end());
    b.file.resize(0x20200, 0);
    const auto second = PageWithBlock(Variant::Unicode, 0x20200, 0x88, 120, true, true);
    b.file.insert(b.file.end(), second.page.begin(), second.page.end());
    const auto leaf = UnicodeLeaf({{0x22, 0x88, 0, 0x122}}, 1);
    b.file.insert(b.file.end(), leaf.begin(), leaf.begin() + 300);  // a cut page is not read
    ScratchDir dir;
    b.Write(dir / "s.pst");
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(dir / "s.pst"));
    ASSERT_NE(st.FileSize() % 65536, 0u);

    CVardentPstParseSlow slow;
    slow.SetStore(&st.storeFile(), false, false);
    RecordingStatusSink sink;
    slow.status = &sink;
    slow.ScanPages();
    EXPECT_EQ(slow.FolderCount(), 0u);
    const auto copies = slow.FindScannedBlockCopies(0x88);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], (std::pair<uint64_t, uint64_t>{0x10000, 200}));
    EXPECT_EQ(copies[1], (std::pair<uint64_t, uint64_t>{0x20200, 120}));
    uint64_t off, size;
    ASSERT_TRUE(slow.FindScannedBlock(0x88, off, size));
    EXPECT_EQ(off, 0x10000u);
    EXPECT_FALSE(slow.FindScannedBlock(0x8C, off, size));
    ASSERT_FALSE(sink.activity.empty());
    EXPECT_EQ(sink.activity[0], L"Processing : 0 of 131072");

    // Stopped at once: the chunks are skipped, the remainder is still read.
    CVardentPstParseSlow stopped;
    stopped.SetStore(&st.storeFile(), false, false);
    StopAfter stopNow{0};
    stopped.stop = StopCheck{&StopAfter::Callback, &stopNow};
    stopped.ScanPages();
    EXPECT_EQ(stopped.FindScannedBlockCopies(0x88).size(), 1u);
    ASSERT_TRUE(stopped.FindScannedBlock(0x88, off, size));
    EXPECT_EQ(off, 0x20200u);

    // The store's block index is empty; in advanced mode a lookup falls
    // back on the scan's records.
    st.SetScannedBlockIndex(&slow);
    EXPECT_FALSE(st.FindBlock(0x88, off, size));
    st.SetAdvancedMode(true);
    ASSERT_TRUE(st.FindBlock(0x88, off, size));
    EXPECT_EQ(off, 0x10000u);
    EXPECT_TRUE(st.advancedMode());
}

TEST(PageScan, RecordListsThatCannotBeWrittenStopTheScan) {
    ScratchDir dir;
    StoreBuilder b(Variant::Unicode);
    b.Write(dir / "s.pst");
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(dir / "s.pst"));
    CVardentPstParseSlow slow(dir / "no" / "such" / "folder");
    EXPECT_TRUE(slow.failed());
    EXPECT_NE(slow.errorText().find(L"SDNLListDId"), std::wstring::npos);
    slow.SetStore(&st.storeFile(), false, false);
    slow.ScanPages();
    EXPECT_EQ(slow.BlockCount(), 0u);
}

}  // namespace

namespace {

// Blocks whose signature is wrong are proved by CRC wherever they lie: inside
// one chunk, across the boundary of two chunks, or across the end of the
// file's last whole chunk into the remainder.
TEST(PageScan, CrcProofAcrossChunkBoundaries) {
    struct Case {
        Variant v;
        uint64_t end;  // where the block's trailer ends
        size_t cb;
    };
    const Case cases[] = {{Variant::Unicode, 0x10200, 8000},  {Variant::Unicode, 0x8000, 300},
                          {Variant::Ansi, 0x20040, 5000},     {Variant::FourK, 0x21000, 60000},
                          {Variant::FourK, 0x30200, 40000},   {Variant::Unicode, 0x30040, 200}};
    for (const Case& c : cases) {
        const size_t trailer = c.v == Variant::Ansi ? 12 : (c.v == Variant::FourK ? 24 : 16);
        const size_t align = c.v == Variant::FourK ? 512 : 64;
        const uint64_t span = (c.cb + trailer + align - 1) / align * align;
        const uint64_t start = c.end - span;
        std::vector<uint8_t> file(0x30000 + 0x1234, 0);  // a remainder after three whole chunks
        if (c.v == Variant::Ansi)
            Put32(file, 24, 0x5000);  // bidNextB
        else
            Put64(file, 516, 0x5000);
        for (size_t i = 0; i < c.cb; ++i) file[start + i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        const uint32_t crc = store::ComputeCrc(file.data() + start, c.cb);
        const size_t t = static_cast<size_t>(c.end - trailer);
        Put16(file, t, c.cb);
        Put16(file, t + 2, static_cast<uint16_t>(store::BlockSignature(start, 0x4444) ^ 0x5555));
        if (c.v == Variant::Ansi) {
            Put32(file, t + 4, 0x4444);
            Put32(file, t + 8, crc);
        } else {
            Put32(file, t + 4, crc);
            Put64(file, t + 8, 0x4444);
        }
        ASSERT_LE(c.end, file.size());
        ScratchDir dir;
        WriteFileBytes(dir / "f.bin", file);
        store::CFile641 f;
        ASSERT_EQ(f.Open(dir / "f.bin"), store::CFile641::OpenResult::Ok);
        CVardentPstParseSlow slow;
        slow.SetStore(&f, c.v == Variant::Ansi, c.v == Variant::FourK);
        slow.ScanPages();
        uint64_t off = 0, size = 0;
        ASSERT_TRUE(slow.FindScannedBlock(0x4444, off, size)) << std::hex << c.end;
        EXPECT_EQ(off, start);
        EXPECT_EQ(size, c.cb);
        // The same CRC is found when the chunk is examined on its own,
        // without the chunk before it.
        CVardentPstParseSlow alone;
        alone.SetStore(&f, c.v == Variant::Ansi, c.v == Variant::FourK);
        alone.headerNextBid = 0x5000;
        const uint64_t chunk = (c.end - 1) / 65536 * 65536;
        const size_t len = std::min<size_t>(65536, file.size() - chunk) / 512 * 512;
        alone.ExamineChunk(file.data() + chunk, len, chunk);
        EXPECT_TRUE(alone.FindScannedBlock(0x4444, off, size));
        EXPECT_EQ(off, start);
    }
}

}  // namespace

namespace {

// A block proved only by CRC must have an id the store could have handed
// out: below the header's next id, unless that is 0 (a damaged header).
TEST(PageScan, CrcProvedIdsStayBelowTheNextBlockId) {
    const uint64_t at = 0x10000;
    struct Case {
        uint64_t nextBid;
        bool found;
    };
    const Case cases[] = {{0x2000, true}, {0x1235, true}, {0x1234, false}, {0x1000, false}, {0, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> file(at, 0);
        const BlockPage moved = PageWithBlock(Variant::Unicode, at, 0x1234, 100, false, true);
        file.insert(file.end(), moved.page.begin(), moved.page.end());
        ScratchDir dir;
        WriteFileBytes(dir / "f.bin", file);
        store::CFile641 f;
        ASSERT_EQ(f.Open(dir / "f.bin"), store::CFile641::OpenResult::Ok);
        CVardentPstParseSlow slow;
        slow.SetStore(&f, false, false);
        slow.headerNextBid = c.nextBid;
        slow.ExamineChunk(file.data() + at, 512, at);
        uint64_t off, size;
        EXPECT_EQ(slow.FindScannedBlock(0x1234, off, size), c.found) << std::hex << c.nextBid;
    }
}

}  // namespace


namespace {

// The first lookups read the lists, later ones a sorted index built from
// them: both give the same answers, copies in the order found, a block
// whose CRC is wrong never; a record found after the index was built is
// not missed.
TEST(PageScan, LookupsAgreeBeforeAndAfterTheIndexIsBuilt) {
    struct Placed {
        uint64_t at, bid;
        size_t cb;
        bool sig, crc;
    };
    const Placed placed[] = {{0x10000, 0x40, 100, true, false},  {0x10200, 0x44, 200, true, false},
                             {0x10400, 0x40, 300, false, true},  {0x10600, 0x48, 120, false, false},
                             {0x10800, 0x40, 60, true, false},   {0x10A00, 0x44, 80, false, true}};
    std::vector<uint8_t> file(0x10000, 0);
    for (const Placed& p : placed) {
        const BlockPage bp = PageWithBlock(Variant::Unicode, p.at, p.bid, p.cb, p.sig, p.crc);
        file.insert(file.end(), bp.page.begin(), bp.page.end());
    }
    const BlockPage late = PageWithBlock(Variant::Unicode, file.size(), 0x48, 90, true, false);
    const uint64_t lateAt = file.size();
    file.insert(file.end(), late.page.begin(), late.page.end());
    ScratchDir dir;
    WriteFileBytes(dir / "f.bin", file);
    store::CFile641 f;
    ASSERT_EQ(f.Open(dir / "f.bin"), store::CFile641::OpenResult::Ok);
    CVardentPstParseSlow slow;
    slow.SetStore(&f, false, false);
    slow.headerNextBid = 0x1000;
    slow.ExamineChunk(file.data() + 0x10000, lateAt - 0x10000, 0x10000);

    using Copies = std::vector<std::pair<uint64_t, uint64_t>>;
    const Copies want40{{0x10000, 100}, {0x10400, 300}, {0x10800, 60}};
    const Copies want44{{0x10200, 200}, {0x10A00, 80}};
    for (int round = 0; round < 12; ++round) {
        EXPECT_EQ(slow.FindScannedBlockCopies(0x40), want40) << round;
        EXPECT_EQ(slow.FindScannedBlockCopies(0x44), want44) << round;
        uint64_t off = 0, size = 0;
        EXPECT_FALSE(slow.FindScannedBlock(0x48, off, size)) << round;
        ASSERT_TRUE(slow.FindScannedBlock(0x44, off, size)) << round;
        EXPECT_EQ(off, 0x10200u);
        EXPECT_EQ(size, 200u);
        EXPECT_FALSE(slow.FindScannedBlock(0x4C, off, size)) << round;
    }
    slow.ExamineChunk(file.data() + lateAt, 512, lateAt);
    uint64_t off = 0, size = 0;
    ASSERT_TRUE(slow.FindScannedBlock(0x48, off, size));
    EXPECT_EQ(off, lateAt);
    EXPECT_EQ(slow.FindScannedBlockCopies(0x40), want40);
}

}  // namespace

namespace {

// Everything a scan recorded, in the order found.
struct ScanRecords {
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>> folders, messages;
    std::vector<std::tuple<uint64_t, uint64_t, uint16_t, uint32_t, uint8_t>> blocks;
    uint64_t nameMapData = 0, nameMapSub = 0;
    std::vector<std::wstring> activity;
    bool operator==(const ScanRecords&) const = default;
};

ScanRecords ScanWith(const std::filesystem::path& file, Variant v, unsigned helpers, int stopAfter) {
    store::CFile641 f;
    EXPECT_EQ(f.Open(file), store::CFile641::OpenResult::Ok);
    CVardentPstParseSlow slow;
    slow.SetStore(&f, v == Variant::Ansi, v == Variant::FourK);
    slow.helperLimit = helpers;
    RecordingStatusSink sink;
    slow.status = &sink;
    StopAfter limit{stopAfter};
    if (stopAfter >= 0) slow.stop = StopCheck{&StopAfter::Callback, &limit};
    slow.ScanPages();
    ScanRecords r;
    scan::NodeRecord n;
    for (uint64_t i = 0; i < slow.FolderCount() && slow.FolderRecord(i, n); ++i)
        r.folders.emplace_back(n.nid, n.bidData, n.bidSub, n.parent);
    for (uint64_t i = 0; i < slow.MessageCount() && slow.MessageRecord(i, n); ++i)
        r.messages.emplace_back(n.nid, n.bidData, n.bidSub, n.parent);
    scan::BlockRecord b;
    for (uint64_t i = 0; i < slow.BlockCount() && slow.BlockRecordAt(i, b); ++i)
        r.blocks.emplace_back(b.bid, b.offset, b.size, b.crc, b.proven);
    r.nameMapData = slow.nameMapData;
    r.nameMapSub = slow.nameMapSub;
    r.activity = sink.activity;
    return r;
}

// Large files are examined by helper threads, a batch each; the records
// still come out in file order, the same as one thread alone finds them,
// whole or stopped part way, with the same progress texts.
TEST(PageScan, HelperThreadsFindTheSameRecordsInTheSameOrder) {
    const struct {
        const char* store;
        Variant v;
    } cases[] = {{"enron.pst", Variant::Unicode}, {"pstsdk-sample2-ansi.pst", Variant::Ansi},
                 {"ost4k-calendar.ost", Variant::FourK}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::vector<uint8_t> one = ReadFileBytes(StorePath(c.store));
        std::vector<uint8_t> file;
        while (file.size() < (26u << 20)) file.insert(file.end(), one.begin(), one.end());
        file.resize(file.size() + 0x1234, 0);  // and a remainder past the last whole chunk
        WriteFileBytes(dir / "big.pst", file);
        for (int stopAfter : {-1, 150}) {
            const ScanRecords alone = ScanWith(dir / "big.pst", c.v, 0, stopAfter);
            const ScanRecords together = ScanWith(dir / "big.pst", c.v, CVardentPstParseSlow::kMaxHelpers, stopAfter);
            EXPECT_GT(alone.blocks.size(), 1000u) << c.store;
            EXPECT_FALSE(alone.messages.empty()) << c.store;
            EXPECT_TRUE(alone == together) << c.store << ", stopped after " << stopAfter;
            if (stopAfter >= 0) EXPECT_EQ(alone.activity.size(), 8u) << c.store;  // chunks 0, 20, ..., 140
        }
    }
}

}  // namespace

namespace {

// A block's trailer proves the block by its place. When a later, shorter
// block took over the start of a freed one, the old trailer is left behind
// the new block, still true to its place: such a block, whose extent holds
// another proved trailer, counts only when its CRC holds (an old block left
// whole does; one whose start was taken does not). A block with no trailer
// inside whose bytes were damaged since is still found, as before.
TEST(PageScan, ABlockWhoseStartALaterBlockTookIsProvedByItsCrcAlone) {
    const uint64_t kBase = 0x10000;
    std::vector<uint8_t> file(kBase + 0x2000, 0);
    // A block of `cb` bytes at `start` with a trailer true to its place and
    // a CRC of the bytes it holds now.
    auto put = [&](uint64_t start, uint64_t bid, size_t cb, uint8_t fill) {
        for (size_t i = 0; i < cb; ++i) file[start + i] = static_cast<uint8_t>(fill + i * 13);
        const size_t span = (cb + 16 + 63) / 64 * 64;
        store::layout::WriteBlockTrailer(store::layout::Variant::Unicode, file.data() + start + span,
                                         {static_cast<uint16_t>(cb), store::BlockSignature(start, bid),
                                          store::ComputeCrc(file.data() + start, cb), bid});
    };
    // Freed, then its start taken by a shorter block.
    put(kBase, 0x100, 400, 1);
    put(kBase, 0x104, 100, 2);
    // Left whole, though another block's trailer lies among its bytes (its
    // CRC covers them as they are).
    put(kBase + 0x400, 0x200, 120, 3);
    store::layout::WriteBlockTrailer(store::layout::Variant::Unicode, file.data() + kBase + 0x400 + 320,
                                     {300, store::BlockSignature(kBase + 0x400, 0x10C),
                                      store::ComputeCrc(file.data() + kBase + 0x400, 300), 0x10C});
    // Damaged since, nothing inside it.
    put(kBase + 0x1000, 0x110, 400, 5);
    file[kBase + 0x1000 + 7] ^= 0xFF;

    ScratchDir dir;
    WriteFileBytes(dir / "f.bin", file);
    store::CFile641 f;
    ASSERT_EQ(f.Open(dir / "f.bin"), store::CFile641::OpenResult::Ok);
    CVardentPstParseSlow slow;
    slow.SetStore(&f, false, false);
    slow.ExamineChunk(file.data() + kBase, 0x2000, kBase);
    const struct {
        uint64_t bid;
        bool found;
    } cases[] = {{0x100, false}, {0x104, true}, {0x10C, true}, {0x200, true}, {0x110, true}};
    // The first lookups read the lists, the later ones the sorted index.
    for (int round = 0; round < 3; ++round)
        for (const auto& c : cases) {
            uint64_t off = 0, size = 0;
            EXPECT_EQ(slow.FindScannedBlock(c.bid, off, size), c.found) << std::hex << c.bid << " round " << round;
        }
}

}  // namespace
