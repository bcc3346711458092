// Saves that meet trouble say exactly what they saved: a full disk, a full
// temporary folder, a folder name too long, a link planted in the
// destination, an engine killed under the save. Each case counts what is
// really on the disk and holds the account and the exit code to it.
#include <gtest/gtest.h>

#include <sstream>

#include <csignal>
#include <set>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "export/save_driver.h"
#include "platform/stop.h"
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
        // No file left half written under a final name (beside each
        // folder's record of what it holds).
        if (format != "oe")
            for (const auto& e : fs::recursive_directory_iterator(dest))
                if (e.is_regular_file() && e.path().filename() != ".morvane-saved")
                    EXPECT_EQ(e.path().extension(), "." + format) << e.path();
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
// (there was not one fsync for 71 files), as the system call tracer sees
// it: every file got its name before the file system's last sync, and one
// sync covers the folders together (one per folder waited as long for the
// other programs' writes each time).
TEST(SaveFaults, EmlAndMsgFilesAreOnTheDiskBeforeTheyCountAsSaved) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        ScratchDir out;
        const fs::path trace = out / "trace.txt";
        const CliSave s = RunSave(StorePath("enron.pst"), format, "--dest " + Quote((out / "dest").string()),
                                  "/usr/bin/strace -f -qq -e trace=syncfs,fsync,fdatasync,linkat,rename,renameat,renameat2 -o " +
                                      Quote(trace.string()) + " ");
        if (!s.account.is_object() && s.err.find("ptrace") != std::string::npos) GTEST_SKIP() << s.err;
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 0);
        size_t foldersWithItems = 0;
        for (const auto& f : s.account["folders"]) foldersWithItems += f["saved"].get<uint64_t>() > 0;
        EXPECT_GE(foldersWithItems, 4u);
        EXPECT_EQ(s.account["saved"], kEnronItems);
        const std::vector<uint8_t> traced = ReadFileBytes(trace);
        const std::string calls(traced.begin(), traced.end());
        std::istringstream lines(calls);
        size_t syncs = 0, named = 0, lastSync = 0, lastNamed = 0, at = 0;
        for (std::string l; std::getline(lines, l); ++at) {
            if (l.find("syncfs(") != std::string::npos) {
                ++syncs;
                lastSync = at;
            } else if ((l.find("linkat(") != std::string::npos || l.find("rename") != std::string::npos) &&
                       l.find("." + format + "\"") != std::string::npos) {
                ++named;
                lastNamed = at;
            }
        }
        EXPECT_GE(named, kEnronItems) << calls;
        EXPECT_GE(syncs, 1u) << calls;
        EXPECT_LT(syncs, foldersWithItems) << calls;
        EXPECT_GT(lastSync, lastNamed) << calls;
    }
}

// A status sink that ends the engine for good once the save has reached a
// given item, as a user's kill or a crash would.
class KillEngineAt final : public IStatusSink {
public:
    KillEngineAt(const export_::SaveDriver*& driver, int at, int sig = SIGKILL) : driver_(driver), at_(at), sig_(sig) {}
    void SetActivityText(const std::wstring&) override {}
    void SetStepText(const std::wstring&) override {
        if (++items_ == at_ && driver_ != nullptr && driver_->engine.EngineProcess() != 0) {
            killed = driver_->engine.EngineProcess();
            ::kill(killed, sig_);
        }
    }
    void SetDetailText(const std::wstring&) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    pid_t killed = 0;

private:
    const export_::SaveDriver*& driver_;
    int at_, sig_;
    int items_ = 0;
};

class NoPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

// A scanned enron.pst with every folder ticked, and a save driver over it
// whose engine is ended at the 20th item.
struct KilledSave {
    explicit KilledSave(int sig) : status(watched, 20, sig) {
        job.RunScan(StorePath("enron.pst"), false);
        for (scan::TreeItem t : job.parser()->folderTable.treeItem)
            if (t != scan::kTreeRoot) tree.SetCheck(t, true);
        driver = std::make_unique<export_::SaveDriver>(*job.parser(), status, prompt);
        watched = driver.get();
    }
    export_::SaveAccount Save(export_::OutputFormat format) {
        export_::SaveOptions o;
        o.format = format;
        o.destinationPath = dest.wstring();
        fs::create_directories(dest);
        driver->SaveSelectedFolders(o);
        return driver->account;
    }
    ScratchDir out;
    const fs::path dest = out / "dest";
    scan::FolderTreeModel tree;
    RecordingStatusSink scanStatus;
    NoPrompt prompt;
    scan::ScanJob job{tree, scanStatus, prompt};
    const export_::SaveDriver* watched = nullptr;
    KillEngineAt status;
    std::unique_ptr<export_::SaveDriver> driver;
};

