// MSG and PST saves through the engine: the save driver hands every item to
// a stand-in engine with its hand-off files in place, MSG files are named
// and placed as the EML files are, and a PST split starts a new engine that
// is told the current folder again.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <sys/wait.h>

#include "export/output_naming.h"
#include "platform/native_file.h"
#include "platform/temp_paths.h"
#include "export/save_driver.h"
#include "platform/text.h"
#include "render/class_mapping.h"
#include "scan/scan_job.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class RecordingPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

struct Session {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    RecordingPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    scan::CVardentPstParser& p() { return *job.parser(); }
    void TickAll() {
        for (scan::TreeItem t : p().folderTable.treeItem)
            if (t != scan::kTreeRoot) tree.SetCheck(t, true);
    }
    // Where the EML save put the item an MSG save wrote as `msg` (relative
    // to its destination): the same place, .eml for .msg, but that a save
    // for Outlook maps the store's IPM subtree onto its own top whatever the
    // subtree's name, while an EML save keeps a name it does not know.
    fs::path EmlTwin(const fs::path& emlRoot, const fs::path& msg) {
        fs::path twin = emlRoot / msg;
        twin.replace_extension(".eml");
        if (fs::is_regular_file(twin)) return twin;
        const long row = p().folderTable.FindNid(export_::FindIpmSubtree(p().store, p().folderTable));
        if (row < 0) return twin;
        fs::path under = emlRoot / platform::PathFromWide(p().folderTable.name[static_cast<size_t>(row)]) / msg;
        under.replace_extension(".eml");
        return under;
    }
};


std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool NoChildren() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Every entry under this process's work folders (other runs under the same
// user may be saving meanwhile, in folders of their own).
std::vector<fs::path> OwnWorkEntries(const fs::path& workFolder) {
    std::vector<fs::path> out;
    const std::string mine = std::to_string(platform::CurrentProcessId()) + "-";
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(workFolder.parent_path(), ec)) {
        if (!StartsWith(folder.path().filename().string(), mine)) continue;
        for (const auto& e : fs::recursive_directory_iterator(folder.path(), ec)) out.push_back(e.path());
    }
    return out;
}

export_::SaveOptions To(const fs::path& dest, bool pst) {
    export_::SaveOptions o;
    o.format = pst ? export_::OutputFormat::Pst : export_::OutputFormat::Msg;
    o.removeIpmSubtree = true;
    o.destinationPath = dest.wstring();
    return o;
}

const char* kStore = "tghanem-nested.pst";

// The first "Subject: " line of a message file, as it stands.
std::string SubjectLine(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (end == at) break;
        if (text.compare(at, 9, "Subject: ") == 0) return text.substr(at + 9, end - at - 9);
        at = end + 2;
    }
    return {};
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned char StopFlag(void* flag) { return *static_cast<bool*>(flag) ? 1 : 0; }

TEST(EngineSave, MsgSaveHandsEveryItemOverWithItsFiles) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(kStore), false));
    s.TickAll();
    // The EML save of the same folders counts the items the MSG save must.
    ScratchDir eml;
    export_::SaveOptions e = To(eml.path(), false);
    e.format = export_::OutputFormat::Eml;
    uint64_t emlItems = 0;
    {
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ASSERT_EQ(driver.SaveSelectedFolders(e), export_::SaveOutcome::Done);
        emlItems = driver.itemsSaved;
    }
    ASSERT_GT(emlItems, 1u);

    ScratchDir out;
    ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
    const fs::path dest = out / "dest";
    fs::create_directories(dest);
    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
    ASSERT_EQ(driver.SaveSelectedFolders(To(dest, false)), export_::SaveOutcome::Done);
    EXPECT_EQ(driver.itemsSaved, emlItems);
    ASSERT_EQ(driver.savedFiles.size(), emlItems);
    for (const fs::path& f : driver.savedFiles) {
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
        EXPECT_EQ(f.extension(), ".msg");
        // Where the EML file of the same item went, .msg for .eml.
        const fs::path twin = s.EmlTwin(eml.path(), fs::relative(f, dest));
        EXPECT_TRUE(fs::is_regular_file(twin)) << twin;
    }
    const auto lines = Lines(out / "engine.log");
    size_t handoffs = 0;
    for (const std::string& l : lines) {
        if (!StartsWith(l, "handoff")) continue;
        ++handoffs;
        // The item's three files are all there when its record arrives.
        EXPECT_EQ(l, "handoff eml=1 tprop=1 t=1");
    }
    EXPECT_EQ(handoffs, emlItems);
    // The item files lived only while their item was saved.
    ASSERT_FALSE(s.p().store.workFolder().empty());
    for (const fs::path& e : OwnWorkEntries(s.p().store.workFolder()))
        EXPECT_FALSE(StartsWith(e.filename().string(), "11comtextjj")) << e;
    // MSG connects with empty texts.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "open |"), 1);
    EXPECT_TRUE(s.prompt.messages.empty());
    EXPECT_TRUE(NoChildren());
}

