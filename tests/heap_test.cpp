// Heap-on-node and property-context records: the checks that turn away
// short or foreign data, and HID resolution.
#include <gtest/gtest.h>

#include "store/heap.h"
#include "tests/store_builder.h"

using namespace testing_support;

namespace {

// The six-byte allocation is appended after the two from PcAllocs, and allocation numbers start at
// 1, so Hid(0, 3) in the tests below names the bytes 1 to 6.
std::vector<uint8_t> Pc(const std::vector<PcProp>& props) {
    auto allocs = PcAllocs(props);
    allocs.push_back({1, 2, 3, 4, 5, 6});
    return HeapBlock(0xBC, allocs);
}

TEST(OpenHeap, RejectsShortAndForeignData) {
    const auto good = Pc({{0x3001, 0x1F, Hid(0, 3)}});
    ASSERT_TRUE(store::OpenHeap(good.data(), good.size()).valid);

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    // Fifteen bytes keep the twelve-byte heap header whole, but the page map it points to is cut
    // away.
    cases.push_back({"fifteen bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15)});
    auto sig = good;
    sig[2] = 0xEB;
    cases.push_back({"not a heap signature", sig});
    auto farMap = good;
    Put16(farMap, 0, good.size() - 2);  // page map runs past the data
    cases.push_back({"page map past the end", farMap});
    auto manyAllocs = good;
    // The block's first two bytes give the offset of the page map, which itself starts with the
    // allocation count. At two bytes an entry, 5000 allocations need about 10,000 bytes, far more
    // than this block has.
    Put16(manyAllocs, Le16At(good, 0), 5000);
    cases.push_back({"allocation count past the end", manyAllocs});
    for (const auto& c : cases) EXPECT_FALSE(store::OpenHeap(c.data.data(), c.data.size()).valid) << c.name;
    EXPECT_FALSE(store::OpenHeap(nullptr, 100).valid);
}

TEST(ReadPcRecords, ReadsTheRecordsOfAPropertyContext) {
    const auto pc = Pc({{0x3001, 0x1F, Hid(0, 3)}, {0x3602, 0x03, 7}});
    const auto recs = store::ReadPcRecords(pc.data(), pc.size());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].id, 0x3001);
    EXPECT_EQ(recs[0].type, 0x1F);
    // The HID comes back as stored; following it is left to ResolveHid.
    EXPECT_EQ(recs[0].value, Hid(0, 3));
    EXPECT_EQ(recs[1].id, 0x3602);
    EXPECT_EQ(recs[1].value, 7u);
}

TEST(ReadPcRecords, TurnsAwayWhatIsNotAPropertyContext) {
    const auto pc = Pc({{0x3001, 0x1F, Hid(0, 3)}});
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    auto tc = pc;
    tc[3] = 0x7C;  // a table context
    cases.push_back({"table context", tc});
    auto notBth = pc;
    // Allocations begin right after the twelve-byte heap header, so byte 12 is the first byte of
    // the BTH header and byte 13, changed in the next case, is its key size.
    notBth[12] = 0xB6;
    cases.push_back({"first allocation is no BTH header", notBth});
    auto keySize = pc;
    keySize[13] = 4;
    cases.push_back({"key size 4", keySize});
    cases.push_back({"one allocation only", HeapBlock(0xBC, {PcAllocs({})[0]})});
    auto badRoot = pc;
    Put32(badRoot, 12 + 4, 0);  // hidRoot 0
    cases.push_back({"root HID 0", badRoot});
    auto cut = pc;
    // Twenty bytes end just after the eight-byte BTH header (12 + 8), so the records and the page
    // map are gone.
    cut.resize(20);
    cases.push_back({"cut short", cut});
    for (const auto& c : cases) EXPECT_TRUE(store::ReadPcRecords(c.data.data(), c.data.size()).empty()) << c.name;
}

TEST(ReadPcRecords, FirstAllocationIsTheHeaderWhateverTheUserRootSays) {
    auto pc = Pc({{0x3001, 0x1F, Hid(0, 3)}});
    // A reader that followed this field would land on the six data bytes, not on a BTH header, and
    // would find no record.
    Put32(pc, 4, Hid(0, 3));  // hidUserRoot names another allocation
    EXPECT_EQ(store::ReadPcRecords(pc.data(), pc.size()).size(), 1u);
}

TEST(ResolveHid, RangesAndFailures) {
    const auto pc = Pc({{0x3001, 0x1F, Hid(0, 3)}});
    const auto heap = store::OpenHeap(pc.data(), pc.size());
    ASSERT_TRUE(heap.valid);
    size_t a = 1, e = 1;
    ASSERT_TRUE(store::ResolveHid(pc.data(), pc.size(), heap.ibHnpm, Hid(0, 3), nullptr, a, e));
    EXPECT_EQ(e - a, 6u);
    EXPECT_EQ(pc[a], 1);
    EXPECT_FALSE(store::ResolveHid(pc.data(), pc.size(), heap.ibHnpm, 0, nullptr, a, e));
    // This HID has index 0, while allocation numbers begin at 1, and it names block 3 with no
    // block list passed.
    EXPECT_FALSE(store::ResolveHid(pc.data(), pc.size(), heap.ibHnpm, Hid(3, 0), nullptr, a, e));
    // An allocation index past the page map gives no data, not a failure.
    ASSERT_TRUE(store::ResolveHid(pc.data(), pc.size(), heap.ibHnpm, Hid(0, 200), nullptr, a, e));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(e, 0u);
    // Offsets in the page map that point past the data fail.
    auto bad = pc;
    // Allocation n runs from entry n - 1 to entry n of the offsets that start four bytes into the
    // page map, so entry 3 is the end of allocation 3.
    Put16(bad, heap.ibHnpm + 4 + 2 * 3, 0xF000);
    EXPECT_FALSE(store::ResolveHid(bad.data(), bad.size(), heap.ibHnpm, Hid(0, 3), nullptr, a, e));
    // Start not below end fails.
    auto backwards = pc;
    // Entry 2 is the start of allocation 3, here set two bytes above its end.
    Put16(backwards, heap.ibHnpm + 4 + 2 * 2, Le16At(pc, heap.ibHnpm + 4 + 2 * 3) + 2);
    EXPECT_FALSE(store::ResolveHid(backwards.data(), backwards.size(), heap.ibHnpm, Hid(0, 3), nullptr, a, e));
}

TEST(ResolveHid, BlockIndexWithoutThatBlockGivesNoData) {
    const auto pc = Pc({{0x3001, 0x1F, Hid(0, 3)}});
    const auto heap = store::OpenHeap(pc.data(), pc.size());
    store::BlockStartList starts;
    starts.Append(0, static_cast<uint32_t>(pc.size()));
    // Both start at 1 so that the zeros below show the call wrote them.
    size_t a = 1, e = 1;
    ASSERT_TRUE(store::ResolveHid(pc.data(), pc.size(), heap.ibHnpm, Hid(1, 1), &starts, a, e));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(e, 0u);
}

}  // namespace
