// Property contexts and the message reader on bytes and stores built in the
// test: record kinds, subnode-held values in value files, the skip flag,
// data trees, and damaged contexts that must give empty lists, not crashes.
#include <gtest/gtest.h>

#include <random>

#include "store/message_reader.h"
#include "store/property_context.h"
#include "store/pst_store.h"
#include "store/value_sink.h"
#include "tests/message_store_builder.h"

using namespace testing_support;
using store::PropertyList;

namespace {

// Reads a property context from bytes alone (no subnodes).
PropertyList ReadBytes(const std::vector<uint8_t>& pc, const store::BlockStartList* starts = nullptr) {
    ScratchDir dir;
    store::PstStore st(dir.path() / "work");
    PropertyList l;
    // The empty subnode list leaves nothing that could be written to a value file, so the returned
    // list holds its values in memory and stays usable after the store and its folder have ended
    // with this call. With a null starts, heap ids can reach the first block alone.
    store::ReadPropertyContext(st, pc.data(), pc.size(), l, store::SubnodeList{}, starts, false);
    return l;
}

// Bytes rise by 3 and wrap at 256: Seq(5, 9) is 9, 12, 15, 18, 21. Since 3 and 256 share no
// factor, no byte repeats within 256 positions, so a value copied from a shifted offset shows up
// as a mismatch.
std::vector<uint8_t> Seq(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 3 * i);
    return v;
}

// Offsets within a heap built by PcBuilder: the page map's place.
uint16_t IbHnpm(const std::vector<uint8_t>& heap) { return Le16At(heap, 0); }

}  // namespace

TEST(PropertyContext, RecordKindsKeepTheirOrderAndBytes) {
    const auto guid = Seq(16, 1), bin = Seq(5, 9), multi = Seq(20, 4);
    PcBuilder pc;
    pc.Fixed(0x0E08, 0x0003, 0x12345678)
        .Fixed(0x0E1B, 0x000B, 0x00000001)
        .Fixed(0x0017, 0x0002, 0x0000FFFE)
        .Fixed(0x3FDE, 0x0004, 0x3F800000)
        .Fixed(0x0E79, 0x000A, 0x80004005)
        .Fixed(0x0001, 0x0001, 0xAABBCCDD)
        .Heap(0x0E06, 0x0040, {1, 2, 3, 4, 5, 6, 7, 8})
        .Heap(0x0E09, 0x0014, {8, 7, 6, 5, 4, 3, 2, 1})
        .Heap(0x0E0A, 0x0005, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F})
        .Heap(0x3006, 0x0048, guid)
        .String(0x0037, L"Subject")
        .String8(0x0C1A, "Sender")
        .Heap(0x0FFF, 0x0102, bin)
        .Heap(0x8054, 0x1102, multi)
        .RawValue(0x1035, 0x001F, 0)  // an empty heap reference: no record
        .Fixed(0x0E08, 0x0003, 0x99);  // a twin of the first record, kept behind it
    const PropertyList l = ReadBytes(pc.Build());

    // Sixteen properties went in and fifteen records are expected, because the empty heap
    // reference at 0x1035 gives none. The types 0x000B and 0x0002 are narrower than four bytes but
    // still come back as the whole four-byte slot, so 0xFFFE is expected as FE FF 00 00.
    struct Want {
        uint16_t id, type;
        std::vector<uint8_t> bytes;
    } want[] = {
        {0x0E08, 0x0003, {0x78, 0x56, 0x34, 0x12}},
        {0x0E1B, 0x000B, {1, 0, 0, 0}},
        {0x0017, 0x0002, {0xFE, 0xFF, 0, 0}},
        {0x3FDE, 0x0004, {0, 0, 0x80, 0x3F}},
        {0x0E79, 0x000A, {0x05, 0x40, 0, 0x80}},
        {0x0001, 0x0001, {0xDD, 0xCC, 0xBB, 0xAA}},
        {0x0E06, 0x0040, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0x0E09, 0x0014, {8, 7, 6, 5, 4, 3, 2, 1}},
        {0x0E0A, 0x0005, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {0x3006, 0x0048, guid},
        {0x0037, 0x001F, Utf16Bytes(L"Subject")},
        {0x0C1A, 0x001E, AsciiBytes("Sender")},
        {0x0FFF, 0x0102, bin},
        {0x8054, 0x1102, multi},
        {0x0E08, 0x0003, {0x99, 0, 0, 0}},
    };
    // This must stop the test on a mismatch, since the loop below indexes the records by the size
    // of the expected table.
    ASSERT_EQ(l.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const auto& r = l.records()[i];
        EXPECT_EQ(r.id, want[i].id);
        EXPECT_EQ(r.type, want[i].type);
        // Two zero bytes follow an in-memory value in data and are not counted in length, so the
        // comparison takes the first length bytes and not the whole vector.
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + r.length), want[i].bytes);
        EXPECT_TRUE(r.valueFile.empty());
    }
    // Two records share this id and the getter takes the first, so 0x12345678 is expected and not
    // 0x99.
    EXPECT_EQ(l.GetInt32(0x0E08), 0x12345678u);
    EXPECT_EQ(l.GetString(0x0037), L"Subject");
    EXPECT_EQ(l.GetString(0x0C1A), L"Sender");
}

