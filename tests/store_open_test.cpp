// Opening stores: the variant from wVer, files that are not stores, locks,
// and the working folder of temporary value files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "store/pst_store.h"
#include "tests/store_builder.h"

using namespace testing_support;
using store::PstStore;
namespace fs = std::filesystem;

namespace {

TEST(OpenStore, VariantFollowsWVer) {
    struct Case {
        uint16_t wVer;
        int ansi;
        bool fourK;
    };
    const Case cases[] = {{14, 1, false}, {15, 1, false}, {21, 0, false}, {23, 0, false}, {22, 1, false},
                          {24, 1, false}, {34, 1, false}, {35, 0, true},  {36, 0, true},  {0, 1, false}};
    ScratchDir dir;
    for (const Case& c : cases) {
        // A Unicode-sized header serves every case.
        StoreBuilder b(Variant::Unicode);
        b.SetVersion(c.wVer);
        b.file[461] = 1;  // where ANSI keeps bCryptMethod
        b.file[513] = 2;  // where Unicode and 4K keep it
        b.Write(dir / "h.pst");
        PstStore st;
        ASSERT_TRUE(st.OpenStore(dir / "h.pst")) << c.wVer;
        EXPECT_EQ(st.isAnsi(), c.ansi) << c.wVer;
        EXPECT_EQ(st.isFourK(), c.fourK) << c.wVer;
        EXPECT_EQ(st.cryptMethod(), c.ansi ? 1 : 2) << c.wVer;
    }
}

TEST(OpenStore, RootsComeFromTheHeaderAndAnyCryptValueIsKept) {
    ScratchDir dir;
    StoreBuilder a(Variant::Ansi, 16);
    a.SetRoots(0x1234, 0x5678);
    a.Write(dir / "a.pst");
    PstStore sa;
    ASSERT_TRUE(sa.OpenStore(dir / "a.pst"));
    EXPECT_EQ(sa.nbtRoot(), 0x1234u);
    EXPECT_EQ(sa.bbtRoot(), 0x5678u);
    EXPECT_EQ(sa.cryptMethod(), 16);

    StoreBuilder u(Variant::FourK);
    u.SetRoots(0x123456789ull, 0x5678);
    u.Write(dir / "u.ost");
    PstStore su;
    ASSERT_TRUE(su.OpenStore(dir / "u.ost"));
    EXPECT_EQ(su.nbtRoot(), 0x123456789ull);
    EXPECT_EQ(su.PageSize(), 4096u);
}

// Files that are not stores: each gives the open failure or an empty
// result, never a crash or a hang.
TEST(OpenStore, BadFilesFailOrGiveNothing) {
    ScratchDir dir;
    const auto real = ReadFileBytes(StorePath("enron.pst"));
    ASSERT_GT(real.size(), 1000u);
    std::vector<uint8_t> random(1 << 20);
    std::mt19937 rng(7);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    WriteFileBytes(dir / "empty.pst", {});
    WriteFileBytes(dir / "hundred.pst", std::vector<uint8_t>(100, 0x21));
    WriteFileBytes(dir / "random.pst", random);
    WriteFileBytes(dir / "half.pst", std::vector<uint8_t>(real.begin(), real.begin() + real.size() / 2));
    auto headerOnly = std::vector<uint8_t>(real.begin(), real.begin() + 600);
    WriteFileBytes(dir / "header-only.pst", headerOnly);
    fs::create_directories(dir / "folder.pst");

    // What cannot be opened says so; what opens holds no store header and
    // no page that proves itself is not a store.
    const std::wstring cannotOpen = L"Unable to open source file. Please make sure that file is not shared.";
    const std::wstring notAStore = L"This file is not an Outlook data file.";
    struct Case {
        std::string name;
        bool opens;
        std::wstring error;
    };
    const Case cases[] = {{"missing.pst", false, cannotOpen}, {"folder.pst", false, cannotOpen},
                          {"empty.pst", false, notAStore},    {"hundred.pst", false, notAStore},
                          {"random.pst", false, notAStore},   {"half.pst", true, L""},
                          {"header-only.pst", true, L""}};
    for (const Case& c : cases) {
        PstStore st;
        const bool ok = st.OpenStore(dir / c.name);
        EXPECT_EQ(ok, c.opens) << c.name;
        EXPECT_EQ(st.lastError(), c.error) << c.name;
        if (!ok) {
            EXPECT_FALSE(st.IsOpen()) << c.name;
            continue;
        }
        st.CollectFolders();
        for (size_t i = 0; i < st.folderNodes().size(); ++i) {
            store::MemorySink sink;
            st.ReadDataTree(static_cast<uint32_t>(st.folderNodes().dataBid[i]), 0, sink);
            store::SubnodeList sub;
            st.ReadSubnodeList(st.folderNodes().subBid[i], sub);
            st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t d, uint64_t, uint64_t s) {
                std::vector<uint8_t> data;
                st.ReadRawBlock(d, data);
                st.NormalizeBlock(data, static_cast<uint32_t>(d), 0, nullptr);
                store::SubnodeList l;
                st.ReadSubnodeList(s, l);
            });
        }
        uint64_t d, s;
        st.FindNode(0x61, d, s);
        if (c.name == "header-only.pst") EXPECT_EQ(st.folderNodes().size(), 0u);
    }
}

