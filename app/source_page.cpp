#include "app/source_page.h"

#include <wx/artprov.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <utility>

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
// Room for a typical path; the field grows with the page.
constexpr int kPathMinWidth = 300;
constexpr int kPathGap = 6;
constexpr int kHelpIndent = 22;
// The blue rules' distance from the edges, and how far a half's rounded
// frame reaches beyond its controls (plus a little air before the rule).
constexpr int kRuleInset = 37;
constexpr int kFrameOutset = 2 * kMargin + 8;
constexpr int kHalfPadding = 24;
constexpr int kHalvesGap = 56;
constexpr int kModeMinWidth = 200, kModeMaxWidth = 300;
constexpr int kPathHalfMaxWidth = 640;

// The "Step1" and "Step2" badges: decoration, drawn, never focused (Tab
// goes from one control the user can work to the next).
class StepBadge final : public wxWindow {
public:
    StepBadge(wxWindow* parent, const wxString& text) : wxWindow(parent, wxID_ANY), text_(text) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        SetFont(GetFont().Bold());
        SetLabel(text);
        const wxSize t = GetTextExtent(text);
        SetMinSize(wxSize(std::max(70, t.x + 20), t.y + 16));
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            const wxSize s = GetClientSize();
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            dc.SetPen(wxPen(wxColour(170, 190, 210)));
            dc.SetBrush(wxBrush(wxColour(221, 241, 249)));
            dc.DrawRectangle(0, 0, s.x, s.y);
            dc.SetFont(GetFont());
            dc.SetTextForeground(wxColour(20, 30, 60));
            const wxSize t = dc.GetTextExtent(text_);
            dc.DrawText(text_, (s.x - t.x) / 2, (s.y - t.y) / 2);
        });
    }
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    wxString text_;
};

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
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);

    path_ = new wxTextCtrl(this, ids::kPathEdit, "", wxDefaultPosition, wxSize(kPathMinWidth, -1),
                           wxTE_PROCESS_ENTER);
    browse_ = new wxButton(this, ids::kBrowse, "Browse");
    browse_->SetToolTip("Select OST file to convert");
    browse_->SetBitmap(wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_BUTTON, wxSize(16, 16)));
    next_ = new wxButton(this, ids::kPageNext, "Next");
    next_->SetToolTip("Scan the OST file");
    next_->SetBitmap(wxArtProvider::GetBitmap(wxART_GO_FORWARD, wxART_BUTTON, wxSize(21, 21)), wxRIGHT);
    standard_ = new wxRadioButton(this, ids::kStandard, "Standard :", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    standard_->SetToolTip(kStandardHelp);
    standard_->SetValue(true);
    advanced_ = new wxRadioButton(this, ids::kAdvanced, "Advanced :");
    advanced_->SetToolTip(kAdvancedHelp);

    leftHalf_ = new wxBoxSizer(wxVERTICAL);
    leftHalf_->Add(new StepBadge(this, "Step1"), 0, wxBOTTOM, 14);
    leftHalf_->Add(Label(this, ids::kPathLabel, "Select OST file to convert", true), 0, wxBOTTOM, 8);
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathRow->Add(path_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kPathGap);
    pathRow->Add(browse_, 0, wxALIGN_CENTER_VERTICAL);
    leftHalf_->Add(pathRow, 0, wxEXPAND);

    rightHalf_ = new wxBoxSizer(wxVERTICAL);
    rightHalf_->Add(new StepBadge(this, "Step2"), 0, wxBOTTOM, 14);
    rightHalf_->Add(Label(this, ids::kModeLabel, "Select Mode", true), 0, wxBOTTOM, 8);
    rightHalf_->Add(standard_, 0, wxBOTTOM, 2);
    standardText_ = Label(this, ids::kStandardText, kStandardHelp, false);
    advancedText_ = Label(this, ids::kAdvancedText, kAdvancedHelp, false);
    rightHalf_->Add(standardText_, 0, wxLEFT | wxBOTTOM, kHelpIndent);
    rightHalf_->Add(advanced_, 0, wxBOTTOM, 2);
    rightHalf_->Add(advancedText_, 0, wxLEFT, kHelpIndent);

    // Each half sits in a rounded frame drawn by OnPaint; the padding
    // inside the frame is part of the sizer item's border. Their widths
    // follow the page's (FitHalves).
    auto* halves = new wxBoxSizer(wxHORIZONTAL);
    halves->AddStretchSpacer(1);
    halves->Add(leftHalf_, 0, wxEXPAND | wxALL, kHalfPadding);
    halves->AddSpacer(kHalvesGap - 2 * kHalfPadding);
    halves->Add(rightHalf_, 0, wxEXPAND | wxALL, kHalfPadding);
    halves->AddStretchSpacer(1);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->AddStretchSpacer(1);
    page->Add(halves, 0, wxEXPAND);
    page->AddStretchSpacer(2);
    page->Add(next_, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 3 * kMargin + 20);
    SetSizer(page);

    Bind(wxEVT_PAINT, &CPelkoSelectEDBFileDlgMorvane::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        FitHalves(e.GetSize().x);
        e.Skip();
        Refresh();
    });
    browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); });
    next_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Validate(); });
    // Enter in the path goes on as Next does.
    path_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Validate(); });
    Bind(EVT_UWM_STEP_NEXT, [this](wxCommandEvent&) { Validate(); });
}

void CPelkoSelectEDBFileDlgMorvane::FitHalves(int pageWidth) {
    // Both frames stay between the two blue rules: the halves share what
    // the rules, the frames and the gap leave, the mode half taking two
    // fifths within bounds, the path half the rest up to a comfortable
    // width.
    const int content = std::max(400, pageWidth - 2 * (kRuleInset + kFrameOutset) - kHalvesGap);
    const int right = std::clamp(content * 2 / 5, kModeMinWidth, kModeMaxWidth);
    const int left = std::min(content - right, kPathHalfMaxWidth);
    const int pathWidth = std::max(120, left - browse_->GetBestSize().x - kPathGap);
    path_->SetMinSize(wxSize(pathWidth, -1));
    leftHalf_->SetMinSize(wxSize(left, -1));
    rightHalf_->SetMinSize(wxSize(right, -1));
    for (auto [label, text] : {std::pair{standardText_, kStandardHelp}, std::pair{advancedText_, kAdvancedHelp}}) {
        label->SetLabel(text);
        label->Wrap(right - kHelpIndent);
    }
    Layout();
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
    // A folder whose name ends in .ost is no file to open.
    std::error_code ec;
    const std::filesystem::path file(path.ToStdWstring());
    if (!PathNamesStore(path) || !std::filesystem::exists(file, ec) || std::filesystem::is_directory(file, ec)) {
        frame_.Prompt().ShowMessage(kBadPathText.ToStdWstring());
        frame_.SetWizardStep(0);
        return false;
    }
    validatedPath_ = path;
    wxCommandEvent ev(EVT_UWM_STEP_NEXT, uwm::kStepNext);
    ev.SetInt(560);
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
