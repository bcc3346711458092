#include "views/dlg_disp_progress.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include <algorithm>

#include "views/app_ids.h"

const wxString CDlgDispProgress::kStopQuestion = "Do you really want to stop current process?";
const wxString CDlgDispProgress::kWaitTitle = "Please wait while current process finishes...";
const wxString CDlgDispProgress::kStoppingTitle = "Stopping the current process...";

CDlgDispProgress::CDlgDispProgress(wxWindow* frame)
    : wxDialog(frame, wxID_ANY, "Saving Process", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT),
      timer_(this, 1) {
    SetBackgroundColour(*wxWHITE);
    title_ = new wxStaticText(this, ids::kProgressTitle, kWaitTitle);
    title_->SetFont(title_->GetFont().Bold());
    auto* title = title_;
    const long lineStyle = wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE;
    activity_ = new wxStaticText(this, ids::kActivityLine, "", wxDefaultPosition, wxSize(420, -1), lineStyle);
    step_ = new wxStaticText(this, ids::kStepLine, "", wxDefaultPosition, wxSize(420, -1), lineStyle);
    detail_ = new wxStaticText(this, ids::kDetailLine, "", wxDefaultPosition, wxSize(420, -1), lineStyle);
    detail_->SetForegroundColour(wxColour(90, 90, 90));
    bar_ = new wxGauge(this, ids::kProgressBar, 100, wxDefaultPosition, wxSize(420, 18));
    busy_ = new wxActivityIndicator(this, ids::kAnimation);
    stop_ = new wxButton(this, ids::kProgressStop, "Stop");
    auto* stop = stop_;

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(busy_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    top->Add(title, 1, wxALIGN_CENTER_VERTICAL);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(top, 0, wxEXPAND | wxALL, 12);
    box->Add(activity_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    box->Add(step_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    box->Add(detail_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    box->Add(bar_, 0, wxEXPAND | wxALL, 12);
    box->Add(stop, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(box);
    CentreOnParent();

    busy_->Start();
    stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelRequest(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
            OnCancelRequest();
        } else {
            Destroy();
        }
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) OnCancelRequest();
        else e.Skip();
    });
    Bind(wxEVT_TIMER, &CDlgDispProgress::OnTimer, this);
    timer_.Start(1000);
    Hide();
}

void CDlgDispProgress::OnCancelRequest() {
    // The window stays: the job hides it when it ends. Asked once: a stop
    // already on its way is not asked for again.
    if (stopping_) return;
    if (askYesNo && askYesNo(kStopQuestion) && requestStop) {
        requestStop();
        ShowStopping();
    }
}

void CDlgDispProgress::Reset() {
    stopping_ = false;
    title_->SetLabel(kWaitTitle);
    stop_->Enable();
    SetLine(activity_, L"");
    SetLine(step_, L"");
    SetLine(detail_, L"");
    bar_->SetValue(0);
}

void CDlgDispProgress::ShowStopping() {
    // The job may take a moment to reach its next check and finish the item
    // in hand: say at once that the answer was taken, and paint it now, as
    // the job's loop paints again only at its next check.
    stopping_ = true;
    title_->SetLabel(kStoppingTitle);
    stop_->Disable();
    if (IsShown()) {
        Refresh();
        Update();
    }
    if (wxWindow* parent = GetParent()) {
        parent->Refresh();
        parent->Update();
    }
}

void CDlgDispProgress::OnTimer(wxTimerEvent&) {
    if (!shown && IsShown()) Hide();
}

void CDlgDispProgress::SetLine(wxStaticText* line, const std::wstring& text) {
    const wxString s(text);
    // An unchanged text is not set again, which spares a repaint when the same line is reported
    // many times.
    if (line->GetLabel() != s) line->SetLabel(s);
}

void CDlgDispProgress::SetActivityText(const std::wstring& text) { SetLine(activity_, text); }
void CDlgDispProgress::SetStepText(const std::wstring& text) { SetLine(step_, text); }
void CDlgDispProgress::SetDetailText(const std::wstring& text) { SetLine(detail_, text); }

void CDlgDispProgress::SetProgressPos(int pos) {
    pos = std::clamp(pos, 0, 100);
    if (bar_->GetValue() != pos) bar_->SetValue(pos);
}

void CDlgDispProgress::StepProgress() {
    // The bar wraps round, as a progress control stepped past its end does.
    int pos = bar_->GetValue() + 10;
    // The step starts from the gauge's own value: 90 goes to 100, and the next step makes 110,
    // which becomes 0.
    if (pos > 100) pos = 0;
    bar_->SetValue(pos);
}