TEST(EngineSave, PstSplitStartsANewFileWithTheCurrentFolder) {
    // The second store keeps more items in one folder than a split takes,
    // so a file overshooting its split (items already with the engine
    // going into it) would show.
    for (const char* store : {"gopst-support.pst", kStore}) {
    SCOPED_TRACE(store);
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(store), false));
    s.TickAll();
    ScratchDir out;
    ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
    ScopedEnv size("MORVANE_FAKE_ENGINE_ITEM_SIZE", "1000");
    const fs::path dest = out / "dest";
    fs::create_directories(dest);

    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
    // Option 1 splits at 2 steps: every second item here.
    driver.splitStepBytes = 1000;
    export_::SaveOptions o = To(dest, true);
    o.splitIndex = 1;
    o.storePrefix = L"Split";
    ASSERT_EQ(driver.SaveSelectedFolders(o), export_::SaveOutcome::Done);
    ASSERT_GE(driver.itemsSaved, 3u);

    const std::wstring storeName = export_::PstStoreName(StorePath(store).wstring(), L"Split");
    const auto lines = Lines(out / "engine.log");
    const std::string open = "open " + dest.string() + "/|" + platform::WideToUtf8(storeName);
    const std::wstring stem = fs::path(storeName).stem().wstring();
    size_t opens = 0, items = 0, itemsSinceOpen = 0, mostInAFolder = 0, inFolder = 0;
    std::string lastFolder;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(lines[i], "open ")) {
            // Always the same folder and store name.
            EXPECT_EQ(lines[i], open);
            if (opens > 0) {
                // The split came after two items, and the new file is told
                // the folder the items were going into first.
                EXPECT_EQ(itemsSinceOpen, 2u);
                ASSERT_LT(i + 1, lines.size());
                EXPECT_EQ(lines[i + 1], lastFolder);
            }
            ++opens;
            itemsSinceOpen = 0;
        } else if (StartsWith(lines[i], "folder ")) {
            if (lines[i] != lastFolder) inFolder = 0;
            lastFolder = lines[i];
        } else if (StartsWith(lines[i], "item ")) {
            ++items;
            ++itemsSinceOpen;
            mostInAFolder = std::max(mostInAFolder, ++inFolder);
            EXPECT_LE(itemsSinceOpen, 2u);
        }
    }
    if (std::string(store) != kStore) EXPECT_GT(mostInAFolder, export_::kItemsInFlight);
    EXPECT_EQ(items, driver.itemsSaved);
    EXPECT_EQ(opens, items / 2 + 1);
    // Every file finished was reported, in order, each a new file.
    ASSERT_EQ(driver.engine.savedPstFiles.size(), opens);
    ASSERT_EQ(driver.engine.savedStoreNames.size(), opens);
    EXPECT_EQ(driver.engine.savedPstFiles[0], (dest / storeName).wstring());
    EXPECT_EQ(driver.engine.savedPstFiles[1], (dest / (stem + L" (2).PST")).wstring());
    for (const std::wstring& f : driver.engine.savedPstFiles) EXPECT_TRUE(fs::is_regular_file(f));
    EXPECT_TRUE(s.prompt.messages.empty());
    EXPECT_TRUE(NoChildren());

    // The next save starts its lists afresh.
    ScratchDir out2;
    export_::SaveOptions again = To(out2.path(), true);
    ASSERT_EQ(driver.SaveSelectedFolders(again), export_::SaveOutcome::Done);
    EXPECT_EQ(driver.engine.savedPstFiles.size(), 1u);
    }
}