TEST(OpenStore, AStoreHeldByAnotherProgramDoesNotOpen) {
    ScratchDir dir;
    StoreBuilder b(Variant::Unicode);
    b.Write(dir / "held.ost");
#ifdef _WIN32
    // Held as Outlook holds it: open, sharing reads and writes with others;
    // our open shares nothing, so it cannot be had while this handle lives.
    HANDLE h = CreateFileW((dir / "held.ost").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
#else
    const int fd = ::open((dir / "held.ost").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
#endif
    PstStore st;
    EXPECT_FALSE(st.OpenStore(dir / "held.ost"));
    EXPECT_EQ(st.lastError(), L"Unable to open source file. Please make sure that file is not shared.");
#ifdef _WIN32
    CloseHandle(h);
#else
    ::close(fd);
#endif
    EXPECT_TRUE(st.OpenStore(dir / "held.ost"));
    EXPECT_TRUE(st.lastError().empty());
}

TEST(OpenStore, OpeningASecondStoreLetsGoOfTheFirst) {
    ScratchDir dir;
    StoreBuilder b(Variant::Unicode);
    b.Write(dir / "one.ost");
    b.Write(dir / "two.ost");
    PstStore st;
    ASSERT_TRUE(st.OpenStore(dir / "one.ost"));
    ASSERT_TRUE(st.OpenStore(dir / "two.ost"));
    PstStore other;
    EXPECT_TRUE(other.OpenStore(dir / "one.ost"));  // no longer locked
    EXPECT_EQ(st.sourcePath(), dir / "two.ost");
}

TEST(WorkFolder, ValueFilesLiveInsideAndClearingStaysInside) {
    ScratchDir dir;
    const fs::path work = dir / "work";
    {
        PstStore st(work);
        const fs::path v = st.NewValueFilePath();
        EXPECT_EQ(v.parent_path(), work);
        EXPECT_EQ(v.extension(), ".Bin");
        const std::string stem = v.stem().string();
        EXPECT_EQ(stem.size(), 38u);
        EXPECT_EQ(stem.front(), '{');
        EXPECT_NE(st.NewValueFilePath(), v);
        store::FileSink(v).Append(reinterpret_cast<const uint8_t*>("abc"), 3);
        fs::create_directories(work / "sub");
        WriteFileBytes(work / "sub" / "x.txt", {1, 2});

        // A link inside the working folder to a folder outside it: clearing
        // removes the link, not what it points to. (Links on Windows need a
        // privilege a user seldom has.)
        fs::create_directories(dir / "outside");
        WriteFileBytes(dir / "outside" / "keep.txt", {9});
#ifndef _WIN32
        fs::create_directory_symlink(dir / "outside", work / "link");
#endif

        st.ClearWorkFolder();
        EXPECT_TRUE(fs::is_directory(work));
        EXPECT_TRUE(fs::is_empty(work));
        EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
        store::FileSink(st.NewValueFilePath()).Append(reinterpret_cast<const uint8_t*>("x"), 1);
    }
    // The parser's end takes its working folder with it.
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
}

TEST(WorkFolder, DefaultFoldersArePrivateAndDistinct) {
    const fs::path a = store::NewParserWorkFolder(), b = store::NewParserWorkFolder();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path().filename(), "tempjj32125");
    const fs::path base = platform::PrivateTempFolder();
    EXPECT_EQ(a.parent_path().parent_path(), base);
#ifndef _WIN32  // the access list on Windows: windows_platform_test
    if (std::getenv("TMPDIR") == nullptr) {
        struct stat st {};
        ASSERT_EQ(::stat(base.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(st.st_uid, ::getuid());
    }
#endif
}

}  // namespace
