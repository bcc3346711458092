// Start-up: the frame as it first appears, the instance guard, settings,
// help, About, the web links and the close question.
#include <wx/config.h>
#include <wx/hyperlink.h>
#include <wx/snglinst.h>
#include <wx/statusbr.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/about_dialog.h"
#include "views/app_ids.h"
#include "app/banner_bar.h"
#include "app/brenlo_app.h"
#include "tests/gui/gui_support.h"

using namespace gui_test;
using testing_support::ScratchDir;

namespace {

// Exercises what surrounds a conversion: the frame's first look, the stored look setting, the
// single-instance guard, the help file search, the links and the closing question. The tests share
// no state but the process-wide settings; each gets a fresh frame whose prompt and launch callback
// record instead of showing boxes or opening a browser. Most tests send an event straight to a
// handler and read those records at once. Where a window is destroyed, the event loop has to run
// before it is really gone, hence the calls to Settle and WaitFor.
class GuiStartup : public FrameTest {};

// Gives null both when no window has the id and when the window is not a hyperlink, so one null
// check by the caller covers both.
wxHyperlinkCtrl* FindLink(wxWindow* parent, int id) { return dynamic_cast<wxHyperlinkCtrl*>(parent->FindWindow(id)); }

// Looks at direct children of the owner and goes by the window name "help", not by title or id.
// Null means that no help window is open.
wxFrame* FindHelpWindow(wxWindow* owner) {
    for (wxWindow* w : owner->GetChildren())
        if (w->GetName() == "help") return dynamic_cast<wxFrame*>(w);
    return nullptr;
}

}  // namespace

TEST_F(GuiStartup, FrameOpensOnTheSourcePageWithItsMenusBannerAndStatusBar) {
    EXPECT_EQ(frame->GetTitle(), "Morvane for OST to PST");
    EXPECT_EQ(frame->wizardStep(), 0);
    EXPECT_TRUE(page().IsShown());
    EXPECT_FALSE(frame->mainSplitter()->IsShown());
    EXPECT_EQ(frame->GetMinSize(), wxSize(700, 500));

    struct MenuCase {
        int id;
        const char* label;
    };
    const MenuCase menus[] = {{ids::kNext, "&Next"},   {ids::kBack, "&Back"},          {ids::kExit, "&Exit"},
                              {ids::kAbout, "About"}, {ids::kHelp, "&Help\tF1"},      {ids::kHomepage, "&Software Homepage"}};
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Help");
    for (const auto& m : menus) {
        wxMenuItem* item = bar->FindItem(m.id);
        ASSERT_NE(item, nullptr) << m.label;
        // GetItemLabel keeps the ampersand and the accelerator after the tab, so the mnemonics and
        // the F1 key are checked along with the words.
        EXPECT_EQ(item->GetItemLabel(), m.label);
    }
    // Next is open at the start; Back has nowhere to go.
    EXPECT_TRUE(frame->NextEnabled());
    EXPECT_FALSE(frame->BackEnabled());

    CBannerBar* banner = frame->banner();
    EXPECT_EQ(banner->GetSize().y, CBannerBar::kHeight);
    EXPECT_EQ(banner->GetName(), "Standard");
    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetStatusText(0), "    ");
    EXPECT_EQ(status->GetStatusText(1), "Visit:");
    wxHyperlinkCtrl* link = FindLink(status, ids::kStatusLink);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetURL(), CMainFrame::kHomepage);
    // The link sits in the field after "Visit:", not over it.
    wxRect visit;
    status->GetFieldRect(1, visit);
    // Both values are relative to the status bar, since the link is its child, so they can be
    // compared directly.
    EXPECT_GE(link->GetPosition().x, visit.GetRight());

    // The progress window exists from the start, hidden, with its template caption.
    ASSERT_NE(frame->progress(), nullptr);
    EXPECT_FALSE(frame->progress()->IsShown());
    EXPECT_EQ(frame->progress()->GetTitle(), "Saving Process");
}

TEST_F(GuiStartup, TheLookIsWrittenToTheSettingsAtEveryStart) {
    wxConfigBase* config = wxConfigBase::Get();
    ASSERT_NE(config, nullptr);
    // Plants a value that differs from the one expected below, so the check passes only if
    // building the second frame overwrites it.
    config->Write("/Settings/ApplicationLook", 32833L);
    // A new frame applies its own look whatever the settings held.
    CMainFrame* second = new CMainFrame;
    EXPECT_EQ(config->ReadLong("/Settings/ApplicationLook", 0), 32839);
    EXPECT_EQ(second->currentLook(), ids::kLookDefault);
    // Destroy on a top-level window only queues the deletion; the loop run by Settle carries it
    // out.
    second->Destroy();
    Settle(20);
}