TEST(PropertyContext, BadHeapIdsLoseOnlyTheirOwnRecord) {
    PcBuilder pc;
    // Of the six properties, four have a heap id that leads to no bytes. The good strings stand
    // first and last, which shows that a bad record neither ends the loop over the records nor
    // disturbs the ones already read.
    pc.String(0x0037, L"kept")
        .RawValue(0x0C1A, 0x001F, Hid(0, 40))   // allocation index past the page map
        .RawValue(0x0E04, 0x001F, 0x00000001)   // allocation index 0
        .RawValue(0x0E03, 0x001F, Hid(3, 1))    // a later block, but no block list
        .Heap(0x0E02, 0x001F, {})                // an empty allocation
        .String(0x3001, L"also kept");
    const PropertyList l = ReadBytes(pc.Build());
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l.GetString(0x0037), L"kept");
    EXPECT_EQ(l.GetString(0x3001), L"also kept");
}

TEST(PropertyContext, ValueEndingPastTheDataIsDropped) {
    PcBuilder pc;
    pc.String(0x0037, L"first").String(0x3001, L"second");
    auto heap = pc.Build();
    // Allocation 4 (the second string) ends past the block: its end offset
    // is rgibAlloc[4].
    const size_t ib = IbHnpm(heap);
    // The page map opens with two 16-bit fields, so its offset table starts at ib + 4 with two
    // bytes per entry. Allocation n runs from entry n - 1 to entry n; changing entry 4 therefore
    // stretches the second string and leaves the first, allocation 3, as it was.
    Put16(heap, ib + 4 + 2 * 4, heap.size() + 200);
    const PropertyList l = ReadBytes(heap);
    EXPECT_EQ(l.GetString(0x0037), L"first");
    EXPECT_EQ(l.FindProperty(0x3001), nullptr);
}

