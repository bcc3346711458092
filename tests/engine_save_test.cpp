// MSG and PST saves through the engine: the save driver hands every item to
// a stand-in engine with its hand-off files in place, MSG files are named
// and placed as the EML files are, and a PST split starts a new engine that
// is told the current folder again.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <sys/wait.h>

#include "export/output_naming.h"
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
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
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

export_::SaveOptions To(const fs::path& dest, bool pst) {
    export_::SaveOptions o;
    o.toOutlook = true;
    o.primaryFormat = pst;
    o.removeIpmSubtree = true;
    o.destinationPath = dest.wstring();
    return o;
}

const char* kStore = "tghanem-nested.pst";

TEST(EngineSave, MsgSaveHandsEveryItemOverWithItsFiles) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(kStore), false));
    s.TickAll();
    // The EML save of the same folders counts the items the MSG save must.
    ScratchDir eml;
    export_::SaveOptions e = To(eml.path(), false);
    e.toOutlook = false;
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
        fs::path twin = eml.path() / fs::relative(f, dest);
        twin.replace_extension(".eml");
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
    for (const auto& e : fs::recursive_directory_iterator(platform::PrivateTempFolder()))
        EXPECT_NE(e.path().filename().string().rfind("11comtextjj", 0), 0u) << e.path();
    // MSG connects with empty texts.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "open |"), 1);
    EXPECT_TRUE(s.prompt.messages.empty());
    EXPECT_TRUE(NoChildren());
}

TEST(EngineSave, PstSplitStartsANewFileWithTheCurrentFolder) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath(kStore), false));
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

    const auto lines = Lines(out / "engine.log");
    const std::string open = "open " + dest.string() + "/|SplitTGHANEM-NESTED.PST";
    size_t opens = 0, items = 0, itemsSinceOpen = 0;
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
            lastFolder = lines[i];
        } else if (StartsWith(lines[i], "item ")) {
            ++items;
            ++itemsSinceOpen;
            EXPECT_LE(itemsSinceOpen, 2u);
        }
    }
    EXPECT_EQ(items, driver.itemsSaved);
    EXPECT_EQ(opens, items / 2 + 1);
    // Every file finished was reported, in order, each a new file.
    ASSERT_EQ(driver.engine.savedPstFiles.size(), opens);
    ASSERT_EQ(driver.engine.savedStoreNames.size(), opens);
    EXPECT_EQ(driver.engine.savedPstFiles[0], (dest / "SplitTGHANEM-NESTED.PST").wstring());
    EXPECT_EQ(driver.engine.savedPstFiles[1], (dest / "SplitTGHANEM-NESTED (2).PST").wstring());
    for (const std::wstring& f : driver.engine.savedPstFiles) EXPECT_TRUE(fs::is_regular_file(f));
    EXPECT_TRUE(s.prompt.messages.empty());
    EXPECT_TRUE(NoChildren());

    // The next save starts its lists afresh.
    ScratchDir out2;
    export_::SaveOptions again = To(out2.path(), true);
    ASSERT_EQ(driver.SaveSelectedFolders(again), export_::SaveOutcome::Done);
    EXPECT_EQ(driver.engine.savedPstFiles.size(), 1u);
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
