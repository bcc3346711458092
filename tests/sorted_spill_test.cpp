// Records kept sorted through a scratch file: what comes back is what
// went in, in order, however many runs it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/pst/sorted_spill.h"

namespace {

struct Entry {
    uint64_t key;
    uint32_t added;  // the order it was added in
};
struct ByKey {
    bool operator()(const Entry& a, const Entry& b) const { return a.key < b.key; }
};

TEST(SortedSpill, RecordsComeBackSortedWhateverTheRuns) {
    struct Case {
        size_t records, runRecords, readRecords;
        uint64_t keys;  // keys drawn below this: small values repeat
    };
    const Case cases[] = {
        {0, 4, 2, 100},      {1, 4, 2, 100},      {4, 4, 2, 100},  // one full run, written out
        {5, 4, 2, 100},      {1000, 7, 3, 50},    {1000, 1000, 1, 1u << 30},
        {5000, 64, 512, 1u << 30}, {5000, 1 << 15, 512, 1u << 30},  // all in memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " by " + std::to_string(c.runRecords));
        std::mt19937_64 random(c.records * 31 + c.runRecords);
        std::vector<Entry> added;
        engine::pst::SortedSpill<Entry, ByKey> spill(c.runRecords, c.readRecords);
        for (uint32_t i = 0; i < c.records; ++i) {
            added.push_back({random() % c.keys, i});
            ASSERT_TRUE(spill.Add(added.back()));
        }
        EXPECT_EQ(spill.size(), c.records);
        std::stable_sort(added.begin(), added.end(), ByKey());
        std::vector<Entry> back;
        ASSERT_TRUE(spill.ForEachSorted([&](const Entry& e) { back.push_back(e); }));
        ASSERT_EQ(back.size(), added.size());
        for (size_t i = 0; i < back.size(); ++i) {
            // Equal keys keep the order they were added in.
            ASSERT_EQ(back[i].key, added[i].key) << i;
            ASSERT_EQ(back[i].added, added[i].added) << i;
        }
    }
}

// Block ids come in rising: the runs merge back into the same sequence.
TEST(SortedSpill, RecordsAddedInOrderStayInOrder) {
    engine::pst::SortedSpill<Entry, ByKey> spill(100, 7);
    for (uint32_t i = 0; i < 1234; ++i) ASSERT_TRUE(spill.Add({uint64_t{i} * 4 + 4, i}));
    uint32_t next = 0;
    ASSERT_TRUE(spill.ForEachSorted([&](const Entry& e) { EXPECT_EQ(e.added, next++); }));
    EXPECT_EQ(next, 1234u);
}

}  // namespace
