// The processors a process may use: its affinity mask and its control
// group's quota; and the threads a save starts from them.
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/item_workers.h"
#include "export/item_writer.h"
#include "export/save_driver.h"
#include "platform/cores.h"
#include "scan/scan_job.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// This thread (and every thread it starts) held to the first `count`
// processors it may use now; the mask it had comes back at the end.
class PinnedToCores {
public:
    explicit PinnedToCores(int count) {
        CPU_ZERO(&old_);
        ok_ = sched_getaffinity(0, sizeof old_, &old_) == 0;
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        ok_ = ok_ && taken == count && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~PinnedToCores() { sched_setaffinity(0, sizeof old_, &old_); }
    bool ok() const { return ok_; }

private:
    cpu_set_t old_;
    bool ok_ = false;
};

size_t ThreadsNow() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
    return n;
}

TEST(Cores, QuotasOfBothControlGroupVersions) {
    struct Case {
        std::string text;
        std::optional<unsigned> cores;
    };
    const Case v2[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},
        {"50000 100000", 1u},           {"100000 100000", 1u},   {"0 100000", std::nullopt},
        {"100000 0", std::nullopt},     {"", std::nullopt},      {"-1 100000", std::nullopt},
        {"12x 100000", std::nullopt},   {"1500000 100000", 15u},
    };
    for (const Case& c : v2) EXPECT_EQ(platform::CoresFromCpuMax(c.text), c.cores) << c.text;
    EXPECT_EQ(platform::CoresFromCfsQuota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(platform::CoresFromCfsQuota("250000\n", "100000\n"), 3u);
    EXPECT_EQ(platform::CoresFromCfsQuota("100000", ""), std::nullopt);
}

TEST(Cores, UsableCoresFollowTheAffinityMask) {
    const unsigned all = platform::UsableCores();
    ASSERT_GE(all, 1u);
    {
        PinnedToCores one(1);
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(platform::UsableCores(), 1u);
    }
    if (all >= 2) {
        PinnedToCores two(2);
        ASSERT_TRUE(two.ok());
        EXPECT_EQ(platform::UsableCores(), 2u);
    }
    EXPECT_EQ(platform::UsableCores(), all);
}

TEST(Cores, HelpersFromTheCoresAndTheItems) {
    struct Case {
        unsigned cores;
        uint64_t items;
        unsigned helpers;
    };
    const Case cases[] = {
        {1, 1000000, 0}, {2, 1000000, 0},  // the save's thread and the writer's take both
        {3, 1000000, 0},                   // one helper would only add hand-overs
        {4, 1000000, 2}, {10, 1000000, 8}, {15, 1000000, 8}, {64, 1000000, 8},
        {15, 71, 0},     {15, 999, 0},     {15, 1000, 2},     {15, 2600, 5},  // a few hundred items: none
        {15, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_::ItemWorkers::HelperCount(c.cores, c.items), c.helpers) << c.cores << " " << c.items;
}

// Counts the threads of the process at every item.
class ThreadCountingWriter final : public export_::IItemWriter {
public:
    bool BuildsInMemory() const override { return true; }
    bool TakesItemsBuiltAside() const override { return true; }
    bool BuildsForMailClient() const override { return true; }
    bool Begin(export_::SaveSession& session) override {
        cores = session.cores;
        return true;
    }
    bool BeginFolder(const export_::SaveFolder&) override { return true; }
    void Write(const export_::PreparedItem&) override {
        ++items;
        mostThreads = std::max(mostThreads, ThreadsNow());
    }
    void EndFolder() override {}
    void End() override {}
    unsigned cores = 0;
    size_t items = 0, mostThreads = 0;
};

// A save held to one processor prepares every item on its own thread, as
// many items as it may have; given more processors, helpers come in.
TEST(Cores, ASaveHeldToOneCoreStartsNoHelper) {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    class NoPrompt final : public IUserPrompt {
    public:
        void ShowMessage(const std::wstring&) override {}
        bool AskYesNo(const std::wstring&) override { return false; }
    } prompt;
    scan::ScanJob job{tree, status, prompt};
    ASSERT_TRUE(job.RunScan(StorePath("enron.pst"), false));
    for (scan::TreeItem t : job.parser()->folderTable.treeItem)
        if (t != scan::kTreeRoot) tree.SetCheck(t, true);
    export_::SaveOptions options;
    options.format = export_::OutputFormat::Eml;
    ScratchDir out;
    options.destinationPath = out.path().wstring();
    auto save = [&](ThreadCountingWriter& w) {
        export_::SaveDriver driver(*job.parser(), status, prompt);
        driver.itemsPerHelper = 1;  // helpers however few the items
        return driver.SaveSelectedFolders(options, w);
    };
    const size_t before = ThreadsNow();
    {
        PinnedToCores one(1);
        ASSERT_TRUE(one.ok());
        ThreadCountingWriter w;
        ASSERT_EQ(save(w), export_::SaveOutcome::Done);
        EXPECT_EQ(w.cores, 1u);
        ASSERT_GT(w.items, 10u);
        EXPECT_EQ(w.mostThreads, before);
    }
    if (platform::UsableCores() >= 4) {
        ThreadCountingWriter w;
        ASSERT_EQ(save(w), export_::SaveOutcome::Done);
        EXPECT_EQ(w.cores, platform::UsableCores());
        EXPECT_GE(w.mostThreads, before + 2);
    }
}

}  // namespace