TEST_F(GuiStartup, ASecondInstanceOfTheSameUserIsRefused) {
    EXPECT_TRUE(CBrenloExchengeMigrationApp::InstanceName().Contains(wxGetUserId()));
    // The first instance is another process of the same user.
    int ready[2];
    // The pipe makes the order certain: the child writes after it has tried for the guard, and the
    // parent's read blocks until then.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps its checker alive in pause until it is killed, so the guard stays held
    // during the parent's attempt. It must not return from here, or it would go on running the
    // test program as a second copy.
    if (child == 0) {
        wxSingleInstanceChecker first;
        RecordingPrompt firstPrompt;
        const char ok = CBrenloExchengeMigrationApp::TakeInstanceGuard(first, firstPrompt) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    {
        // The inner block ends this checker's life before the first process is killed, so it plays
        // no part in the third attempt.
        wxSingleInstanceChecker second;
        RecordingPrompt secondPrompt;
        EXPECT_FALSE(CBrenloExchengeMigrationApp::TakeInstanceGuard(second, secondPrompt));
        ASSERT_EQ(secondPrompt.messages.size(), 1u);
        EXPECT_EQ(secondPrompt.messages[0], "Another instance of program is running");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Once the first has gone the guard is free again (a stale lock of a
    // dead process does not count).
    wxSingleInstanceChecker third;
    RecordingPrompt thirdPrompt;
    // This works only after waitpid: a killed process that has not been collected keeps its
    // process id and can still look alive.
    EXPECT_TRUE(CBrenloExchengeMigrationApp::TakeInstanceGuard(third, thirdPrompt));
    EXPECT_TRUE(thirdPrompt.messages.empty());
}

// The guard is the user's, whatever home or temporary folder a copy is
// started with: a second copy with other ones is refused too. Without the
// tests' own place the lock is in a folder of the user's that neither
// variable moves.
TEST_F(GuiStartup, ACopyStartedWithAnotherHomeIsRefusedToo) {
    wxSingleInstanceChecker first;
    RecordingPrompt firstPrompt;
    ASSERT_TRUE(CBrenloExchengeMigrationApp::TakeInstanceGuard(first, firstPrompt));
    ScratchDir other;
    std::filesystem::create_directories(other / "home");
    std::filesystem::create_directories(other / "tmp");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("HOME", (other / "home").c_str(), 1);
        ::setenv("TMPDIR", (other / "tmp").c_str(), 1);
        wxSingleInstanceChecker second;
        RecordingPrompt secondPrompt;
        const bool taken = CBrenloExchengeMigrationApp::TakeInstanceGuard(second, secondPrompt);
        const bool told = secondPrompt.messages == std::vector<std::string>{"Another instance of program is running"};
        ::_exit(!taken && told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a copy with another home was let run";

    // The user's own place: the same under any home and temporary folder,
    // inside neither, and closed to others.
    int link[2];
    ASSERT_EQ(::pipe(link), 0);
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        ::unsetenv(CBrenloExchengeMigrationApp::kLockFolderVariable);
        ::setenv("HOME", (other / "home").c_str(), 1);
        const std::string a = CBrenloExchengeMigrationApp::InstanceLockFolder().ToStdString();
        ::setenv("HOME", "/nonexistent-home", 1);
        ::setenv("TMPDIR", (other / "tmp").c_str(), 1);
        const std::string b = CBrenloExchengeMigrationApp::InstanceLockFolder().ToStdString();
        const std::string both = a + "\n" + b + "\n";
        (void)!::write(link[1], both.data(), both.size());
        ::_exit(0);
    }
    ::close(link[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(link[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(link[0]);
    ::waitpid(probe, nullptr, 0);
    const std::string a = said.substr(0, said.find('\n'));
    const std::string b = said.substr(a.size() + 1, said.find('\n', a.size() + 1) - a.size() - 1);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.find(other.path().string()), std::string::npos) << a;
    struct stat st {};
    ASSERT_EQ(::lstat(a.c_str(), &st), 0) << a;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    std::printf("[ lock ] the user's lock folder: %s\n", a.c_str());
}

TEST_F(GuiStartup, HelpIsLookedForInTheWorkingFolderThenBesideTheProgram) {
    ScratchDir empty, own;
    // Neither folder holds the manual: the missing-file message.
    frame->SetHelpFolder(empty.path());
    // The program folder is redirected as well; otherwise the manual beside the test program could
    // be found and no message would appear.
    frame->SetProgramFolder(empty.path());
    frame->OpenHelp();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Morvane for OST to PST.html file not exist, please reinstall software ");
    EXPECT_EQ(FindHelpWindow(frame), nullptr);

    // In the working folder it is found there first.
    testing_support::WriteFileBytes(own / "Morvane for OST to PST.html",
                                    std::vector<uint8_t>{'<', 'p', '>', 'x', '<', '/', 'p', '>'});
    frame->SetHelpFolder(own.path());
    frame->OpenHelp();
    // The count is cumulative: still one means that this call added no message to the one from the
    // first attempt.
    EXPECT_EQ(prompt.messages.size(), 1u);
    wxFrame* help = FindHelpWindow(frame);
    ASSERT_NE(help, nullptr);
    // The window has to be gone before the next OpenHelp, or FindHelpWindow could return this old
    // one and the last step would prove nothing.
    help->Destroy();
    Settle(20);

    // Beside the program: the manual the build copies there.
    frame->SetHelpFolder(empty.path());
    frame->SetProgramFolder(std::filesystem::path());
    frame->OpenHelp();
    EXPECT_EQ(prompt.messages.size(), 1u) << "the manual is not beside the program: " << frame->ProgramFolder();
    help = FindHelpWindow(frame);
    ASSERT_NE(help, nullptr);
    help->Destroy();
    Settle(20);
}

TEST_F(GuiStartup, AStorePathAloneOnTheCommandLineGoesIntoThePathField) {
    struct ArgsCase {
        std::vector<wxString> args;
        wxString field;  // what the path field holds afterwards
    };
    const wxString store = wxString::FromUTF8("/home/ann/Mail/Boîte aux lettres.ost");
    const ArgsCase cases[] = {
        {{"morvane", store}, store},
        {{"morvane"}, ""},
        {{"morvane", "--help"}, ""},
        {{"morvane", store, "/home/ann/second.ost"}, ""},  // which one? neither
        {{"morvane", ""}, ""},
    };
    for (const auto& c : cases) {
        page().pathEdit()->SetValue("");
        wxArrayString args;
        for (const auto& a : c.args) args.push_back(a);
        CBrenloExchengeMigrationApp::TakeStoreArgument(*frame, args);
        EXPECT_EQ(page().pathEdit()->GetValue(), c.field) << args.size() << " argument(s)";
        // The wizard stays on its first page: the user picks the scan.
        EXPECT_EQ(frame->wizardStep(), 0);
    }
}

TEST_F(GuiStartup, TheWindowCarriesTheProgramIcon) {
    EXPECT_FALSE(frame->GetIcons().IsOk());
    CBrenloExchengeMigrationApp::SetProgramIcon(*frame);
    ASSERT_TRUE(frame->GetIcons().IsOk());
    const wxIcon icon = frame->GetIcons().GetIconByIndex(0);
    EXPECT_EQ(icon.GetWidth(), 64);
    // The product mark: white on the mark's blue.
    wxBitmap bmp;
    bmp.CopyFromIcon(icon);
    const wxImage img = bmp.ConvertToImage();
    EXPECT_EQ(wxColour(img.GetRed(10, 32), img.GetGreen(10, 32), img.GetBlue(10, 32)), wxColour(50, 110, 190));
}

TEST_F(GuiStartup, AboutBoxShowsNameVersionAndItsThreeLinks) {
    // The dialog gets the frame's launch callback, which the fixture has replaced, so the links
    // end up in `launched`.
    CAboutDlg about(frame, frame->launch);
    EXPECT_EQ(about.GetTitle(), "About Morvane for OST to PST");
    bool sawVersion = false, sawName = false;
    for (wxWindow* w : about.GetChildren()) {
        if (auto* t = dynamic_cast<wxStaticText*>(w)) {
            sawVersion |= t->GetLabel() == "Version 18.4";
            sawName |= t->GetLabel() == "Morvane for OST to PST";
        }
    }
    EXPECT_TRUE(sawVersion);
    EXPECT_TRUE(sawName);
    for (int id : {ids::kAboutWeb, ids::kAboutMail1, ids::kAboutMail2}) {
        wxHyperlinkCtrl* l = FindLink(&about, id);
        ASSERT_NE(l, nullptr) << id;
        // Sends the event a click would cause, without a mouse. ProcessEvent runs the handler
        // before it returns, so the three addresses are recorded in the order of the ids.
        wxHyperlinkEvent ev(l, id, l->GetURL());
        l->GetEventHandler()->ProcessEvent(ev);
    }
    ASSERT_EQ(launched.size(), 3u);
    EXPECT_EQ(launched[0], CMainFrame::kHomepage.ToStdString());
    // rfind with position 0 can match only at the start, so a result of 0 means the address begins
    // with "mailto:".
    EXPECT_EQ(launched[1].rfind("mailto:", 0), 0u);
    EXPECT_EQ(launched[2].rfind("mailto:", 0), 0u);
}

TEST_F(GuiStartup, BannerLinkAreaAndHomepageCommandOpenTheWebPage) {
    CBannerBar* banner = frame->banner();
    const wxSize s = banner->GetClientSize();
    struct Case {
        wxPoint at;
        bool opens;
    };
    // The link area is a strip kLinkWidth wide at the right edge. The points lie well inside it,
    // one pixel past its left edge, five pixels before that edge, and far to the left.
    const Case cases[] = {{{s.x - 10, s.y / 2}, true},
                          {{s.x - CBannerBar::kLinkWidth + 1, 5}, true},
                          {{s.x - CBannerBar::kLinkWidth - 5, s.y / 2}, false},
                          {{10, 10}, false}};
    for (const auto& c : cases) {
        launched.clear();
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetPosition(c.at);
        down.SetEventObject(banner);
        banner->GetEventHandler()->ProcessEvent(down);
        EXPECT_EQ(launched.size(), c.opens ? 1u : 0u) << c.at.x << "," << c.at.y;
    }
    launched.clear();
    wxCommandEvent cmd(wxEVT_MENU, ids::kHomepage);
    frame->GetEventHandler()->ProcessEvent(cmd);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], CMainFrame::kHomepage.ToStdString());
}

TEST_F(GuiStartup, ClosingAsksFirstAndNoKeepsTheWindow) {
    // The prompt hands out one queued answer per question. False makes the frame veto the close,
    // which Close reports by returning false.
    prompt.answers = {false};
    EXPECT_FALSE(frame->Close());
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0], "Are you sure, you want to close this application ?");
    // A window waiting to be deleted is listed in wxPendingDelete, so this shows that the refused
    // close has not started the deletion.
    EXPECT_FALSE(wxPendingDelete.Member(frame));

    prompt.answers = {true};
    frame->Close();
    // The accepted close makes the frame delete itself. Clearing the pointer keeps TearDown from
    // calling Destroy on it again.
    frame = nullptr;
    EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.IsEmpty(); }, 10000));
}

