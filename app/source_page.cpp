/*
 * Builds the panel where the user names a store file and picks one of two scan modes, and checks
 * the path before the wizard moves on. The Next button and an incoming EVT_UWM_STEP_NEXT both lead
 * to Validate, which either shows a message and sets the wizard back to step 0, or keeps the path
 * and queues a step event on the frame. Browse only fills the edit, so a picked file goes through
 * the same test as a typed one. The two half sizers are kept in members because OnPaint draws
 * their frames from the positions the layout gave them.
 */
#include "app/source_page.h"

#include <wx/artprov.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <filesystem>

#include "views/app_ids.h"
#include "app/main_frame.h"

const wxString CPelkoSelectEDBFileDlgMorvane::kNoPathText = "Please select OST file using Browse button.";
const wxString CPelkoSelectEDBFileDlgMorvane::kBadPathText = "Please provide a valid path for OST file...";
const wxString CPelkoSelectEDBFileDlgMorvane::kStandardHelp =
    "It is fast method of scanning the OST file to convert all the existing data into PST file.";
const wxString CPelkoSelectEDBFileDlgMorvane::kAdvancedHelp =
    "Select this method of scanning if your OST file is corrupted.";

namespace {

const wxColour kBlue(102, 153, 204);
constexpr int kMargin = 10;

// A read-only text control serves as the badge, which gives it the border and centred text through
// its style. The parent window owns it.
wxTextCtrl* StepBadge(wxWindow* parent, const wxString& text) {
    auto* badge = new wxTextCtrl(parent, wxID_ANY, text, wxDefaultPosition, wxSize(70, -1),
                                 wxTE_READONLY | wxTE_CENTRE | wxBORDER_SIMPLE);
    badge->SetBackgroundColour(wxColour(221, 241, 249));
    badge->SetFont(badge->GetFont().Bold());
    return badge;
}

// wrap is a width in pixels, and -1 keeps the text as it is. The bold font is set before wrapping
// so that the line breaks are measured with the final font.
wxStaticText* Label(wxWindow* parent, int id, const wxString& text, bool bold, int wrap = -1) {
    auto* label = new wxStaticText(parent, id, text);
    if (bold) label->SetFont(label->GetFont().Bold());
    if (wrap > 0) label->Wrap(wrap);
    return label;
}

}  // namespace

CPelkoSelectEDBFileDlgMorvane::CPelkoSelectEDBFileDlgMorvane(wxWindow* parent, CMainFrame& frame)
    : wxPanel(parent, 241), frame_(frame) {
    // wxAutoBufferedPaintDC in OnPaint needs this style. It also turns off the automatic
    // background erase, so OnPaint has to clear the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);

    path_ = new wxTextCtrl(this, ids::kPathEdit, "", wxDefaultPosition, wxSize(230, -1));
    browse_ = new wxButton(this, ids::kBrowse, "Browse");
    browse_->SetToolTip("Select OST file to convert");
    browse_->SetBitmap(wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_BUTTON, wxSize(16, 16)));
    next_ = new wxButton(this, ids::kPageNext, "Next");
    next_->SetToolTip("Scan the OST file");
    next_->SetBitmap(wxArtProvider::GetBitmap(wxART_GO_FORWARD, wxART_BUTTON, wxSize(21, 21)), wxRIGHT);
    // wxRB_GROUP opens a radio group, and the Advanced button created next joins it because it
    // lacks the style. The creation order therefore matters.
    standard_ = new wxRadioButton(this, ids::kStandard, "Standard :", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    standard_->SetToolTip(kStandardHelp);
    standard_->SetValue(true);
    advanced_ = new wxRadioButton(this, ids::kAdvanced, "Advanced :");
    advanced_->SetToolTip(kAdvancedHelp);

    leftHalf_ = new wxBoxSizer(wxVERTICAL);
    leftHalf_->Add(StepBadge(this, "Step1"), 0, wxBOTTOM, 14);
    leftHalf_->Add(Label(this, ids::kPathLabel, "Select OST file to convert", true), 0, wxBOTTOM, 8);
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathRow->Add(path_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    pathRow->Add(browse_, 0, wxALIGN_CENTER_VERTICAL);
    leftHalf_->Add(pathRow, 0, wxEXPAND);

    rightHalf_ = new wxBoxSizer(wxVERTICAL);
    rightHalf_->Add(StepBadge(this, "Step2"), 0, wxBOTTOM, 14);
    rightHalf_->Add(Label(this, ids::kModeLabel, "Select Mode", true), 0, wxBOTTOM, 8);
    rightHalf_->Add(standard_, 0, wxBOTTOM, 2);
    rightHalf_->Add(Label(this, ids::kStandardText, kStandardHelp, false, 250), 0, wxLEFT | wxBOTTOM, 22);
    rightHalf_->Add(advanced_, 0, wxBOTTOM, 2);
    rightHalf_->Add(Label(this, ids::kAdvancedText, kAdvancedHelp, false, 250), 0, wxLEFT, 22);

    // Each half sits in a rounded frame drawn by OnPaint; the padding
    // inside the frame is part of the sizer item's border.
    auto* halves = new wxBoxSizer(wxHORIZONTAL);
    halves->AddStretchSpacer(1);
    halves->Add(leftHalf_, 0, wxEXPAND | wxALL, 2 * kMargin + 4);
    // Each half has a border of 2 * 10 + 4 = 24 pixels and its frame reaches 20 pixels out, so 4
    // stay free. Between the two frames that leaves 24 + 30 + 24 - 40 = 38 pixels.
    halves->AddSpacer(3 * kMargin);
    halves->Add(rightHalf_, 0, wxEXPAND | wxALL, 2 * kMargin + 4);
    halves->AddStretchSpacer(1);

    auto* page = new wxBoxSizer(wxVERTICAL);
    // The spare height is split one part above the halves and two parts below.
    page->AddStretchSpacer(1);
    page->Add(halves, 0, wxEXPAND);
    page->AddStretchSpacer(2);
    // A right border of 50 pixels keeps the button clear of the blue rule that OnPaint draws 36
    // pixels from the right edge.
    page->Add(next_, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 3 * kMargin + 20);
    SetSizer(page);

    Bind(wxEVT_PAINT, &CPelkoSelectEDBFileDlgMorvane::OnPaint, this);
    // The corner circles and the right-hand rule depend on the panel size, so a resize must
    // repaint everything. Skip lets the default handling still lay out the sizers.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        Refresh();
    });
    browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); });
    next_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Validate(); });
    Bind(EVT_UWM_STEP_NEXT, [this](wxCommandEvent&) { Validate(); });
}

