// Saves that meet trouble say exactly what they saved: a full disk, a full
// temporary folder, a folder name too long, a link planted in the
// destination, an engine killed under the save. Each case counts what is
// really on the disk and holds the account and the exit code to it.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "export/save_driver.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "scan/scan_job.h"
#include "tests/mini_store.h"
#include "tests/recording_sinks.h"
#include "tests/small_disk.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr size_t kEnronItems = 71;

// What `morvane-cli save ... --json` said and did.
struct CliSave {
    int exitCode = -1;
    Json account;
    std::string err;
};

// `prefix` goes before the program (environment settings, a wrapper);
// `wrap` turns the whole command line into another (a file-size limit).
CliSave RunSave(const fs::path& store, const std::string& format, const std::string& destArgs,
                const std::string& prefix = "", size_t capKb = 0) {
    std::string cmd = Quote(MORVANE_CLI_PATH) + " save " + Quote(store.string()) + " --format " + format + " " +
                      destArgs + " --all --quiet --json";
    if (capKb != 0) cmd = FileSizeCommand(capKb, cmd);
    const CommandResult r = RunCommand(prefix + cmd);
    CliSave s;
    s.exitCode = r.exitCode;
    s.err = r.err;
    s.account = Json::parse(r.out, nullptr, false);
    return s;
}

size_t FilesUnder(const fs::path& dir, const std::string& ext) {
    size_t n = 0;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && (ext.empty() || e.path().extension() == ext)) ++n;
    return n;
}

// Messages in a Maildir: the files under new/ and cur/.
size_t MailStoreMessages(const fs::path& root) {
    size_t n = 0;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string parent = e.path().parent_path().filename().string();
        if (e.is_regular_file() && (parent == "new" || parent == "cur")) ++n;
    }
    return n;
}

std::string Reasons(const Json& account) {
    std::string all;
    if (!account.is_object()) return all;
    for (const auto& n : account["notes"]) all += n.get<std::string>() + "\n";
    for (const auto& f : account["folders"]) {
        all += f["problem"].get<std::string>() + "\n";
        for (const auto& r : f["refusals"]) all += r["reason"].get<std::string>() + "\n";
    }
    return all;
}

// The system's words for a write that found no room: a full file system,
// or the file-size limit standing in for one.
bool SaysNoRoom(const std::string& reasons) {
    return reasons.find("No space left on device") != std::string::npos ||
           reasons.find("File too large") != std::string::npos;
}

// A PST save that cannot finish its file saves nothing, says so, and
// leaves no PST behind (it used to say "51 item(s) saved", exit 0).
TEST(SaveFaults, APstIntoAFullDiskIsNeverReportedSaved) {
    for (const size_t kb : {200u, 2048u}) {
        SCOPED_TRACE(kb);
        SmallDisk disk(kb);
        const fs::path dest = disk / "out";
        const CliSave s = RunSave(StorePath("enron.pst"), "pst", "--dest " + Quote(dest.string()), "",
                                  disk.mounted() ? 0 : kb);
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 1) << s.err;
        EXPECT_EQ(s.account["outcome"], "nothing");
        EXPECT_EQ(s.account["saved"], 0);
        EXPECT_EQ(s.account["notSaved"], kEnronItems);
        EXPECT_TRUE(s.account["pstFiles"].empty());
        EXPECT_TRUE(SaysNoRoom(Reasons(s.account))) << Reasons(s.account);
        // Nothing under a PST's name that could be taken for one.
        for (const auto& e : fs::directory_iterator(dest))
            EXPECT_NE(platform::PathToUtf8(e.path().extension()), ".PST") << e.path();
    }
}

// EML, MSG and mail-store saves into a disk that fills up: what the account
// calls saved is exactly what is on the disk, the rest is refused with the
// system's reason, and the exit code says "in part" (they said exit 0 and
// printed nothing).
TEST(SaveFaults, FilesIntoAFullDiskAreCountedAsTheyAreOnTheDisk) {
    for (const std::string format : {"eml", "msg", "oe"}) {
        SCOPED_TRACE(format);
        SmallDisk disk(600);
        const fs::path dest = disk / "out";
        const std::string where = format == "oe" ? "--mail-store " + Quote(dest.string())
                                                 : "--dest " + Quote(dest.string());
        const CliSave s = RunSave(StorePath("enron.pst"), format, where, "", disk.mounted() ? 0 : 12);
        ASSERT_TRUE(s.account.is_object()) << s.err;
        const uint64_t saved = s.account["saved"], refused = s.account["notSaved"];
        EXPECT_EQ(saved + refused, kEnronItems);
        EXPECT_GT(saved, 0u);
        EXPECT_GT(refused, 0u);
        EXPECT_EQ(s.exitCode, 3);
        EXPECT_EQ(s.account["outcome"], "partial");
        const size_t onDisk = format == "oe" ? MailStoreMessages(dest) : FilesUnder(dest, "." + format);
        EXPECT_EQ(onDisk, saved);
        EXPECT_TRUE(SaysNoRoom(Reasons(s.account))) << Reasons(s.account);
        // No file left half written under a final name.
        if (format != "oe")
            for (const auto& e : fs::recursive_directory_iterator(dest))
                if (e.is_regular_file()) EXPECT_EQ(e.path().extension(), "." + format) << e.path();
    }
}

