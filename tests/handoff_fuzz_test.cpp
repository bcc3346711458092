// The hand-off fuzzer's path in the suite: the inputs it once broke on, and
// a few made by hand, replayed; the real hand-off files of sample items
// going all the way into an MSG file and a PST; and damaged copies of them
// read without a crash, leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/fuzz/handoff_fuzz_run.h"
#include "tests/fuzz/handoff_seeds.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> RegressionInputs() {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(MORVANE_SOURCE_DIR) / "tests" / "fuzz" / "handoff-regressions";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() != ".md") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HandoffFuzz, EverySavedInputRunsToTheEndAndLeavesNothingBehind) {
    const std::vector<fs::path> files = RegressionInputs();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = ReadFileBytes(file);
        const handofffuzz::RunResult r = handofffuzz::RunHandoffBytes(bytes.data(), bytes.size());
        EXPECT_TRUE(r.cleanedUp);
    }
}

std::vector<std::string> SampleSeeds() {
    std::vector<std::string> seeds;
    for (const char* store : {"pstsdk-submessage.pst", "rubymsg-msg-in-msg.pst", "tghanem-nested.pst",
                              "tika-body-types.pst", "rubymsg-attach-inline.pst", "javalibpst-dist-list.pst"})
        for (std::string& s : handofffuzz::SeedsFromStore(StorePath(store), 10)) seeds.push_back(std::move(s));
    return seeds;
}

TEST(HandoffFuzz, SampleItemsGoAllTheWayThrough) {
    const std::vector<std::string> seeds = SampleSeeds();
    ASSERT_GT(seeds.size(), 15u);
    for (size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(i);
        const auto* data = reinterpret_cast<const uint8_t*>(seeds[i].data());
        const handofffuzz::RunResult r = handofffuzz::RunHandoffBytes(data, seeds[i].size());
        EXPECT_TRUE(r.read);
        EXPECT_TRUE(r.msgWritten);
        EXPECT_TRUE(r.pstWritten);
        EXPECT_TRUE(r.cleanedUp);
    }
}

// What the fuzzer does, a few hundred times over and the same every run:
// cuts, flipped bytes and lengths made absurd, in every one of the files.
TEST(HandoffFuzz, DamagedSampleFilesNeverCrash) {
    const std::vector<std::string> seeds = SampleSeeds();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 random(34);
    size_t refused = 0, runs = 0;
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 12; ++round) {
            std::string damaged = seed;
            switch (round % 4) {
                case 0: damaged.resize(random() % damaged.size()); break;
                case 1:
                    for (int k = 0; k < 8; ++k) damaged[random() % damaged.size()] ^= char(1 << (random() % 8));
                    break;
                case 2: {
                    // A length field somewhere made huge.
                    const size_t at = random() % (damaged.size() - 4);
                    for (int k = 0; k < 4; ++k) damaged[at + k] = char(0xFF);
                    break;
                }
                default: {
                    const size_t at = random() % damaged.size();
                    damaged.insert(at, std::string(random() % 64, char(random())));
                    break;
                }
            }
            const auto* data = reinterpret_cast<const uint8_t*>(damaged.data());
            const handofffuzz::RunResult r = handofffuzz::RunHandoffBytes(data, damaged.size());
            EXPECT_TRUE(r.cleanedUp);
            refused += !r.read;
            ++runs;
        }
    }
    // Damage is noticed: some items are refused, not every one taken as it came.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, runs);
}

}  // namespace