TEST(EngineSave, AFailedSplitSaysSoOnceAndNothingMoreIsSaved) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(kStore), false));
    s.TickAll();
    ScratchDir out;
    ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
    driver.splitStepBytes = 500;
    export_::SaveOptions o = To(out.path(), true);
    o.splitIndex = 1;
    // The first engine is found; the one after the split is not.
    driver.engine.onReport = [&](uint32_t dwData, const std::vector<uint8_t>&) {
        if (dwData == 3) driver.engine.enginePath = out / "gone";
    };
    driver.SaveSelectedFolders(o);
    ASSERT_EQ(s.prompt.messages.size(), 1u);
    EXPECT_EQ(s.prompt.messages[0], L"Some problem occurs while saving");
    EXPECT_EQ(driver.itemsSaved, 1u);
    EXPECT_EQ(driver.engine.savedPstFiles.size(), 1u);
    EXPECT_TRUE(NoChildren());
}

// The engine writes items while the next ones are prepared, on this thread
// or on helpers running ahead. A slow engine shows it: each item's message
// file stays as it was over the engine's whole write, and it is that item's
// own (the subject of the EML save's file of the same name), so the files
// of the items after it never reach it early.
TEST(EngineSave, EachItemIsWrittenFromItsOwnFilesWhileTheNextIsPrepared) {
    // Helpers prepare items far enough ahead only in a store of more items.
    for (const unsigned helpers : {0u, 4u}) {
    const char* store = helpers == 0 ? kStore : "enron.pst";
    SCOPED_TRACE(store);
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(store), false));
    s.TickAll();
    ScratchDir eml;
    export_::SaveOptions e = To(eml.path(), false);
    e.format = export_::OutputFormat::Eml;
    {
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ASSERT_EQ(driver.SaveSelectedFolders(e), export_::SaveOutcome::Done);
        ASSERT_GT(driver.itemsSaved, 2u);
    }
    ScratchDir out;
    ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
    ScopedEnv mode("MORVANE_FAKE_ENGINE_MODE", "slow");
    ScopedEnv delay("MORVANE_FAKE_ENGINE_DELAY_MS", "30");
    ScopedEnv subjects("MORVANE_FAKE_ENGINE_SUBJECTS", "1");
    const fs::path dest = out / "dest";
    fs::create_directories(dest);
    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
    driver.itemHelpers = helpers;
    ASSERT_EQ(driver.SaveSelectedFolders(To(dest, false)), export_::SaveOutcome::Done);
    ASSERT_GT(driver.itemsSaved, 2u);
    ASSERT_EQ(driver.savedFiles.size(), driver.itemsSaved);

    size_t stable = 0, subjectLines = 0;
    std::set<std::string> handoffFolders;
    for (const std::string& l : Lines(out / "engine.log")) {
        if (StartsWith(l, "read from ")) handoffFolders.insert(l.substr(10));
        if (StartsWith(l, "stable ")) {
            EXPECT_EQ(l, "stable 1");
            ++stable;
        } else if (StartsWith(l, "subject ")) {
            ++subjectLines;
            const size_t bar = l.find('|');
            ASSERT_NE(bar, std::string::npos) << l;
            const fs::path twin = s.EmlTwin(eml.path(), fs::relative(fs::path(l.substr(8, bar - 8)), dest));
            ASSERT_TRUE(fs::is_regular_file(twin)) << twin;
            EXPECT_EQ(l.substr(bar + 1), SubjectLine(ReadText(twin))) << twin;
        }
    }
    EXPECT_EQ(stable, driver.itemsSaved);
    EXPECT_EQ(subjectLines, driver.itemsSaved);
    // Items prepared by helpers ahead of those with the engine had folders
    // of their own besides those.
    if (helpers > 0) EXPECT_GT(handoffFolders.size(), export_::kItemsInFlight + 1);
    // The hand-off folders went with the save: this process's own work
    // folders are looked in, as other runs under the same user may be
    // saving at the moment.
    ASSERT_FALSE(s.p().store.workFolder().empty());
    for (const fs::path& e : OwnWorkEntries(s.p().store.workFolder()))
        EXPECT_FALSE(StartsWith(e.filename().string(), "handoff-")) << e;
    EXPECT_TRUE(NoChildren());
    }
}