TEST(PropertyContext, WhatIsNotAPropertyContextGivesAnEmptyList) {
    PcBuilder pc;
    pc.Fixed(0x0E08, 0x0003, 7).String(0x0037, L"subject");
    const auto good = pc.Build();
    // The undamaged heap must give both records first. Otherwise an empty list further down would
    // prove nothing about the damage.
    ASSERT_EQ(ReadBytes(good).size(), 2u);
    const size_t ib = IbHnpm(good);
    // Entry 0 of the offset table is where allocation 1 starts, and that allocation holds the BTH
    // header. The damages below address its fields from here: type at 0, key size at 1, entry size
    // at 2, root heap id at 4.
    const size_t bth = Le16At(good, ib + 4);  // allocation 1
    // Each case overwrites a few bytes at one place in a fresh copy of the good heap. The roots
    // are little-endian heap ids with the index above the low five bits and the block in the upper
    // half: E0 3F 00 00 is index 511 in block 0, while 40 00 01 00 is index 2 in block 1. A count
    // of one allocation leaves the BTH header in reach but not its records.
    struct Damage {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"table context signature", 3, {0x7C}},
        {"no heap signature", 2, {0xEB}},
        {"foreign BTH type", bth, {0xB6}},
        {"key size 4", bth + 1, {4}},
        {"entry size 8", bth + 2, {8}},
        {"root past the page map", bth + 4, {0xE0, 0x3F, 0, 0}},
        {"root in a later block", bth + 4, {0x40, 0, 1, 0}},
        {"page map past the end", 0, {0xF0, 0xFF}},
        {"huge allocation count", ib, {0xFF, 0x7F}},
        {"one allocation only", ib, {1, 0}},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        auto heap = good;
        for (size_t i = 0; i < d.bytes.size(); ++i) heap[d.at + i] = d.bytes[i];
        EXPECT_TRUE(ReadBytes(heap).empty());
    }
    EXPECT_TRUE(ReadBytes({}).empty());
}

TEST(PropertyContext, EveryCutAndRandomDamageStaysInsideTheData) {
    PcBuilder pc;
    pc.Fixed(0x0E08, 0x0003, 7)
        .String(0x0037, L"A subject of some length")
        .Heap(0x0FFF, 0x0102, Seq(40, 2))
        .Heap(0x8054, 0x1102, Seq(64, 5))
        .String8(0x0C1A, "sender");
    const auto good = pc.Build();
    // Cuts run from no bytes up to one byte short of the full heap. Each is copied to a vector of
    // its own, so a read past the cut leaves that vector's data instead of landing quietly in the
    // rest of the good heap.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        const PropertyList l = ReadBytes(cut);
        for (const auto& r : l) EXPECT_LE(r.length, n);
    }
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        auto heap = good;
        // One to six overwrites per round. They may hit the same byte twice or write the value
        // already there, so the check is a bound on lengths and not a demand that the list be
        // empty.
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int f = 0; f < flips; ++f) heap[rng() % heap.size()] = static_cast<uint8_t>(rng());
        const PropertyList l = ReadBytes(heap);
        for (const auto& r : l) EXPECT_LE(r.length, heap.size());
    }
}

namespace {

// The low five bits of a node id give its type: 0x200024 & 0x1F is 4, a message, and 0x8082 & 0x1F
// is 2, a folder.
constexpr uint64_t kMessageNid = 0x200024;
constexpr uint64_t kFolderNid = 0x8082;

// A message whose body, transport headers and attachment data are held in
// subnodes; two more subnode references lead nowhere.
MessageStoreBuilder MessageWithSubnodeValues(const std::wstring& body) {
    MessageStoreBuilder b;
    PcBuilder pc;
    // A value reference whose low five bits are not zero names a subnode, while a heap id has
    // zeros there. The five references below end in 0x1F, for example 0x809F & 0x1F, so they are
    // looked up among the subnodes and not in the heap.
    pc.String(0x001A, L"IPM.Note")
        .String(0x0037, L"\x01\x01" L"Hello")
        .RawValue(0x007D, 0x001F, 0x80DF)
        .RawValue(0x1000, 0x001F, 0x809F)
        .RawValue(0x1009, 0x0102, 0x811F)   // not among the subnodes
        .RawValue(0x1013, 0x0102, 0x813F)   // listed, but its block is missing
        .RawValue(0x3701, 0x0102, 0x80BF);
    b.AddPcNode(kMessageNid, kFolderNid, pc.Build(),
                {{0x809F, Utf16Bytes(body), {}},
                 {0x80DF, Utf16Bytes(L"Received: by test\r\n"), {}},
                 {0x80BF, AsciiBytes("attachment bytes"), {}},
                 {0x813F, {}, {}, true}});
    return b;
}

store::MessageRecord ReadMessageNode(store::PstStore& st, uint64_t nid) {
    // The nid must be one that the builder added. The returned record owns its value files, so it
    // has to be destroyed before the folder they lie in.
    uint64_t data = 0, sub = 0;
    st.FindNode(nid, data, sub);
    return store::ReadMessage(st, data, sub);
}

}  // namespace

