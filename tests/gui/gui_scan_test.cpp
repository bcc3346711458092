// The scan from the window: Next on a store, the tree against the command
// line's, listing a folder, Back, open failures, the switch to the advanced
// scan, Stop and close during a scan.
#include <nlohmann/json.hpp>

#include <wx/uiaction.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "views/app_ids.h"
#include "scan/scan_job.h"
#include "store/pst_store.h"
#include "tests/damage_kit.h"
#include "tests/gui/gui_support.h"

using namespace gui_test;
using testing_support::ScratchDir;
using testing_support::StorePath;
using Json = nlohmann::json;

namespace {

const char* const kOpenFailure = "Unable to open source file. Please make sure that file is not shared.";

Json CliJson(const std::string& args) {
    const auto r = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " " + args);
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
    return Json::parse(r.out, nullptr, false);
}

// A store padded with copies of itself, so that the advanced scan has a
// long way to go.
std::filesystem::path PaddedStore(const ScratchDir& dir, const std::string& name, int copies) {
    const auto out = dir / "padded.ost";
    const auto bytes = testing_support::ReadFileBytes(StorePath(name));
    std::ofstream f(out, std::ios::binary);
    for (int i = 0; i < copies; ++i) f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

class GuiScan : public FrameTest {
protected:
    // Runs `action` once, from inside the running scan's event pumping.
    void DuringScan(std::function<void()> action) {
        // A padded sample scans in a few milliseconds: the window turns its
        // event loop at every stop check, so the action's timer is seen
        // while the scan runs however fast it is.
        frame->SetPumpInterval(0);
        duringScan_ = std::move(action);
        timer_.SetOwner(frame);
        frame->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (duringScan_ && frame->scanRunning() && frame->progress()->IsShown() &&
                !frame->progress()->ActivityText().empty()) {
                auto a = std::move(duringScan_);
                duringScan_ = nullptr;
                timer_.Stop();
                a();
            }
        });
        timer_.Start(20);
    }
    std::function<void()> duringScan_;
    wxTimer timer_;
};

class GuiScanTree : public GuiScan, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(GuiScanTree, TreeEqualsTheCommandLineScan) {
    const std::string store = StorePath(GetParam()).string();
    // The command line first: the window keeps the store open after its scan.
    const Json cli = CliJson("scan " + testing_support::Quote(store) + " --json");
    ASSERT_TRUE(cli.contains("folders"));
    const Json& folders = cli["folders"];

    ASSERT_TRUE(ScanStore(store));
    EXPECT_TRUE(prompt.messages.empty()) << prompt.messages.front();
    EXPECT_FALSE(page().IsShown());
    EXPECT_TRUE(frame->mainSplitter()->IsShown());
    EXPECT_FALSE(frame->progress()->IsShown());
    EXPECT_EQ(frame->previewView()->PageShown().filename(), "completed.html");
    EXPECT_EQ(frame->previewView()->Notice(), "Click item to see preview");
    EXPECT_TRUE(frame->BackEnabled());
    EXPECT_TRUE(frame->folderView()->tree()->IsEnabled());

    const auto shown = ShownTree(frame->folderView()->tree());
    ASSERT_EQ(shown.size(), folders.size() + 1);
    EXPECT_EQ(shown[0].text, store);
    EXPECT_EQ(shown[0].image, 9);
    EXPECT_EQ(shown[0].depth, 0);
    EXPECT_EQ(frame->folderView()->ShownState(frame->folderView()->ModelItem(shown[0].id)), artwork::kStateChecked);
    for (size_t i = 0; i < folders.size(); ++i) {
        const auto& f = folders[i];
        const auto& s = shown[i + 1];
        EXPECT_EQ(s.text, f["name"].get<std::string>()) << i;
        EXPECT_EQ(s.image, f["image"].get<int>()) << s.text;
        EXPECT_EQ(s.bold, f["bold"].get<bool>()) << s.text;
        EXPECT_EQ(s.bold, f["contentCount"].get<unsigned>() > 0) << s.text;
        EXPECT_EQ(s.depth, f["depth"].get<int>()) << s.text;
        // A folder without subfolders has nothing to expand in a tree control.
        if (f["expanded"].get<bool>() && frame->folderView()->tree()->ItemHasChildren(s.id)) {
            EXPECT_TRUE(s.expanded) << s.text;
        }
        EXPECT_EQ(frame->folderView()->ShownState(frame->folderView()->ModelItem(s.id)), artwork::kStateUnchecked)
            << s.text;
    }
    std::printf("[ %s ] tree rows: %zu in the window, %zu folders + the store from morvane-cli scan\n", GetParam(),
                shown.size(), folders.size());
}

