#pragma once

// Helpers of the GUI tests: waiting on conditions inside a real event loop
// (a job's stop callback only pumps events when it runs from a loop's
// dispatch, not from inside another Yield), a recording prompt, and a frame
// fixture.
#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/hyperlink.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "views/artwork.h"
#include "app/main_frame.h"
#include "app/source_page.h"
#include "platform/text.h"
#include "sinks/user_prompt.h"
#include "tests/test_support.h"
#include "views/dlg_disp_progress.h"
#include "views/vardent_folder_view.h"
#include "views/vardent_list_view.h"
#include "views/vardent_mail_preview_view.h"

namespace gui_test {

// Runs the event loop until `done` holds or `limitMs` passes; true when it
// held. The limit only keeps a broken test from hanging.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 60000) {
    if (done()) return true;
    wxGUIEventLoop loop;
    wxStopWatch watch;
    bool held = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done()) held = true;
        if ((held || watch.Time() > limitMs) && loop.IsRunning()) loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    timer.Stop();
    return held || done();
}

// Lets pending events and idle handlers run for a moment.
inline void Settle(int ms = 100) {
    wxStopWatch w;
    WaitFor([&] { return w.Time() >= ms; }, ms + 1000);
}

class RecordingPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& text) override { messages.push_back(platform::WideToUtf8(text)); }
    bool AskYesNo(const std::wstring& text) override {
        questions.push_back(platform::WideToUtf8(text));
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> messages, questions;
    std::deque<bool> answers;
};

// One main frame per test, with its message boxes and web links recorded.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new CMainFrame;
        frame->SetSize(1024, 768);
        frame->SetPrompt(&prompt);
        frame->launch = [this](const wxString& url) { launched.push_back(url.ToStdString()); };
        frame->Show();
        Settle(50);
    }
    void TearDown() override {
        // The recording prompt stays until the frame is gone: a job still
        // queued must not raise a real message box.
        if (frame) frame->Destroy();
        WaitFor([] { return wxTopLevelWindows.IsEmpty(); }, 10000);
        frame = nullptr;
    }

    CPelkoSelectEDBFileDlgMorvane& page() { return *frame->sourcePage(); }

    // Puts a path in the edit and presses the page's Next button.
    void PressNextWith(const std::string& path, bool advanced = false) {
        page().pathEdit()->SetValue(wxString::FromUTF8(path));
        (advanced ? page().advancedButton() : page().standardButton())->SetValue(true);
        wxCommandEvent ev(wxEVT_BUTTON, page().nextButton()->GetId());
        ev.SetEventObject(page().nextButton());
        page().nextButton()->GetEventHandler()->AddPendingEvent(ev);
    }

    // Next with a store and wait for the scan to end.
    bool ScanStore(const std::string& path, bool advanced = false) {
        PressNextWith(path, advanced);
        const bool started = WaitFor([&] { return frame->scanRunning() || frame->wizardStep() == 2; }, 10000);
        return started && WaitFor([&] { return !frame->scanRunning() && frame->wizardStep() == 2; }, 240000);
    }

    CMainFrame* frame = nullptr;
    RecordingPrompt prompt;
    std::vector<std::string> launched;
};

// Every label shown under `top` (texts, check boxes, radio buttons,
// buttons, links) is shown whole: at least as large as it asks to be, and
// inside its parent, each parent inside its own up to `top` (a scrolled
// window's whole area counts: what lies in it can be scrolled into view).
inline void ExpectLabelsWhole(wxWindow* top, const std::string& where) {
    std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
        for (wxWindow* c : w->GetChildren()) {
            if (!c->IsShown() || c->IsTopLevel()) continue;
            const bool label = dynamic_cast<wxStaticText*>(c) || dynamic_cast<wxCheckBox*>(c) ||
                               dynamic_cast<wxRadioButton*>(c) || dynamic_cast<wxButton*>(c) ||
                               c->GetClassInfo()->IsKindOf(wxCLASSINFO(wxHyperlinkCtrl));
            if (label) {
                wxString text = c->GetLabel();
                text.Replace("\n", " ");
                const std::string what = where + ": " + text.ToStdString(wxConvUTF8);
                const wxSize best = c->GetBestSize();
                EXPECT_GE(c->GetSize().x, best.x) << what;
                EXPECT_GE(c->GetSize().y, best.y) << what;
                wxRect r = c->GetRect();
                for (wxWindow* p = c->GetParent(); p != nullptr; p = p->GetParent()) {
                    const bool scrolled = dynamic_cast<wxScrolledWindow*>(p) != nullptr;
                    const wxSize room = scrolled ? p->GetVirtualSize() : p->GetClientSize();
                    EXPECT_TRUE(wxRect(room).Contains(r))
                        << what << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height << " in "
                        << room.x << "x" << room.y;
                    if (p == top) break;
                    r = p->GetRect();
                }
            }
            visit(c);
        }
    };
    visit(top);
}

// The tree control's items in display order, with their depth.
struct ShownItem {
    std::string text;
    int image = 0;
    bool bold = false;
    int depth = 0;
    bool expanded = false;
    wxTreeItemId id;
};

inline void CollectShown(wxTreeCtrl* tree, const wxTreeItemId& item, int depth, std::vector<ShownItem>& out) {
    out.push_back({tree->GetItemText(item).ToStdString(wxConvUTF8), tree->GetItemImage(item), tree->IsBold(item),
                   depth, tree->IsExpanded(item), item});
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        CollectShown(tree, c, depth + 1, out);
}

inline std::vector<ShownItem> ShownTree(wxTreeCtrl* tree) {
    std::vector<ShownItem> out;
    if (tree->GetRootItem().IsOk()) CollectShown(tree, tree->GetRootItem(), 0, out);
    return out;
}

}  // namespace gui_test