TEST(MessageReader, SubnodeValuesGoToValueFilesThatTheListDeletes) {
    auto b = MessageWithSubnodeValues(L"The body of the message");
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    store::MessageRecord m = ReadMessageNode(s.st, kMessageNid);
    // The subnode with the missing block is counted too: the list mirrors what the subnode block
    // names, not what can be read.
    EXPECT_EQ(m.subnodes.size(), 4u);

    const auto* body = m.props.FindProperty(0x1000);
    ASSERT_NE(body, nullptr);
    // A length of 0 beside a value file does not mean an empty value; the bytes are in the file,
    // and GetString below fetches them from there.
    EXPECT_EQ(body->length, 0u);
    ASSERT_FALSE(body->valueFile.empty());
    EXPECT_EQ(body->valueFile.parent_path(), s.dir.path() / "work");
    EXPECT_EQ(body->valueFile.extension(), ".Bin");
    EXPECT_EQ(m.props.GetString(0x1000), L"The body of the message");
    EXPECT_EQ(m.props.GetString(0x007D), L"Received: by test\r\n");
    EXPECT_EQ(m.props.GetString(0x0037, true), L"Hello");

    // The attachment data stays where it is; the record names its subnode.
    const auto* att = m.props.FindProperty(0x3701);
    ASSERT_NE(att, nullptr);
    // The four bytes are the subnode id itself. GetInt64 falls back to a 32-bit value for them,
    // which gives 0x80BF.
    EXPECT_EQ(att->length, 4u);
    EXPECT_TRUE(att->subnodeReference);
    EXPECT_EQ(m.props.GetInt64(0x3701), 0x80BFu);

    // Subnodes that give nothing leave neither a record nor a file.
    EXPECT_EQ(m.props.FindProperty(0x1009), nullptr);
    EXPECT_EQ(m.props.FindProperty(0x1013), nullptr);
    // The two files are the body and the transport headers. The attachment is left in its subnode,
    // and the two dead references write nothing.
    EXPECT_EQ(s.FilesInWorkFolder(), 2u);

    // The path is copied because destroying the list removes its records, after which body points
    // at nothing.
    const auto bodyFile = body->valueFile;
    store::DestroyPropertyList(m.props);
    EXPECT_FALSE(std::filesystem::exists(bodyFile));
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
}

TEST(MessageReader, CompressedSubnodeBlockIsRead) {
    MessageStoreBuilder c;
    c.compressSubnodeBlocks = true;
    c.AddPcNode(kMessageNid, kFolderNid, PcBuilder().RawValue(0x1000, 0x001F, 0x809F).Build(),
                {{0x809F, Utf16Bytes(L"body behind a compressed subnode block"), {}}});
    OpenedStore s(c);
    ASSERT_TRUE(s.ok);
    store::MessageRecord m = ReadMessageNode(s.st, kMessageNid);
    // The count shows that the subnode block itself was unpacked, apart from whether the body
    // could then be decoded.
    EXPECT_EQ(m.subnodes.size(), 1u);
    EXPECT_EQ(m.props.GetString(0x1000), L"body behind a compressed subnode block");
}

TEST(MessageReader, SkipFlagKeepsOnlyTheTransportHeadersFromSubnodes) {
    auto b = MessageWithSubnodeValues(L"body");
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    uint64_t data = 0, sub = 0;
    s.st.FindNode(kMessageNid, data, sub);
    // The location is found once so that both passes read the same node and differ in the flag
    // alone.
    store::NodeLocation loc;
    ASSERT_TRUE(store::LocateNode(s.st, data, sub, loc));

    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        // The record is local to the pass, so its value files are deleted before the next one
        // starts. The count of 0 after the loop relies on that.
        store::MessageRecord m = store::ReadNodeAt(s.st, loc, skip);
        EXPECT_EQ(m.props.GetString(0x001A), L"IPM.Note");
        EXPECT_EQ(m.props.GetString(0x007D), L"Received: by test\r\n");
        EXPECT_EQ(m.props.FindProperty(0x1000) != nullptr, !skip);
        // The attachment reference goes away with the flag as well, although it never writes a
        // value file.
        EXPECT_EQ(m.props.FindProperty(0x3701) != nullptr, !skip);
    }
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
}