INSTANTIATE_TEST_SUITE_P(Stores, GuiScanTree,
                         ::testing::Values("enron.pst", "ost4k-calendar.ost", "gopst-aspose-contacts.ost"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(GuiScan, ClickOnAFolderLabelListsItsRows) {
    const std::string store = StorePath("enron.pst").string();
    const Json cli = CliJson("scan " + testing_support::Quote(store) + " --json");
    // The first folder with items, and what the command line lists in it.
    size_t index = 0;
    for (; index < cli["folders"].size(); ++index)
        if (cli["folders"][index]["contentCount"].get<unsigned>() > 0) break;
    ASSERT_LT(index, cli["folders"].size());
    const Json& folder = cli["folders"][index];
    const Json listed = CliJson("list " + testing_support::Quote(store) + " --folder " +
                                std::to_string(folder["nid"].get<uint64_t>()) + " --json");
    ASSERT_TRUE(ScanStore(store));

    const auto shown = ShownTree(frame->folderView()->tree());
    ASSERT_GT(shown.size(), index + 1);
    const ShownItem& item = shown[index + 1];
    wxTreeCtrl* tree = frame->folderView()->tree();
    tree->EnsureVisible(item.id);
    Settle(50);
    wxRect label;
    ASSERT_TRUE(tree->GetBoundingRect(item.id, label, true));
    wxUIActionSimulator sim;
    sim.MouseMove(tree->ClientToScreen(label.GetPosition() + wxPoint(label.width / 2, label.height / 2)));
    sim.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return frame->listView()->Caption().StartsWith(wxString::FromUTF8(item.text)) &&
                                      !frame->listingRunning() && !frame->busy(); },
                        60000));
    Settle(50);
    const auto& rows = frame->listView()->rows();
    ASSERT_EQ(rows.size(), listed["rows"].size()) << item.text;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(platform::WideToUtf8(rows.Get(i).subject), listed["rows"][i]["subject"].get<std::string>()) << i;
        EXPECT_EQ(rows.Get(i).nid, listed["rows"][i]["nid"].get<uint64_t>()) << i;
    }
    EXPECT_EQ(frame->listView()->list()->GetItemCount(), static_cast<int>(rows.size()));
    EXPECT_EQ(frame->previewView()->Caption(), wxString::Format("%s (%zu )", wxString::FromUTF8(item.text), rows.size()));
    EXPECT_EQ(frame->listView()->Caption(), frame->previewView()->Caption());
    EXPECT_EQ(frame->itemCount(), rows.size());
    std::printf("[ enron ] folder \"%s\": %zu rows in the window, %zu from morvane-cli list\n", item.text.c_str(),
                rows.size(), listed["rows"].size());
}

TEST_F(GuiScan, BackReturnsToTheSourcePageWithThePathKept) {
    const std::string store = StorePath("gopst-aspose-contacts.ost").string();
    ASSERT_TRUE(ScanStore(store));
    wxCommandEvent back(wxEVT_MENU, ids::kBack);
    frame->GetEventHandler()->ProcessEvent(back);
    EXPECT_EQ(frame->wizardStep(), 0);
    EXPECT_TRUE(page().IsShown());
    EXPECT_FALSE(frame->mainSplitter()->IsShown());
    EXPECT_EQ(page().pathEdit()->GetValue(), wxString::FromUTF8(store));
    EXPECT_EQ(page().validatedPath(), wxString::FromUTF8(store));
    EXPECT_FALSE(frame->BackEnabled());
    // And a second scan runs from there.
    ASSERT_TRUE(ScanStore(store));
    EXPECT_GT(ShownTree(frame->folderView()->tree()).size(), 1u);
}

