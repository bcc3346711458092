// The platform layer's file and folder calls that never follow links and
// keep paths wide: the same answers on every system.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "platform/file_rewriter.h"
#include "platform/file_system.h"
#include "platform/native_file.h"
#include "platform/text.h"
#include "tests/test_support.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "tests/file_size_cap.h"
#endif

using namespace testing_support;
namespace fs = std::filesystem;
using platform::EntryKind;

namespace {

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string ReadText(const fs::path& p) {
    const std::vector<uint8_t> b = ReadFileBytes(p);
    return std::string(b.begin(), b.end());
}

// A link to `target` at `at`; false where links cannot be made (Windows
// without the right to make them).
bool MakeLink(const fs::path& target, const fs::path& at, bool folder) {
    std::error_code ec;
    if (folder)
        fs::create_directory_symlink(target, at, ec);
    else
        fs::create_symlink(target, at, ec);
    return !ec;
}

}  // namespace

TEST(FileSystem, EntryKindsAreTheEntryItselfNeverWhatALinkPointsTo) {
    ScratchDir dir;
    // Non-ASCII names on purpose: no narrow conversion may spoil them.
    const fs::path folder = dir.path() / platform::PathFromWide(L"Dossier \u00e9t\u00e9 \u65e5\u672c");
    const fs::path file = folder / platform::PathFromWide(L"donn\u00e9es.txt");
    fs::create_directories(folder);
    WriteText(file, "12345");

    EXPECT_EQ(platform::EntryAt(dir / "nothing").kind, EntryKind::Missing);
    EXPECT_EQ(platform::EntryAt(folder).kind, EntryKind::Directory);
    const platform::EntryInfo f = platform::EntryAt(file);
    EXPECT_EQ(f.kind, EntryKind::File);
    EXPECT_EQ(f.size, 5u);

    if (!MakeLink(folder, dir / "folder-link", true) || !MakeLink(file, dir / "file-link", false))
        GTEST_SKIP() << "links cannot be made here";
    EXPECT_EQ(platform::EntryAt(dir / "folder-link").kind, EntryKind::Link);
    EXPECT_EQ(platform::EntryAt(dir / "file-link").kind, EntryKind::Link);
    // A dangling link is still a link, not nothing.
    fs::remove(file);
    EXPECT_EQ(platform::EntryAt(dir / "file-link").kind, EntryKind::Link);
}

TEST(FileSystem, MakeFolderTellsMadeFromThereAndSaysWhyItFailed) {
    ScratchDir dir;
    const fs::path p = dir.path() / platform::PathFromWide(L"\u4fdd\u5b58\u5148 \u00e0 c\u00f4t\u00e9");
    std::wstring why;
    EXPECT_EQ(platform::MakeFolder(p, why), platform::MakeFolderResult::Made);
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(platform::MakeFolder(p, why), platform::MakeFolderResult::Existed);
    why.clear();
    EXPECT_EQ(platform::MakeFolder(dir / "missing" / "child", why), platform::MakeFolderResult::Failed);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));

    EXPECT_TRUE(platform::CanWriteInFolder(p, why));
    why.clear();
    EXPECT_FALSE(platform::CanWriteInFolder(dir / "missing", why));
    EXPECT_FALSE(why.empty());
}

TEST(FileSystem, MovesReplaceOnlyWhenAskedTo) {
    ScratchDir dir;
    const fs::path a = dir / "a", b = dir.path() / platform::PathFromWide(L"b \u00e9"), c = dir / "c";
    WriteText(a, "first");
    WriteText(b, "second");
    // Onto a file that is there: refused, both left as they were.
    EXPECT_FALSE(platform::MoveNoReplace(a, b));
    EXPECT_EQ(ReadText(a), "first");
    EXPECT_EQ(ReadText(b), "second");
    // Onto a free name: moved.
    EXPECT_TRUE(platform::MoveNoReplace(a, c));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadText(c), "first");
    // Replacing: the old content is gone.
    EXPECT_TRUE(platform::MoveReplacing(c, b));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_EQ(ReadText(b), "first");

    EXPECT_TRUE(platform::RemoveFile(b));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(platform::RemoveFile(b));
}

TEST(FileSystem, ScratchFilesSeekPastFourGigabytesAndVanishWhenClosed) {
    std::FILE* f = platform::OpenScratchFile();
    ASSERT_NE(f, nullptr);
    // Past what a 32-bit long reaches: the PST writer's spool grows that far.
    const uint64_t far = (uint64_t{1} << 32) + 12345;
    ASSERT_TRUE(platform::SeekFile(f, far));
    ASSERT_EQ(std::fwrite("tail", 1, 4, f), 4u);
    ASSERT_TRUE(platform::SeekFile(f, 0));
    ASSERT_EQ(std::fwrite("head", 1, 4, f), 4u);
    char got[5] = {};
    ASSERT_TRUE(platform::SeekFile(f, far));
    ASSERT_EQ(std::fread(got, 1, 4, f), 4u);
    EXPECT_STREQ(got, "tail");
    ASSERT_TRUE(platform::SeekFile(f, 0));
    ASSERT_EQ(std::fread(got, 1, 4, f), 4u);
    EXPECT_STREQ(got, "head");
    std::fclose(f);
}