// A temporary folder that fills up: no item is dropped without a word (62
// of 71 were saved and the save said nothing).
TEST(SaveFaults, AFullTemporaryFolderDropsNoItemSilently) {
    SmallDisk tmp(300);
    if (!tmp.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    for (const std::string format : {"msg", "oe", "pst"}) {
        SCOPED_TRACE(format);
        ScratchDir out;
        const std::string where = format == "oe" ? "--mail-store " + Quote((out / "Maildir").string())
                                                 : "--dest " + Quote((out / "dest").string());
        const CliSave s = RunSave(StorePath("enron.pst"), format, where, "TMPDIR=" + Quote(tmp.path().string()) + " ");
        ASSERT_TRUE(s.account.is_object()) << s.err;
        const uint64_t saved = s.account["saved"], refused = s.account["notSaved"];
        EXPECT_EQ(saved + refused, kEnronItems);
        EXPECT_GT(refused, 0u);
        EXPECT_NE(s.exitCode, 0);
        const std::string reasons = Reasons(s.account);
        EXPECT_NE(reasons.find(tmp.path().string()), std::string::npos) << reasons;
        if (format == "msg") EXPECT_EQ(FilesUnder(out / "dest", ".msg"), saved);
        if (format == "oe") EXPECT_EQ(MailStoreMessages(out / "Maildir"), saved);
    }
}

// Three folders, the middle one with a name no destination can make short
// enough: it is refused with the reason and the other two are saved (the
// save used to stop there).
MiniStore ThreeFolders(const std::wstring& middle) {
    MiniStore s;
    s.folders = {{0x122, 0, L"", 0, L""},
                 {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                 {0x8042, 0x8022, L"First", 2, L"IPF.Note"},
                 {0x8062, 0x8022, middle, 1, L"IPF.Note"},
                 {0x8082, 0x8022, L"Last", 1, L"IPF.Note"}};
    s.messages = {{0x200024, 0x8042, L"one"},
                  {0x200044, 0x8042, L"two"},
                  {0x200064, 0x8062, L"in the middle"},
                  {0x200084, 0x8082, L"last"}};
    return s;
}

TEST(SaveFaults, AFolderNameTooLongIsRefusedAndTheRestIsSaved) {
    ScratchDir dir;
    MiniStore mini = ThreeFolders(std::wstring(250, L'n'));
    WriteFileBytes(dir / "mini.pst", mini.Build());
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        const fs::path dest = dir / ("out-" + format);
        const CliSave s = RunSave(dir / "mini.pst", format, "--dest " + Quote(dest.string()));
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 3);
        EXPECT_EQ(s.account["saved"], 3);
        EXPECT_EQ(s.account["notSaved"], 1);
        EXPECT_EQ(FilesUnder(dest / "First", "." + format), 2u);
        EXPECT_EQ(FilesUnder(dest / "Last", "." + format), 1u);
        bool refused = false;
        for (const auto& f : s.account["folders"])
            if (f["problem"].get<std::string>().find("too long") != std::string::npos) refused = f["notSaved"] == 1;
        EXPECT_TRUE(refused) << s.account.dump(1);
    }
}