// Items passed over never reach the engine: in a save again into an output
// that holds all but one item of a folder, that one item is with the engine
// while the many after it are found already there, and the item its
// hand-off folder is given to next must wait for the engine's answer, not
// write its files over those being read. A slow engine shows it.
TEST(EngineSave, AnItemWaitsForItsHandOffFolderPastItemsAlreadyThere) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("enron.pst"), false));
    s.TickAll();
    for (const unsigned helpers : {0u, 4u}) {
        SCOPED_TRACE("helpers " + std::to_string(helpers));
        ScratchDir out;
        const fs::path dest = out / "dest";
        fs::create_directories(dest);
        {
            export_::SaveDriver driver(s.p(), s.status, s.prompt);
            driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
            ASSERT_EQ(driver.SaveSelectedFolders(To(dest, false)), export_::SaveOutcome::Done);
        }
        // The folder of the most items loses its first file.
        fs::path largest;
        size_t most = 0;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_directory()) continue;
            size_t n = 0;
            for (const auto& f : fs::directory_iterator(e.path())) n += f.path().extension() == ".msg";
            if (n > most) {
                most = n;
                largest = e.path();
            }
        }
        // More items after it than hand-off folders the save has.
        ASSERT_GT(most, export_::kItemsInFlight + 1 + helpers * 2 + 2);
        ASSERT_TRUE(fs::remove(largest / "1.msg"));

        ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
        ScopedEnv mode("MORVANE_FAKE_ENGINE_MODE", "slow");
        ScopedEnv delay("MORVANE_FAKE_ENGINE_DELAY_MS", "400");
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
        driver.itemHelpers = helpers;
        ASSERT_EQ(driver.SaveSelectedFolders(To(dest, false)), export_::SaveOutcome::Done);
        EXPECT_EQ(driver.itemsSaved, 1u);
        EXPECT_TRUE(fs::is_regular_file(largest / "1.msg"));
        const auto lines = Lines(out / "engine.log");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "stable 1"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "stable 0"), 0);
        EXPECT_TRUE(NoChildren());
    }
}