// The hand-off files are written over the last item's: the new bytes
// whole, nothing of the old ones past them, and no file at all when a
// write fails.
TEST(FileSystem, ARewrittenFileHoldsJustItsNewBytesOrIsGone) {
    ScratchDir dir;
    const fs::path f = dir / "EmlFile.Eml";
    ASSERT_TRUE(platform::RewriteFile(f, std::string(100000, 'a')));
    EXPECT_EQ(ReadText(f), std::string(100000, 'a'));
#ifndef _WIN32
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);
#endif
    ASSERT_TRUE(platform::RewriteFile(f, std::string("bbbbbbbbbb")));
    EXPECT_EQ(ReadText(f), "bbbbbbbbbb");
#ifndef _WIN32
    // The same file, written over: not removed and made anew.
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
#endif
    // Pieces smaller and larger than the writer's buffer, in order.
    {
        platform::FileRewriter out(f);
        std::string want;
        for (const size_t n : {size_t{7}, size_t{300000}, size_t{5}, size_t{200000}, size_t{70000}, size_t{1}}) {
            const std::string piece(n, static_cast<char>('c' + want.size() % 20));
            out.Append(piece);
            want += piece;
        }
        ASSERT_TRUE(out.Finish());
        EXPECT_EQ(ReadText(f), want);
    }
    // Empty content is an empty file, not a missing one.
    ASSERT_TRUE(platform::RewriteFile(f, std::string()));
    EXPECT_TRUE(fs::is_regular_file(f));
    EXPECT_EQ(fs::file_size(f), 0u);
    // A writer given up before it finished leaves nothing.
    ASSERT_TRUE(platform::RewriteFile(f, std::string(5000, 'd')));
    { platform::FileRewriter abandoned(f); abandoned.Append(std::string(10, 'e')); }
    EXPECT_FALSE(fs::exists(f));
#ifndef _WIN32
    // A write that fails half-way (a full disk) removes the file: the old
    // content must not pass for the new.
    ASSERT_TRUE(platform::RewriteFile(f, std::string(300000, 'a')));
    {
        FileSizeCap cap(64 * 1024);
        ASSERT_TRUE(cap.ok());
        EXPECT_FALSE(platform::RewriteFile(f, std::string(200000, 'z')));
    }
    EXPECT_FALSE(fs::exists(f));
#endif
}

TEST(FileSystem, ARewriteNeverWritesThroughALink) {
    MORVANE_SKIP_WITHOUT_LINKS();
    ScratchDir dir;
    const fs::path target = dir / "elsewhere.txt";
    WriteText(target, "keep me");
    const fs::path f = dir / "11comtextjj.t";
    ASSERT_TRUE(MakeLink(target, f, false));
    EXPECT_FALSE(platform::RewriteFile(f, std::string("new")));
    EXPECT_EQ(ReadText(target), "keep me");
    // The link itself is gone, so nothing reads the target as the file.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(f, ec)));
}

// The conversions every store string goes through: ASCII runs, the
// characters after them, pairs of surrogates, lone ones and an odd byte.
TEST(TextConversions, Utf16AndUtf8BothWaysAsATable) {
    const struct {
        const char* what;
        std::vector<uint8_t> utf16le;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"empty", {}, L"", ""},
        {"ascii", {'H', 0, 'i', 0, '!', 0}, L"Hi!", "Hi!"},
        {"ascii then latin", {'a', 0, 0xE9, 0, 'b', 0}, L"a\u00e9b", "a\xC3\xA9" "b"},
        {"euro and cjk", {0xAC, 0x20, 0xE5, 0x65}, L"\u20AC\u65E5", "\xE2\x82\xAC\xE6\x97\xA5"},
        {"pair", {'x', 0, 0x3D, 0xD8, 0x00, 0xDE}, L"x\U0001F600", "x\xF0\x9F\x98\x80"},
        {"odd byte left", {'a', 0, 'b'}, L"a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Utf16LeToWide(c.utf16le.data(), c.utf16le.size()), c.wide);
        EXPECT_EQ(platform::WideToUtf8(c.wide), c.utf8);
        EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide);
        std::vector<uint8_t> even = c.utf16le;
        if (even.size() % 2) even.pop_back();
        const std::string back = platform::WideToUtf16Le(c.wide);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), even);
    }
    if constexpr (sizeof(wchar_t) == 4) {
        // A lone surrogate, high or low, reads as the replacement character.
        const std::vector<uint8_t> lone = {0x3D, 0xD8, 'a', 0, 0x00, 0xDE};
        EXPECT_EQ(platform::Utf16LeToWide(lone.data(), lone.size()), L"\uFFFDa\uFFFD");
        const std::vector<uint8_t> last = {'a', 0, 0x3D, 0xD8};
        EXPECT_EQ(platform::Utf16LeToWide(last.data(), last.size()), L"a\uFFFD");
    }
}

TEST(FileSystem, ComputerNameAndEnvironmentPaths) {
    const std::string name = platform::ComputerName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(platform::EnvironmentPath("MORVANE_SURELY_UNSET_VARIABLE"), fs::path{});
    EXPECT_FALSE(platform::HomeFolder().empty());
    EXPECT_TRUE(platform::HomeFolder().is_absolute()) << platform::PathToUtf8(platform::HomeFolder());
}

#ifndef _WIN32
namespace {
int g_interrupts = 0;
void CountInterrupt() { ++g_interrupts; }
}  // namespace

TEST(FileSystem, CtrlCReachesTheHandler) {
    struct sigaction old {};
    sigaction(SIGINT, nullptr, &old);
    platform::OnInterrupt(&CountInterrupt);
    std::raise(SIGINT);
    std::raise(SIGINT);
    EXPECT_EQ(g_interrupts, 2);
    sigaction(SIGINT, &old, nullptr);
}
#endif