TEST(MessageReader, ValueFilesOfOneMessageLiveUntilItsListIsDestroyed) {
    auto b = MessageWithSubnodeValues(L"body A");
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    store::MessageRecord a = ReadMessageNode(s.st, kMessageNid);
    {
        store::MessageRecord again = ReadMessageNode(s.st, kMessageNid);
        // Two files for each of the two reads. The names must differ, or the end of the inner
        // record would delete the body that the outer one still needs.
        EXPECT_EQ(s.FilesInWorkFolder(), 4u);
        EXPECT_NE(again.props.FindProperty(0x1000)->valueFile, a.props.FindProperty(0x1000)->valueFile);
    }
    EXPECT_EQ(s.FilesInWorkFolder(), 2u);
    EXPECT_EQ(a.props.GetString(0x1000), L"body A");
    // The outer record still names its two files here, so its own destruction at the end of the
    // test meets files that are already gone.
    s.st.ClearWorkFolder();
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(s.dir.path() / "work"));
}

TEST(MessageReader, HeapIdsInTheSecondBlockOfADataTreeResolve) {
    MessageStoreBuilder b;
    // Block 0: the property context, whose subject lives in block 1.
    PcBuilder pc;
    // Allocation indexes start again at 1 in each block, so Hid(1, 1) is the first value of the
    // second block and not the BTH header of the first.
    pc.String(0x001A, L"IPM.Note").RawValue(0x0037, 0x001F, Hid(1, 1)).RawValue(0x0C1A, 0x001F, Hid(1, 2));
    const auto first = pc.Build();
    const auto second = HeapBlock(0xBC, {Utf16Bytes(L"Subject in block two"), Utf16Bytes(L"Sender two")}, false);
    const uint64_t tree = b.AddDataTree({first, second});
    b.AddNode(kMessageNid, tree, 0, kFolderNid);
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);

    store::MessageRecord m = ReadMessageNode(s.st, kMessageNid);
    ASSERT_EQ(m.blockStarts.start.size(), 2u);
    EXPECT_EQ(m.props.GetString(0x001A), L"IPM.Note");
    EXPECT_EQ(m.props.GetString(0x0037), L"Subject in block two");
    EXPECT_EQ(m.props.GetString(0x0C1A), L"Sender two");

    // Without the block list the later block cannot be reached.
    std::vector<uint8_t> joined(first);
    joined.insert(joined.end(), second.begin(), second.end());
    // The bytes of the second block are present in the joined data, but without starts the reader
    // does not know where that block begins, and its heap ids resolve to nothing.
    const PropertyList l = ReadBytes(joined);
    EXPECT_EQ(l.GetString(0x001A), L"IPM.Note");
    EXPECT_EQ(l.FindProperty(0x0037), nullptr);
}