// An engine that dies while it writes an item, with the next item already
// prepared: that item fails, the ones after it fail at once, only the items
// the engine did are counted (for a PST none: its file was never finished),
// every other item is in the account as not saved with the engine's end,
// and no process is left. An MSG file the engine wrote whole before it died
// is counted even though its answer never came (the account said one fewer
// than the files on the disk). An engine whose end comes a while after its
// link went is waited for, so its end is still the reason given (it was
// "Can not comunicate with service" alone).
TEST(EngineSave, AnEngineDyingMidSaveCountsOnlyWhatItDid) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(kStore), false));
    s.TickAll();
    struct Case {
        const char* mode;
        size_t msgFiles;  // the MSG files the engine wrote before it died
    };
    const Case cases[] = {{"crash", 1}, {"crash-written", 2}, {"crash-lingering", 1}};
    for (const Case& c : cases) {
        for (const bool pst : {false, true}) {
            SCOPED_TRACE(std::string(c.mode) + (pst ? " pst" : " msg"));
            ScratchDir out;
            ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
            ScopedEnv mode("MORVANE_FAKE_ENGINE_MODE", c.mode);
            ScopedEnv at("MORVANE_FAKE_ENGINE_CRASH_AT", "2");
            const fs::path dest = out / "dest";
            fs::create_directories(dest);
            export_::SaveDriver driver(s.p(), s.status, s.prompt);
            driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
            driver.engine.replyTimeout = std::chrono::seconds(20);
            EXPECT_EQ(driver.SaveSelectedFolders(To(dest, pst)), export_::SaveOutcome::Done);
            const size_t written = c.msgFiles;
            EXPECT_EQ(driver.itemsSaved, pst ? 0u : written);
            const export_::SaveAccount& account = driver.account;
            EXPECT_EQ(account.saved(), pst ? 0u : written);
            EXPECT_EQ(account.verdict(),
                      pst ? export_::SaveAccount::Verdict::Nothing : export_::SaveAccount::Verdict::Partial);
            EXPECT_GT(account.refused(), 1u);
            const auto reasons = account.FirstReasons(5);
            ASSERT_FALSE(reasons.empty());
            EXPECT_NE(reasons[0].find(L"the engine stopped, it was killed by signal 9"), std::wstring::npos)
                << platform::WideToUtf8(reasons[0]);
            const auto lines = Lines(out / "engine.log");
            EXPECT_EQ(static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                        [](const std::string& l) { return StartsWith(l, "item "); })),
                      written);
            if (!pst) {
                // The files the engine wrote, and only they.
                std::vector<std::string> saved, onDisk;
                for (const fs::path& f : driver.savedFiles) {
                    EXPECT_TRUE(fs::is_regular_file(f)) << f;
                    saved.push_back(fs::relative(f, dest).generic_string());
                }
                for (const auto& e : fs::recursive_directory_iterator(dest))
                    if (e.path().extension() == ".msg") onDisk.push_back(fs::relative(e.path(), dest).generic_string());
                std::sort(saved.begin(), saved.end());
                std::sort(onDisk.begin(), onDisk.end());
                EXPECT_EQ(saved, onDisk);
                EXPECT_EQ(saved.size(), written);
            } else {
                // The engine never finished its file.
                EXPECT_TRUE(driver.engine.savedPstFiles.empty());
            }
            // The failed records are not the user's to hear about.
            EXPECT_TRUE(s.prompt.messages.empty());
            EXPECT_EQ(driver.engine.EngineProcess(), 0);
            EXPECT_TRUE(NoChildren());
        }
    }
}

// Stop pressed while the engine writes an item: that item is finished and
// counted, and so is every item already sent ahead of it; the item prepared
// meanwhile is not handed over, and the engine is closed in order.
TEST(EngineSave, AStopHandsNothingMoreToTheEngine) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(kStore), false));
    s.TickAll();
    for (const bool pst : {false, true}) {
        SCOPED_TRACE(pst ? "pst" : "msg");
        ScratchDir out;
        ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
        const fs::path dest = out / "dest";
        fs::create_directories(dest);
        bool stop = false;
        const StopCheck before = s.p().store.stopCheck();
        s.p().store.SetStopCheck(StopCheck{StopFlag, &stop});
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
        // The first item's answer brings its size report: Stop is pressed
        // then, with that item and those sent ahead of it still outstanding.
        size_t sentAtStop = 0;
        driver.engine.onReport = [&](uint32_t dwData, const std::vector<uint8_t>&) {
            if (dwData != 3 || stop) return;
            stop = true;
            sentAtStop = driver.engine.ItemsPending();
        };
        EXPECT_EQ(driver.SaveSelectedFolders(To(dest, pst)), export_::SaveOutcome::Stopped);
        s.p().store.SetStopCheck(before);
        EXPECT_GE(sentAtStop, 1u);
        EXPECT_LE(sentAtStop, export_::kItemsInFlight);
        // Every item the engine had was finished and counted; none went after.
        EXPECT_EQ(driver.itemsSaved, sentAtStop);
        const auto lines = Lines(out / "engine.log");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return StartsWith(l, "item "); }),
                  static_cast<std::ptrdiff_t>(sentAtStop));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "close"), 1);
        if (pst) EXPECT_EQ(driver.engine.savedPstFiles.size(), 1u);
        EXPECT_TRUE(NoChildren());
    }
}