TEST_F(GuiScan, AStoreThatCannotBeOpenedShowsTheOpenFailureAndNextStaysDisabled) {
    ScratchDir dir;
    // A store another program holds cannot be opened; a file with no store
    // header and no store page in it is no store.
    const auto held = dir / "held.ost";
    std::filesystem::copy_file(StorePath("gopst-aspose-contacts.ost"), held);
    store::PstStore holder;
    ASSERT_TRUE(holder.OpenStore(held));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool write;
        const char* message;
    };
    const char* const notAStore = "This file is not an Outlook data file.";
    const Case cases[] = {{"held.ost", {}, false, kOpenFailure},
                          {"empty.ost", {}, true, notAStore},
                          {"short.ost", {'!', 'B', 'D', 'N', 1, 2}, true, notAStore}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        if (c.write) testing_support::WriteFileBytes(path, c.bytes);
        prompt.messages.clear();
        ASSERT_TRUE(ScanStore(path.string()));
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0], c.message);
        EXPECT_TRUE(frame->openFailed());
        EXPECT_FALSE(frame->NextEnabled());
        EXPECT_FALSE(frame->previewView()->SaveButtonShown());
        // Only the store's own item.
        EXPECT_EQ(ShownTree(frame->folderView()->tree()).size(), 1u);
        // The pane does not say the scan completed: it says the file was
        // not opened, and why.
        EXPECT_NE(frame->previewView()->PageShown().filename(), "completed.html");
        const std::string& shown = frame->previewView()->DocumentShown();
        EXPECT_NE(shown.find("The file could not be opened"), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Scanning completed"), std::string::npos) << shown;
        // Next from the menu does nothing now; Back leads to the page.
        wxCommandEvent next(wxEVT_MENU, ids::kNext);
        frame->GetEventHandler()->ProcessEvent(next);
        EXPECT_EQ(frame->wizardStep(), 2);
        wxCommandEvent back(wxEVT_MENU, ids::kBack);
        frame->GetEventHandler()->ProcessEvent(back);
        EXPECT_EQ(frame->wizardStep(), 0);
        EXPECT_TRUE(page().IsShown());
    }
    // A good store after a failure opens and clears the failure.
    ASSERT_TRUE(ScanStore(StorePath("gopst-aspose-contacts.ost").string()));
    EXPECT_FALSE(frame->openFailed());
    EXPECT_TRUE(frame->NextEnabled());
    EXPECT_TRUE(frame->previewView()->SaveButtonShown());
}

TEST_F(GuiScan, ADamagedStoreOrNoiseSwitchesToTheAdvancedScan) {
    ScratchDir dir;
    // Noise holds neither a store's header nor a page of one: it is shown
    // as the open failure, and nothing is scanned.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(64 * 1024);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    testing_support::WriteFileBytes(dir / "noise.ost", noise);
    ASSERT_TRUE(ScanStore((dir / "noise.ost").string()));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "This file is not an Outlook data file.");
    EXPECT_TRUE(frame->openFailed());
    wxCommandEvent back(wxEVT_MENU, ids::kBack);
    frame->GetEventHandler()->ProcessEvent(back);
    prompt.messages.clear();

    // A store whose header is zeroed: what the pages say stands in for it,
    // and the advanced scan takes over.
    const auto headerless = dir / "headerless.ost";
    testing_support::WriteDamagedCopy(StorePath("pstsdk-sample1-unicode.pst"), headerless, testing_support::Damage::Header);
    ASSERT_TRUE(ScanStore(headerless.string()));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], platform::WideToUtf8(scan::kSwitchToAdvancedText));
    EXPECT_FALSE(frame->openFailed());
    EXPECT_TRUE(frame->scanJob().switchedToAdvanced());
    EXPECT_GT(ShownTree(frame->folderView()->tree()).size(), 1u);
    frame->GetEventHandler()->ProcessEvent(back);
    prompt.messages.clear();

    const auto copy = dir / "damaged.ost";
    testing_support::WriteDamagedCopy(StorePath("pstsdk-sample2-ansi.pst"), copy, testing_support::Damage::ZeroNodeRoot);
    ASSERT_TRUE(ScanStore(copy.string()));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], platform::WideToUtf8(scan::kSwitchToAdvancedText));
    EXPECT_TRUE(frame->scanJob().switchedToAdvanced());
    EXPECT_GT(ShownTree(frame->folderView()->tree()).size(), 1u);
}