TEST(MessageReader, NodesThatCannotBeReadGiveEmptyRecords) {
    auto b = MessageWithSubnodeValues(L"body");
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    uint64_t data = 0, sub = 0;
    s.st.FindNode(kMessageNid, data, sub);
    store::NodeLocation loc;
    ASSERT_TRUE(store::LocateNode(s.st, data, sub, loc));

    // Block data may take 65536 bytes, so 65537 is the first size refused. An offset of 2^64 - 9
    // plus a size of 9 or more wraps round to a small number, so a plain comparison of the sum
    // with the file size would let it through.
    struct Case {
        const char* what;
        uint64_t offset, size;
    } cases[] = {
        {"over a block's size", loc.offset, 65537},
        {"past the end of the file", s.st.FileSize(), loc.size},
        {"far past the end", ~uint64_t{0} - 8, loc.size},
        {"nothing read", loc.offset, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store::NodeLocation bad = loc;
        bad.offset = c.offset;
        bad.size = c.size;
        EXPECT_TRUE(store::ReadNodeAt(s.st, bad, false).props.empty());
        EXPECT_FALSE(store::ReadFolderProperties(s.st, bad).hasName);
    }
    EXPECT_TRUE(store::ReadMessage(s.st, 0x7777C, 0).props.empty());  // no such block
    // A read that fails must leave no value file behind.
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
}

TEST(MessageReader, FolderPropertiesNeedADisplayName) {
    MessageStoreBuilder b;
    b.AddPcNode(0x8082, 0x8022,
                PcBuilder().String(0x3001, L"Posta in arrivo").Fixed(0x3602, 0x0003, 17).String(0x3613, L"IPF.Note").Build());
    // This folder has a count of 3 and a class but no name. The expected results are 0 and an
    // empty class: without a name the other properties are not reported either.
    b.AddPcNode(0x80A2, 0x8022, PcBuilder().Fixed(0x3602, 0x0003, 3).String(0x3613, L"IPF.Task").Build());
    b.AddPcNode(0x80C2, 0x8022, PcBuilder().String(0x3001, L"Bare").Build());
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    struct Case {
        uint64_t nid;
        bool hasName;
        std::wstring name;
        uint32_t count;
        std::wstring cls;
    } cases[] = {
        {0x8082, true, L"Posta in arrivo", 17, L"IPF.Note"},
        {0x80A2, false, L"", 0, L""},
        {0x80C2, true, L"Bare", 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nid);
        uint64_t data = 0, sub = 0;
        s.st.FindNode(c.nid, data, sub);
        store::NodeLocation loc;
        ASSERT_TRUE(store::LocateNode(s.st, data, sub, loc));
        const store::FolderProperties f = store::ReadFolderProperties(s.st, loc);
        EXPECT_EQ(f.hasName, c.hasName);
        EXPECT_EQ(f.displayName, c.name);
        EXPECT_EQ(f.contentCount, c.count);
        EXPECT_EQ(f.containerClass, c.cls);
    }
}

TEST(MessageReader, EightBitStringsUseTheCodePage) {
    MessageStoreBuilder b;
    // The default code page is windows-1252, where E9 is U+00E9 and 80 is U+20AC. The subject
    // starts with the marker 01 and the known length 05, so both bytes are stripped before the
    // text.
    b.AddPcNode(kMessageNid, kFolderNid,
                PcBuilder().String8(0x0037, "\x01\x05" "Re: caf\xe9 \x80 5").String8(0x0C1A, "J\xf6rn").Build());
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    store::MessageRecord m = ReadMessageNode(s.st, kMessageNid);
    EXPECT_EQ(m.props.GetString(0x0037, true), L"Re: caf\xe9 \x20ac 5");
    EXPECT_EQ(m.props.GetString(0x0C1A), L"J\xf6rn");
}

TEST(ValueSink, LimitedFileSinkRefusesPastItsLimit) {
    ScratchDir dir;
    const auto p = dir / "v.Bin";
    {
        // The inner scope ends the sink before the file is read back.
        store::LimitedFileSink sink(p, 10);
        ASSERT_TRUE(sink.ok());
        const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_TRUE(sink.Append(six, 6));
        // Six bytes are held and six more would make 12, over the limit of 10. The whole piece is
        // refused, not just the part that does not fit, so the size stays 6.
        EXPECT_FALSE(sink.Append(six, 6));
        EXPECT_TRUE(sink.overflowed());
        EXPECT_FALSE(sink.Append(six, 1));  // once refused, always refused
        EXPECT_EQ(sink.Size(), 6u);
    }
    EXPECT_EQ(ReadFileBytes(p).size(), 6u);
}
