// Screenshots of every window, for people to look at: taken only when
// MORVANE_SHOTS_DIR names a folder (scripts/gui-screenshots sets it), since
// a picture cannot be checked by a test.
#include <wx/display.h>

#include <cstdlib>
#include <fstream>

#include "app/about_dialog.h"
#include "tests/gui/gui_support.h"

using namespace gui_test;
using testing_support::StorePath;

namespace {

class GuiScreens : public FrameTest {
protected:
    void SetUp() override {
        const char* dir = std::getenv("MORVANE_SHOTS_DIR");
        if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "MORVANE_SHOTS_DIR not set";
        shots = dir;
        std::filesystem::create_directories(shots);
        FrameTest::SetUp();
        frame->SetSize(wxGetDisplaySize());
        frame->Move(0, 0);
        Settle(300);
    }
    void Shot(const std::string& name) {
        Settle(400);
        const std::string cmd = "import -window root " + testing_support::Quote((shots / (name + ".png")).string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::filesystem::path shots;
};

}  // namespace

TEST_F(GuiScreens, EveryWizardStepAndDialog) {
    Shot("1-source-page");

    // The progress window, taken from inside a running advanced scan of a
    // store long enough to be caught.
    testing_support::ScratchDir dir;
    const auto big = dir / "padded.ost";
    {
        const auto bytes = testing_support::ReadFileBytes(StorePath("ost4k-calendar.ost"));
        std::ofstream f(big, std::ios::binary);
        for (int i = 0; i < 48; ++i) f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const std::string store = big.string();
    bool taken = false;
    wxLongLong shownAt = 0;
    wxTimer during;
    during.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (taken || !frame->scanRunning() || !frame->progress()->IsShown() ||
            frame->progress()->ActivityText().empty())
            return;
        if (shownAt == 0) shownAt = wxGetLocalTimeMillis();
        if (wxGetLocalTimeMillis() - shownAt < 20) return;
        taken = true;
        during.Stop();
        // Paint both windows before the X server is read: a timer tick
        // comes before the expose events the scan's pumps would handle.
        frame->Update();
        frame->progress()->Raise();
        frame->progress()->Update();
        const std::string cmd = "import -window root " + testing_support::Quote((shots / "2-scanning.png").string());
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    });
    during.Start(5);
    ASSERT_TRUE(ScanStore(store, true));
    // The shot waits until the window has been up for a few pumps, so it
    // has been laid out and drawn.
    if (!taken) std::printf("[ shots ] the scan ended before the progress window could be taken\n");
    Shot("3-results");

    // A folder listed: the first one with items.
    for (const auto& s : ShownTree(frame->folderView()->tree())) {
        if (!s.bold || s.depth == 0) continue;
        frame->folderView()->tree()->SelectItem(s.id);
        frame->ShowFolder(frame->folderView()->ModelItem(s.id));
        break;
    }
    Shot("4-folder-listed");

    CAboutDlg about(frame, frame->launch);
    about.Show();
    Shot("5-about");
    about.Hide();

    frame->OpenHelp();
    Shot("6-help");
    for (wxWindow* w : wxTopLevelWindows)
        if (w != frame && w->GetName() == "help") w->Hide();

    // A file that is no store: the pane says it was not opened, and why.
    const auto noise = dir / "noise.ost";
    testing_support::WriteFileBytes(noise, std::vector<uint8_t>(4096, 0x5a));
    frame->OnBackCommand();
    ASSERT_TRUE(ScanStore(noise.string()));
    Shot("7-open-failed");

    // The progress window as a stop is on its way.
    frame->progress()->Reset();
    frame->progress()->SetTitle("Saving Process...");
    frame->progress()->SetActivityText(L"Saving Folder : Top of Personal Folders\\Inbox");
    frame->progress()->SetStepText(L"Saving 12 of 47 items");
    frame->progress()->SetProgressPos(25);
    frame->progress()->shown = true;
    frame->progress()->CentreOnParent();
    frame->progress()->Show();
    frame->progress()->Raise();
    frame->progress()->ShowStopping();
    Shot("8-stopping");
    frame->progress()->shown = false;
    frame->progress()->Hide();
}