// A folder of the destination that is a symbolic link to somewhere else is
// never written through (EML and MSG files went there); the folder is
// refused, as the mail store refuses links, and the others are saved.
TEST(SaveFaults, ALinkInsideTheDestinationIsNeverWrittenThrough) {
    MORVANE_SKIP_WITHOUT_LINKS();
    ScratchDir dir, elsewhere;
    MiniStore mini = ThreeFolders(L"Middle");
    WriteFileBytes(dir / "mini.pst", mini.Build());
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        const fs::path dest = dir / ("out-" + format);
        fs::create_directories(dest);
        fs::create_directory_symlink(elsewhere.path(), dest / "Middle");
        const CliSave s = RunSave(dir / "mini.pst", format, "--dest " + Quote(dest.string()));
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        EXPECT_EQ(s.exitCode, 3);
        EXPECT_EQ(s.account["saved"], 3);
        EXPECT_EQ(s.account["notSaved"], 1);
        EXPECT_NE(Reasons(s.account).find("symbolic link"), std::string::npos) << Reasons(s.account);
    }
}

// EML and MSG files are flushed to the disk before the save counts them
// (there was not one fsync for 71 files): one sync of the file system per
// folder with items, seen by the system call tracer.
TEST(SaveFaults, EmlAndMsgFilesAreOnTheDiskBeforeTheyCountAsSaved) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        ScratchDir out;
        const fs::path trace = out / "trace.txt";
        const CliSave s = RunSave(StorePath("enron.pst"), format, "--dest " + Quote((out / "dest").string()),
                                  "/usr/bin/strace -f -qq -e trace=syncfs,fsync,fdatasync -o " + Quote(trace.string()) + " ");
        if (!s.account.is_object() && s.err.find("ptrace") != std::string::npos) GTEST_SKIP() << s.err;
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 0);
        size_t foldersWithItems = 0;
        for (const auto& f : s.account["folders"]) foldersWithItems += f["saved"].get<uint64_t>() > 0;
        const std::vector<uint8_t> traced = ReadFileBytes(trace);
        const std::string calls(traced.begin(), traced.end());
        size_t syncs = 0;
        for (size_t at = calls.find("syncfs("); at != std::string::npos; at = calls.find("syncfs(", at + 1)) ++syncs;
        EXPECT_GE(foldersWithItems, 4u);
        EXPECT_GE(syncs, foldersWithItems) << calls;
    }
}

// A status sink that ends the engine for good once the save has reached a
// given item, as a user's kill or a crash would.
class KillEngineAt final : public IStatusSink {
public:
    KillEngineAt(const export_::SaveDriver*& driver, int at) : driver_(driver), at_(at) {}
    void SetActivityText(const std::wstring&) override {}
    void SetStepText(const std::wstring&) override {
        if (++items_ == at_ && driver_ != nullptr && driver_->engine.EngineProcess() != 0) {
            killed = driver_->engine.EngineProcess();
            ::kill(killed, SIGKILL);
        }
    }
    void SetDetailText(const std::wstring&) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    pid_t killed = 0;

private:
    const export_::SaveDriver*& driver_;
    int at_;
    int items_ = 0;
};

class NoPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

// The real engine killed in the middle of an MSG save: the files it wrote
// are what the account calls saved, every other item is refused with how
// the engine ended (it said exit 0 with 21 of 71).
TEST(SaveFaults, AKilledEngineLeavesAnHonestAccount) {
    ScratchDir out;
    scan::FolderTreeModel tree;
    RecordingStatusSink scanStatus;
    NoPrompt prompt;
    scan::ScanJob job(tree, scanStatus, prompt);
    ASSERT_TRUE(job.RunScan(StorePath("enron.pst"), false));
    for (scan::TreeItem t : job.parser()->folderTable.treeItem)
        if (t != scan::kTreeRoot) tree.SetCheck(t, true);
    const export_::SaveDriver* watched = nullptr;
    KillEngineAt status(watched, 20);
    export_::SaveDriver driver(*job.parser(), status, prompt);
    watched = &driver;
    export_::SaveOptions o;
    o.format = export_::OutputFormat::Msg;
    o.destinationPath = (out / "dest").wstring();
    fs::create_directories(out / "dest");
    driver.SaveSelectedFolders(o);
    ASSERT_NE(status.killed, 0);
    const export_::SaveAccount& a = driver.account;
    EXPECT_EQ(a.verdict(), export_::SaveAccount::Verdict::Partial);
    EXPECT_EQ(a.saved(), FilesUnder(out / "dest", ".msg"));
    EXPECT_LT(a.saved(), 20u);
    EXPECT_EQ(a.saved() + a.refused(), kEnronItems);
    const auto reasons = a.FirstReasons(3);
    ASSERT_FALSE(reasons.empty());
    EXPECT_NE(reasons[0].find(L"killed by signal 9"), std::wstring::npos) << platform::WideToUtf8(reasons[0]);
    EXPECT_TRUE(prompt.messages.empty());
}

}  // namespace