// The files of an item are written over those the item two before left in
// the same hand-off folder. Whatever this item does not write again (an
// RTF body the item before had, say) must be gone when the engine looks,
// or the engine would take it for this item's.
TEST(EngineSave, AHandOffFolderHoldsOnlyItsOwnItemsFiles) {
    size_t withRtf = 0, withoutRtf = 0;
    // The list store has an item with an RTF body and then two without.
    for (const char* store : {kStore, "javalibpst-dist-list.pst", "tika-body-types.pst"})
    for (const unsigned helpers : {0u, 3u}) {
        SCOPED_TRACE(std::string(store) + ", helpers " + std::to_string(helpers));
        Session s;
        ASSERT_TRUE(s.job.RunScan(StorePath(store), false));
        s.TickAll();
        ScratchDir out;
        ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", (out / "engine.log").string());
        ScopedEnv files("MORVANE_FAKE_ENGINE_FILES", "1");
        const fs::path dest = out / "dest";
        fs::create_directories(dest);
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        driver.engine.enginePath = MORVANE_FAKE_ENGINE_PATH;
        driver.itemHelpers = helpers;
        ASSERT_EQ(driver.SaveSelectedFolders(To(dest, false)), export_::SaveOutcome::Done);
        size_t items = 0;
        for (const std::string& l : Lines(out / "engine.log")) {
            if (!StartsWith(l, "files ")) continue;
            ++items;
            const size_t bar = l.find(" | rtf ");
            const size_t valuesAt = l.find(" | values");
            ASSERT_NE(bar, std::string::npos) << l;
            ASSERT_NE(valuesAt, std::string::npos) << l;
            const std::string rtf = l.substr(bar + 7, valuesAt - bar - 7);
            // The item's own files: the three, its records, the RTF body the
            // text names and the value files its records name, no others.
            std::vector<std::string> own = {"11comtextjj.t", "11comtextjj.tProp", "EmlFile.Eml", "ItemRecords.mrec"};
            std::istringstream values(l.substr(valuesAt + 9));
            for (std::string v; values >> v;) own.push_back(v);
            if (rtf != "NO") {
                ++withRtf;
                own.push_back(rtf);
            } else {
                ++withoutRtf;
            }
            std::sort(own.begin(), own.end());
            std::string want = "files";
            for (const std::string& n : own) want += " " + n;
            EXPECT_EQ(l.substr(0, bar), want);
        }
        EXPECT_EQ(items, driver.itemsSaved);
        EXPECT_TRUE(NoChildren());
    }
    // Both kinds of item came through, one after the other.
    EXPECT_GT(withRtf, 0u);
    EXPECT_GT(withoutRtf, 0u);
}

TEST(EngineSave, TheCommandLineReachesTheEngine) {
    for (const char* format : {"msg", "pst"}) {
        SCOPED_TRACE(format);
        ScratchDir out;
        const CommandResult r = RunCommand(Quote(MORVANE_CLI_PATH) + " save " + Quote(StorePath(kStore).string()) +
                                           " --format " + format + " --all --quiet --dest " + Quote(out.path().string()));
        // Never the texts of an engine that is missing or unreachable.
        EXPECT_EQ(r.err.find("Unable to open outlook engine"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Can not comunicate with service"), std::string::npos) << r.err;
        if (r.exitCode != 0) {
            // The stand-in writers say what is missing; the save ends cleanly.
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(std::string("Engine: The ") + (std::string(format) == "msg" ? "MSG" : "PST") +
                                 " writer is not built into this engine"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("Nothing was saved."), std::string::npos);
        }
    }
}

}  // namespace