// Contains looks anywhere in the path, not only at its end. Whether the file exists is Validate's
// question.
bool CPelkoSelectEDBFileDlgMorvane::PathNamesStore(const wxString& path) {
    // Case-sensitive on purpose: ".Ost" is neither form. The program reads
    // PST files as well, so their two forms pass too.
    return path.Contains(".ost") || path.Contains(".OST") || path.Contains(".pst") || path.Contains(".PST");
}

bool CPelkoSelectEDBFileDlgMorvane::Validate() {
    const wxString path = path_->GetValue();
    if (path.empty()) {
        frame_.Prompt().ShowMessage(kNoPathText.ToStdWstring());
        frame_.SetWizardStep(0);
        return false;
    }
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as not existing instead
    // of throwing, so it gets the same message.
    if (!PathNamesStore(path) || !std::filesystem::exists(std::filesystem::path(path.ToStdWstring()), ec)) {
        frame_.Prompt().ShowMessage(kBadPathText.ToStdWstring());
        frame_.SetWizardStep(0);
        return false;
    }
    // Assigned only on success, so a failed check leaves the previously accepted path in place.
    validatedPath_ = path;
    wxCommandEvent ev(EVT_UWM_STEP_NEXT, uwm::kStepNext);
    ev.SetInt(560);
    // The event is queued rather than handled at once, so the frame reacts after this call has
    // returned. The queue takes a copy, which lets ev live on the stack.
    frame_.GetEventHandler()->AddPendingEvent(ev);
    return true;
}

void CPelkoSelectEDBFileDlgMorvane::Browse() {
    path_->Clear();
    // Both spellings are listed because file patterns are case-sensitive on some platforms. All
    // Files can pick other names, which Validate then judges.
    wxFileDialog dlg(this, "Open", "", "",
                     "Ost File(*.OST)|*.ost;*.OST|Pst File(*.PST)|*.pst;*.PST|All Files(*.*)|*",
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() == wxID_OK) path_->SetValue(dlg.GetPath());
}

void CPelkoSelectEDBFileDlgMorvane::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxSize size = GetClientSize();

    // Soft corner decorations of our own, then the two blue rules.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(221, 241, 249)));
    // The circles are centred on the corners, so only a quarter of each is visible.
    dc.DrawCircle(0, 0, 60);
    dc.DrawCircle(size.x, size.y, 80);
    dc.SetBrush(wxBrush(wxColour(236, 247, 252)));
    dc.DrawCircle(size.x, 0, 40);
    dc.DrawCircle(0, size.y, 50);
    dc.SetPen(wxPen(kBlue, 1));
    dc.DrawLine(37, 0, 37, size.y);
    dc.DrawLine(size.x - 36, 0, size.x - 36, size.y);

    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    for (wxSizer* half : {leftHalf_, rightHalf_}) {
        // The sizer's position and size leave out the item's border, hence the inflating by 20 on
        // each side: a half of 200 by 150 gets a frame of 240 by 190.
        wxRect r(half->GetPosition(), half->GetSize());
        r.Inflate(2 * kMargin);
        dc.DrawRoundedRectangle(r, 12.5);
    }
}