// The real engine killed in the middle of an MSG save: the files it wrote
// are what the account calls saved, every other item is refused with how
// the engine ended (it said exit 0 with 21 of 71).
TEST(SaveFaults, AKilledEngineLeavesAnHonestAccount) {
    KilledSave k(SIGKILL);
    const export_::SaveAccount a = k.Save(export_::OutputFormat::Msg);
    ASSERT_NE(k.status.killed, 0);
    EXPECT_EQ(a.verdict(), export_::SaveAccount::Verdict::Partial);
    EXPECT_EQ(a.saved(), FilesUnder(k.dest, ".msg"));
    EXPECT_LT(a.saved(), 20u);
    EXPECT_EQ(a.saved() + a.refused(), kEnronItems);
    const auto reasons = a.FirstReasons(3);
    ASSERT_FALSE(reasons.empty());
    EXPECT_NE(reasons[0].find(L"killed by signal 9"), std::wstring::npos) << platform::WideToUtf8(reasons[0]);
    EXPECT_TRUE(k.prompt.messages.empty());
}

// The engine killed outright in the middle of a PST: nothing is left under
// a store's name (ENRON.PST stayed with a zeroed header, and the save said
// "52 item(s) saved"), the unfinished file is cleared away, and no item of
// it counts as saved.
TEST(SaveFaults, AKilledEngineLeavesNoBrokenPstUnderAFinalName) {
    KilledSave k(SIGKILL);
    const export_::SaveAccount a = k.Save(export_::OutputFormat::Pst);
    ASSERT_NE(k.status.killed, 0);
    EXPECT_TRUE(fs::is_empty(k.dest)) << FilesUnder(k.dest, "");
    EXPECT_EQ(a.saved(), 0u);
    EXPECT_EQ(a.refused(), kEnronItems);
    EXPECT_EQ(a.verdict(), export_::SaveAccount::Verdict::Nothing);
    const std::string reasons = platform::WideToUtf8(a.FirstReasons(1).at(0));
    EXPECT_NE(reasons.find("killed by signal 9"), std::string::npos) << reasons;
    EXPECT_NE(reasons.find(".PST.partial was removed"), std::string::npos) << reasons;
}

// Told to end (SIGTERM: a shutdown, a kill without -9), the engine
// finishes the PST as far as it got: a whole, valid store under its name,
// holding at least every item the account calls saved.
TEST(SaveFaults, AnEngineToldToEndFinishesItsPstFirst) {
    KilledSave k(SIGTERM);
    const export_::SaveAccount a = k.Save(export_::OutputFormat::Pst);
    ASSERT_NE(k.status.killed, 0);
    ASSERT_EQ(k.driver->engine.savedPstFiles.size(), 1u);
    const fs::path pst = platform::PathFromWide(k.driver->engine.savedPstFiles[0]);
    EXPECT_EQ(pst.filename(), "ENRON.PST");
    EXPECT_GT(a.saved(), 0u);
    EXPECT_LT(a.saved(), kEnronItems);
    EXPECT_EQ(a.saved() + a.refused(), kEnronItems);
    const CommandResult check = RunCommand(Quote(MORVANE_CLI_PATH) + " check " + Quote(pst.string()));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const CommandResult info = RunCommand(Quote(MORVANE_CLI_PATH) + " info --messages --json " + Quote(pst.string()));
    const Json j = Json::parse(info.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << info.err;
    size_t messages = 0;
    for (const auto& f : j["folders"]) messages += f["messages"].size();
    EXPECT_GE(messages, a.saved());
    for (const auto& e : fs::directory_iterator(k.dest)) EXPECT_NE(e.path().extension(), ".partial") << e.path();
}

// A temporary folder of any length: the engine's socket no longer has to
// fit the 107 bytes of a socket address (from 53 characters on, every PST
// and MSG save failed with the advice about Outlook).
TEST(SaveFaults, ALongTemporaryFolderStillReachesTheEngine) {
    ScratchDir out;
    const fs::path tmp = out / std::string(120, 't');
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_all);
    for (const std::string format : {"pst", "msg"}) {
        SCOPED_TRACE(format);
        const CliSave s = RunSave(StorePath("enron.pst"), format, "--dest " + Quote((out / format).string()),
                                  "TMPDIR=" + Quote(tmp.string()) + " ");
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 0) << s.err;
        EXPECT_EQ(s.account["saved"], kEnronItems);
        EXPECT_EQ(s.err.find("Outlook"), std::string::npos) << s.err;
    }
}

