// Programs of our own started by this one: where they are found, and a
// child that is started, watched, and ended, on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>
#ifdef __GLIBC__
#include <sys/resource.h>
#endif

#include "platform/engine_records.h"
#include "platform/process.h"
#include "platform/temp_paths.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

fs::path Engine() { return platform::OwnProgramFolder() / platform::ProgramFileName("morvane-engine"); }

// Waits, within a generous bound, for the child to end by itself.
bool EndsBy(platform::ChildProcess& child) {
    for (int i = 0; i < 6000; ++i) {
        if (child.Gone()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(ProgramFiles, OurProgramsAreFoundBesideThisOne) {
#ifdef _WIN32
    EXPECT_EQ(platform::ProgramFileName("morvane-engine"), fs::path(L"morvane-engine.exe"));
#else
    EXPECT_EQ(platform::ProgramFileName("morvane-engine"), fs::path("morvane-engine"));
#endif
    const fs::path self = platform::OwnProgramFolder() / platform::ProgramFileName("morvane_tests");
    EXPECT_TRUE(fs::is_regular_file(self)) << self;
    EXPECT_TRUE(platform::IsRunnableFile(self));
    EXPECT_TRUE(platform::IsRunnableFile(Engine())) << Engine();

    ScratchDir dir;
    EXPECT_FALSE(platform::IsRunnableFile(dir.path()));
    EXPECT_FALSE(platform::IsRunnableFile(dir / "missing"));
    WriteFileBytes(dir / "data", {1, 2, 3});
#ifndef _WIN32
    // Without the execute bit a file is no program here.
    EXPECT_FALSE(platform::IsRunnableFile(dir / "data"));
#endif
}

#ifdef __GLIBC__
// Items of a few MB built one after the other: once the heap is set up for
// them, the memory of one item serves the next without being faulted in
// again (by default each such buffer is mapped afresh: about 1,500 faults
// per 6 MB item).
TEST(Heap, LargeItemsReuseTheMemoryOfTheOneBefore) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
    platform::KeepHeapForLargeItems();
    auto faults = [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        return use.ru_minflt;
    };
    constexpr size_t kItem = size_t{6} << 20;
    size_t sum = 0;
    {
        std::vector<char> first(kItem, 1);
        sum += static_cast<size_t>(first[kItem / 2]);
    }
    const long before = faults();
    for (int i = 0; i < 5; ++i) {
        std::vector<char> item(kItem, static_cast<char>(i));
        sum += static_cast<size_t>(item[kItem - 1]);
    }
    EXPECT_LT(faults() - before, 300);
    EXPECT_EQ(sum, 1u + 0 + 1 + 2 + 3 + 4);
}
#endif

TEST(ChildProcess, StartedWatchedAndEnded) {
    platform::ChildProcess child;
    EXPECT_TRUE(child.Gone());  // never started
    EXPECT_EQ(child.Id(), 0u);

    ScratchDir dir;
    EXPECT_FALSE(child.Start(dir / "missing", L"x"));
    EXPECT_EQ(child.Id(), 0u);
    EXPECT_TRUE(child.Gone());

    // The engine turns a name that is not a window name away at once.
    ASSERT_TRUE(child.Start(Engine(), L"not a window name"));
    EXPECT_NE(child.Id(), 0u);
    EXPECT_TRUE(EndsBy(child));
    EXPECT_EQ(child.Id(), 0u);

    // Waiting for its exit returns with it, well inside a long bound.
    ASSERT_TRUE(child.Start(Engine(), L"not a window name"));
    EXPECT_TRUE(child.WaitGone(std::chrono::minutes(1)));
    EXPECT_EQ(child.Id(), 0u);
    EXPECT_TRUE(child.WaitGone(std::chrono::milliseconds(0)));  // nothing to wait for

    // Given a window name, it waits (a minute) for the program to connect:
    // a short wait for its exit gives up, and ended by us, it is gone at once.
    const std::wstring name = L"<GUID>" + platform::NewGuidText();
    ASSERT_TRUE(child.Start(Engine(), name));
    EXPECT_NE(child.Id(), 0u);
    EXPECT_FALSE(child.Gone());
    EXPECT_FALSE(child.WaitGone(std::chrono::milliseconds(30)));
    EXPECT_NE(child.Id(), 0u);
    child.Kill();
    EXPECT_TRUE(child.Gone());
    EXPECT_EQ(child.Id(), 0u);
    platform::RemoveEngineLinkName(platform::EngineSocketPath(name));

    // One still running when the object goes is ended with it.
    const std::wstring second = L"<GUID>" + platform::NewGuidText();
    {
        platform::ChildProcess other;
        ASSERT_TRUE(other.Start(Engine(), second));
    }
    platform::RemoveEngineLinkName(platform::EngineSocketPath(second));
}