TEST_F(GuiStartup, SourcePageFillsThePaneAreaAtBothScreenSizes) {
    for (wxSize size : {wxSize(1024, 768), wxSize(1920, 1080), wxSize(700, 500)}) {
        frame->SetSize(size);
        Settle(60);
        const wxRect pageRect = page().GetScreenRect();
        const wxRect bannerRect = frame->banner()->GetScreenRect();
        // GetBottom is the last row inside a wxRect, so the page starts one row further down. A
        // banner at top 50 with height 60 has its bottom at 109, and the page must start at 110.
        EXPECT_EQ(pageRect.GetTop(), bannerRect.GetBottom() + 1) << size.x;
        EXPECT_EQ(pageRect.GetWidth(), frame->GetClientSize().x) << size.x;
        // Every control of the page is inside it and overlaps no other one.
        std::vector<wxRect> rects;
        for (wxWindow* w : page().GetChildren())
            if (w->IsShown()) rects.push_back(w->GetRect());
        const wxRect inside(wxPoint(0, 0), page().GetClientSize());
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_TRUE(inside.Contains(rects[i])) << size.x << " control " << i;
            // Starting at i + 1 compares each pair once and never a control with itself.
            for (size_t j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(rects[i].Intersects(rects[j])) << size.x << " controls " << i << " and " << j;
        }
    }
}