TEST_F(GuiScan, StopDuringAnAdvancedScanEndsItAndLeavesAUsableTree) {
    ScratchDir dir;
    const auto big = PaddedStore(dir, "ost4k-calendar.ost", 8);
    // The first Stop is answered No and the scan goes on; the second Yes.
    prompt.answers = {false, true};
    int asked = 0;
    DuringScan([&] {
        frame->progress()->OnCancelRequest();
        ++asked;
        EXPECT_FALSE(frame->stopFlag());
        frame->progress()->OnCancelRequest();
        ++asked;
        EXPECT_TRUE(frame->stopFlag());
    });
    ASSERT_TRUE(ScanStore(big.string(), true));
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(prompt.questions.size(), 2u);
    EXPECT_EQ(prompt.questions[0], "Do you really want to stop current process?");
    EXPECT_TRUE(frame->scanJob().parser()->store.Stopped());
    EXPECT_FALSE(frame->progress()->IsShown());
    EXPECT_EQ(frame->previewView()->PageShown().filename(), "completed.html");
    const auto shown = ShownTree(frame->folderView()->tree());
    ASSERT_GE(shown.size(), 1u);
    EXPECT_TRUE(frame->folderView()->tree()->IsEnabled());
    const PumpStats& p = frame->pumpStats();
    std::printf("[ stop ] %zu tree rows after the stop; %llu stop checks, %llu event pumps, longest gap %.1f ms\n",
                shown.size(), static_cast<unsigned long long>(p.calls), static_cast<unsigned long long>(p.pumps),
                p.maxGapMs);
}

// The window's responsiveness on a large store, for people to read: the
// scan runs to its end and the longest time between two event pumps is
// printed. Only when MORVANE_GUI_LARGE_STORE names a store (bench/ makes
// one of 1 GB); timing is never asserted.
TEST_F(GuiScan, ALargeStoreScansWithTheWindowResponsive) {
    const char* large = std::getenv("MORVANE_GUI_LARGE_STORE");
    if (large == nullptr || *large == '\0') GTEST_SKIP() << "MORVANE_GUI_LARGE_STORE not set";
    ASSERT_TRUE(ScanStore(large, true));
    EXPECT_FALSE(frame->scanJob().parser()->store.Stopped());
    EXPECT_GE(ShownTree(frame->folderView()->tree()).size(), 2u);
    const PumpStats& p = frame->pumpStats();
    std::printf("[ large ] %llu stop checks, %llu event pumps, longest gap %.1f ms\n",
                static_cast<unsigned long long>(p.calls), static_cast<unsigned long long>(p.pumps), p.maxGapMs);
}

TEST_F(GuiScan, BackAndANewScanDuringAScanAreRefused) {
    ScratchDir dir;
    const auto big = PaddedStore(dir, "ost4k-calendar.ost", 8);
    prompt.answers = {true};
    DuringScan([&] {
        EXPECT_TRUE(frame->BackEnabled());
        wxCommandEvent back(wxEVT_MENU, ids::kBack);
        frame->GetEventHandler()->ProcessEvent(back);
        EXPECT_EQ(frame->wizardStep(), 2);
        frame->progress()->OnCancelRequest();
    });
    ASSERT_TRUE(ScanStore(big.string(), true));
    ASSERT_GE(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Please stop the current process.");
    EXPECT_EQ(frame->wizardStep(), 2);
}

TEST_F(GuiScan, ClosingDuringAScanIsDeferredUntilTheScanStops) {
    ScratchDir dir;
    const auto big = PaddedStore(dir, "ost4k-calendar.ost", 8);
    prompt.answers = {true};
    bool vetoed = false;
    DuringScan([&] {
        vetoed = !frame->Close();
        EXPECT_TRUE(frame->closePending());
        EXPECT_FALSE(wxPendingDelete.Member(frame));
    });
    PressNextWith(big.string(), true);
    ASSERT_TRUE(WaitFor([] { return wxTopLevelWindows.IsEmpty(); }, 240000));
    frame = nullptr;
    EXPECT_TRUE(vetoed);
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0], "Are you sure, you want to close this application ?");
}