// What a run that was killed left in the private folder (its work folder
// with the engine's hand-off files, holding mail; its record lists; an
// engine's socket) goes at the next start once its process is gone; what
// belongs to a process still running stays.
TEST(SaveFaults, LeftoversOfAKilledRunGoAtTheNextStart) {
    ScratchDir tmpdir;
    const fs::path priv = tmpdir / ("morvane-" + std::to_string(::getuid()));
    fs::create_directories(priv / "tempjj32125");
    fs::permissions(priv, fs::perms::owner_all);
    // A process that has ended: its id is free.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string d = std::to_string(dead), alive = std::to_string(::getpid());
    fs::create_directories(priv / "tempjj32125" / (d + "-1") / "handoff-1");
    WriteFileBytes(priv / "tempjj32125" / (d + "-1") / "handoff-1" / "EmlFile.Eml", {'m', 'a', 'i', 'l'});
    fs::create_directories(priv / ("run-" + d));
    WriteFileBytes(priv / ("run-" + d) / "{00000000-0000-4000-8000-000000000000}", {1, 2, 3});
    fs::create_directories(priv / ("open-" + d));
    fs::create_directories(priv / "tempjj32125" / (alive + "-7"));
    fs::create_directories(priv / ("run-" + alive));
    const CommandResult r =
        RunCommand("TMPDIR=" + Quote(tmpdir.path().string()) + " " + Quote(MORVANE_CLI_PATH) + " info " +
                   Quote(StorePath("pstsdk-sample1-unicode.pst").string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(priv / "tempjj32125" / (d + "-1")));
    EXPECT_FALSE(fs::exists(priv / ("run-" + d)));
    EXPECT_FALSE(fs::exists(priv / ("open-" + d)));
    EXPECT_TRUE(fs::exists(priv / "tempjj32125" / (alive + "-7")));
    EXPECT_TRUE(fs::exists(priv / ("run-" + alive)));
}

// ---- reruns ---------------------------------------------------------------

// The same folders saved again into the same destination: EML and MSG leave
// the files of the earlier save as they are and count them "already there"
// (an MSG save into such a folder said "0 item(s) saved", exit 0); files
// that went missing are written again, under their own numbers.
TEST(SaveReruns, EmlAndMsgResumeWithoutDuplicatesOrOverwriting) {
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        ScratchDir out;
        const std::string dest = "--dest " + Quote((out / "dest").string());
        const CliSave first = RunSave(StorePath("enron.pst"), format, dest);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        ASSERT_EQ(first.account["saved"], kEnronItems);
        const fs::path personal = out / "dest" / "lokay-m" / "MLOKAY (Non-Privileged)" / "Personal";
        const fs::path gone = personal / ("3." + format);
        ASSERT_TRUE(fs::is_regular_file(gone));
        const std::vector<uint8_t> kept = ReadFileBytes(personal / ("1." + format));
        fs::remove(gone);

        const CliSave again = RunSave(StorePath("enron.pst"), format, dest);
        ASSERT_TRUE(again.account.is_object()) << again.err;
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.account["outcome"], "complete");
        EXPECT_EQ(again.account["saved"], 1);
        EXPECT_EQ(again.account["alreadyThere"], kEnronItems - 1);
        EXPECT_EQ(FilesUnder(out / "dest", "." + format), kEnronItems);
        EXPECT_TRUE(fs::is_regular_file(gone));
        // The files already there are left exactly as they were.
        EXPECT_EQ(ReadFileBytes(personal / ("1." + format)), kept);
    }
}

// An output folder holding files that are not of this save (an older save
// without a record, the user's own files): never written over; the folder's
// items go to a folder beside it.
TEST(SaveReruns, AFolderOfSomethingElseIsNeverWrittenInto) {
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        ScratchDir out;
        const fs::path personal = out / "dest" / "lokay-m" / "MLOKAY (Non-Privileged)" / "Personal";
        fs::create_directories(personal);
        WriteFileBytes(personal / ("1." + format), {'m', 'i', 'n', 'e'});
        const CliSave s = RunSave(StorePath("enron.pst"), format, "--dest " + Quote((out / "dest").string()));
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 0) << s.err;
        EXPECT_EQ(s.account["saved"], kEnronItems);
        EXPECT_EQ(ReadFileBytes(personal / ("1." + format)), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
        EXPECT_EQ(FilesUnder(personal, "." + format), 1u);
        EXPECT_EQ(FilesUnder(personal.parent_path() / "Personal (2)", "." + format), 47u);
    }
}

