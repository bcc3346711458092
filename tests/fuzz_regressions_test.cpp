// Inputs the store fuzzer once crashed, hung or leaked on, replayed through
// the same path the fuzzer drives, so the normal and sanitizer builds keep
// checking them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "test_support.h"
#include "tests/fuzz/store_fuzz_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::StorePath;

std::vector<fs::path> RegressionInputs() {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(MORVANE_SOURCE_DIR) / "tests" / "fuzz" / "regressions";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() != ".md") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EverySavedInputRunsToTheEndAndLeavesNothingBehind) {
    const std::vector<fs::path> files = RegressionInputs();
    if (files.empty()) GTEST_SKIP() << "no fuzzer findings saved in tests/fuzz/regressions";
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = ReadFileBytes(file);
        const fuzzrun::RunResult r = fuzzrun::RunStoreBytes(bytes.data(), bytes.size());
        EXPECT_TRUE(r.cleanedUp);
        // The budget bounds a run; reaching it is fine, running past it is not.
        EXPECT_LE(r.stopChecks, fuzzrun::kDefaultStopBudget + 1000);
    }
}

// The seeds of the fuzzer must get all the way through within the budget,
// or the fuzzer would never reach the listing and the save.
struct SeedCase {
    const char* store;
    bool expectItems;
};

class FuzzSeeds : public ::testing::TestWithParam<SeedCase> {};

TEST_P(FuzzSeeds, SmallStoreIsScannedListedAndSavedWithinTheBudget) {
    const SeedCase c = GetParam();
    const std::vector<uint8_t> bytes = ReadFileBytes(StorePath(c.store));
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), fuzzrun::kMaxInputBytes);
    const fuzzrun::RunResult r = fuzzrun::RunStoreBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(r.opened);
    EXPECT_GT(r.folders, 0u);
    EXPECT_LT(r.stopChecks, fuzzrun::kDefaultStopBudget);
    if (c.expectItems) {
        EXPECT_GT(r.rows, 0u);
        EXPECT_GT(r.saved, 0u);
    }
    EXPECT_TRUE(r.cleanedUp);
}

INSTANTIATE_TEST_SUITE_P(SmallStores, FuzzSeeds,
                         ::testing::Values(SeedCase{"gopst-32bit-ansi.pst", true},
                                           SeedCase{"pstsdk-sample1-unicode.pst", true},
                                           SeedCase{"pstsdk-empty-unicode.pst", false},
                                           SeedCase{"javalibpst-dist-list.pst", true},
                                           SeedCase{"gopst-support.pst", true}));

}  // namespace