// Sibling folders whose names come out alike once made safe ("a/b", "a_b",
// "a:b", "a*b") get an output folder each: EML files of the earlier ones
// were written over (8 reported, 2 on the disk) and MSG refused them with
// exit 0. A second save finds each folder's own again.
TEST(SaveReruns, FoldersWhoseNamesComeOutAlikeGetAFolderEach) {
    MiniStore mini;
    mini.folders = {{0x122, 0, L"", 0, L""}, {0x8022, 0x122, L"Top of Personal Folders", 0, L""}};
    const std::vector<std::wstring> names = {L"a/b", L"a_b", L"a:b", L"a*b"};
    for (size_t i = 0; i < names.size(); ++i) {
        const uint64_t nid = 0x8042 + 0x20 * i;
        mini.folders.push_back({nid, 0x8022, names[i], 2, L"IPF.Note"});
        for (int k = 0; k < 2; ++k)
            mini.messages.push_back({0x200024 + 0x20 * (2 * i + static_cast<uint64_t>(k)), nid,
                                     names[i] + L" item " + std::to_wstring(k)});
    }
    ScratchDir dir;
    WriteFileBytes(dir / "mini.pst", mini.Build());
    for (const std::string format : {"eml", "msg"}) {
        SCOPED_TRACE(format);
        const fs::path dest = dir / ("out-" + format);
        const CliSave s = RunSave(dir / "mini.pst", format, "--dest " + Quote(dest.string()));
        ASSERT_TRUE(s.account.is_object()) << s.err;
        EXPECT_EQ(s.exitCode, 0) << s.err;
        EXPECT_EQ(s.account["saved"], 8);
        EXPECT_EQ(FilesUnder(dest, "." + format), 8u);
        std::set<std::string> outputs;
        for (const auto& f : s.account["folders"])
            if (f["saved"] == 2) outputs.insert(f["output"].get<std::string>());
        EXPECT_EQ(outputs.size(), 4u) << s.account.dump(1);
        for (const char* name : {"a_b", "a_b (2)", "a_b (3)", "a_b (4)"})
            EXPECT_EQ(FilesUnder(dest / name, "." + format), 2u) << name;
        const CliSave again = RunSave(dir / "mini.pst", format, "--dest " + Quote(dest.string()));
        EXPECT_EQ(again.account["alreadyThere"], 8) << again.err;
        EXPECT_EQ(again.account["saved"], 0);
        EXPECT_EQ(FilesUnder(dest, "." + format), 8u);
    }
}

// A mail-store save stopped part way and run again holds every message
// once (53 became 124 for a 71-item store), and a third run adds nothing.
TEST(SaveReruns, TheMailStoreSkipsTheMessagesItHoldsAlready) {
    ScratchDir out;
    const fs::path maildir = out / "Maildir";
    {
        scan::FolderTreeModel tree;
        RecordingStatusSink status;
        NoPrompt prompt;
        scan::ScanJob job(tree, status, prompt);
        ASSERT_TRUE(job.RunScan(StorePath("enron.pst"), false));
        for (scan::TreeItem t : job.parser()->folderTable.treeItem)
            if (t != scan::kTreeRoot) tree.SetCheck(t, true);
        // The user stops the save once 40 messages are in.
        export_::SaveDriver driver(*job.parser(), status, prompt);
        struct StopAt {
            const export_::SaveDriver* driver;
            static unsigned char Callback(void* self) {
                return static_cast<StopAt*>(self)->driver->itemsSaved >= 40 ? 1 : 0;
            }
        } stop{&driver};
        job.parser()->store.SetStopCheck(StopCheck{&StopAt::Callback, &stop});
        driver.oeStore.storePath = maildir;
        export_::SaveOptions o;
        o.format = export_::OutputFormat::MailStore;
        o.removeIpmSubtree = true;  // as the command line saves
        EXPECT_EQ(driver.SaveSelectedFolders(o), export_::SaveOutcome::Stopped);
        ASSERT_GE(driver.itemsSaved, 40u);
        ASSERT_LT(driver.itemsSaved, kEnronItems);
        EXPECT_EQ(MailStoreMessages(maildir), driver.itemsSaved);
    }
    const size_t before = MailStoreMessages(maildir);
    const CliSave again = RunSave(StorePath("enron.pst"), "oe", "--mail-store " + Quote(maildir.string()));
    ASSERT_TRUE(again.account.is_object()) << again.err;
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.account["alreadyThere"], before);
    EXPECT_EQ(again.account["saved"], kEnronItems - before);
    EXPECT_EQ(MailStoreMessages(maildir), kEnronItems);
    const CliSave third = RunSave(StorePath("enron.pst"), "oe", "--mail-store " + Quote(maildir.string()));
    EXPECT_EQ(third.account["saved"], 0);
    EXPECT_EQ(third.account["alreadyThere"], kEnronItems);
    EXPECT_EQ(MailStoreMessages(maildir), kEnronItems);
}

}  // namespace
