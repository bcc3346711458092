/*
 * Builds the dialogs shown when saving has ended: the list of saved PST files with their store
 * names, the plain notice for MSG or EML files, and the account of a save that left items out. The
 * constructors do the work: they fill the controls, measure them and size the window. Clicks on
 * the location go through the open member, which starts as OpenInFileManager. The account dialog
 * keeps its long texts unwrapped beside the controls that show them, so that FitInto can wrap them
 * afresh each time it lays the window out for a screen area.
 */
#include "views/completion_dialogs.h"

#include <wx/button.h>
#include <wx/display.h>

#include <algorithm>
#include <wx/filename.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

const wchar_t* const CDlgShowSavingInfo::kTemplateText =
    L"PST file(s)  have been saved successfully to the following location:";

void OpenInFileManager(const wxString& folder) { wxLaunchDefaultApplication(folder); }

// Breaks text into lines no wider than width pixels, measured in the font of w, filling each line
// as far as it goes. Line breaks already in the text stay. With room for 8 equal characters, "in
// C:\aaa\bb" has a 9-character word, which is cut into "C:\", "aaa\" and "bb"; "in C:\" takes 6,
// adding "aaa\" would make 10, so the result is "in C:\" and "aaa\bb".
wxString WrapToWidth(const wxWindow& w, const wxString& text, int width) {
    // Pieces of a line: words, and a word too wide for a line (a path)
    // cut after its separators, or where it must be.
    struct Piece {
        wxString text;
        // True only for the first piece of a word that follows another word. The later pieces of a
        // cut word are joined without a gap, so a path that lands on one line reads as before.
        bool spaceBefore;
    };
    auto wide = [&](const wxString& t) { return w.GetTextExtent(t).x; };
    wxString out;
    // The null escape character turns off wxSplit's default backslash escape. With it on, a path
    // ending in a backslash just before a separator would be joined to the text after it and lose
    // that backslash.
    const wxArrayString paragraphs = wxSplit(text, '\n', '\0');
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        std::vector<Piece> pieces;
        const wxArrayString words = wxSplit(paragraphs[p], ' ', '\0');
        for (size_t k = 0; k < words.size(); ++k) {
            const wxString& word = words[k];
            if (wide(word) <= width) {
                pieces.push_back({word, k > 0});
                continue;
            }
            wxString part;
            bool first = true;
            for (wxUniChar c : word) {
                // The test for an empty part lets a single character through even when it is wider
                // than the line, so no empty piece is made.
                if (!part.empty() && wide(part + c) > width) {
                    pieces.push_back({part, first && k > 0});
                    first = false;
                    part.clear();
                }
                part += c;
                if (c == '/' || c == '\\') {
                    pieces.push_back({part, first && k > 0});
                    first = false;
                    part.clear();
                }
            }
            if (!part.empty()) pieces.push_back({part, first && k > 0});
        }
        wxString line;
        for (const Piece& piece : pieces) {
            const wxString longer = line.empty() ? piece.text : line + (piece.spaceBefore ? " " : "") + piece.text;
            // An empty line takes its piece unmeasured, so an oversized piece does not leave a
            // blank line before it. The space before a piece is dropped when that piece starts a
            // new line.
            if (line.empty() || wide(longer) <= width) {
                line = longer;
            } else {
                out += line + "\n";
                line = piece.text;
            }
        }
        out += line;
        if (p + 1 < paragraphs.size()) out += "\n";
    }
    return out;
}

namespace {
// A static text sends no command when clicked, so each dialog binds the mouse release itself.
wxStaticText* ClickableText(wxWindow* parent, int id) {
    auto* t = new wxStaticText(parent, id, "Click here to open the saved location");
    t->SetForegroundColour(wxColour(0, 0, 160));
    t->SetCursor(wxCursor(wxCURSOR_HAND));
    return t;
}
}  // namespace

CDlgShowSavingInfo::CDlgShowSavingInfo(wxWindow* parent, const std::wstring& destination,
                                       const std::vector<std::wstring>& pstFiles,
                                       const std::vector<std::wstring>& storeNames)
    : wxDialog(parent, wxID_ANY, "Saved Files"), open(&OpenInFileManager), destination_(destination) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    message_ = new wxStaticText(this, kMessage, kTemplateText);
    top->Add(message_, 0, wxEXPAND | wxALL, 10);
    link_ = new wxHyperlinkCtrl(this, kLink, destination, destination);
    top->Add(link_, 0, wxLEFT | wxRIGHT, 10);
    auto* openText = ClickableText(this, kOpenText);
    top->Add(openText, 0, wxALL, 10);
    list_ = new wxListCtrl(this, kList, wxDefaultPosition, wxSize(470, 160), wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    list_->AppendColumn("File Name", wxLIST_FORMAT_LEFT, 225);
    list_->AppendColumn("Outlook Store Name", wxLIST_FORMAT_LEFT, 225);
    top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    top->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);

    // The label names the store of the last file.
    const size_t n = std::min(pstFiles.size(), storeNames.size());
    // Only complete pairs are listed; entries beyond the shorter vector are left out. With no pair
    // at all, the message keeps kTemplateText.
    for (size_t i = 0; i < n; ++i) {
        message_->SetLabel(wxString(L"PST file(s) have been saved successfully to the following location. Open "
                                    L"Outlook and check store") +
                           " ( " + storeNames[i] + " ) " + "to view recovered data.");
        const long row = list_->InsertItem(list_->GetItemCount(), pstFiles[i]);
        list_->SetItem(row, 1, storeNames[i]);
    }
    // Each column as wide as its longest name (the file names are full
    // paths), within the screen.
    int listWidth = 8;
    for (int c = 0; c < 2; ++c) {
        list_->SetColumnWidth(c, wxLIST_AUTOSIZE);
        // The autosized width gets 12 pixels of padding and a floor of 225. Two columns at the
        // floor give 8 + 450 = 458, which the clamp below raises to 470.
        list_->SetColumnWidth(c, std::max(list_->GetColumnWidth(c) + 12, 225));
        listWidth += list_->GetColumnWidth(c);
    }
    // The parent decides the display, as this dialog has not been placed yet. If no display is
    // found, the first one is used, because wxNOT_FOUND is no valid index.
    const int display = wxDisplay::GetFromWindow(parent ? parent : this);
    const int screen = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea().width;
    // The inner max keeps the upper bound from falling below 470, as std::clamp requires. A screen
    // 1366 wide allows 1189; one 500 wide would give 410, so the bound is 470.
    listWidth = std::clamp(listWidth, 470, std::max(470, screen * 9 / 10 - 40));
    list_->SetMinSize(wxSize(listWidth, 160));
    message_->Wrap(listWidth);
    // The event is not skipped, which keeps the control from launching the browser with the folder
    // as its URL.
    link_->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { ClickLink(); });
    openText->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ClickOpenText(); });
    SetSizerAndFit(top);
    CentreOnParent();
}

void CDlgShowSavingInfo::ClickLink() {
    if (open) open(link_->GetURL());
}

void CDlgShowSavingInfo::ClickOpenText() {
    if (open) open(destination_);
}

CDlgNormalShow::CDlgNormalShow(wxWindow* parent, const std::wstring& destination, bool msg)
    : wxDialog(parent, wxID_ANY, "Saved Files"), open(&OpenInFileManager), destination_(destination) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    message_ = new wxStaticText(this, kMessage,
                                msg ? "MSG files have been saved successfully to the following location:"
                                    : "EML files have been saved successfully to the following location:");
    top->Add(message_, 0, wxEXPAND | wxALL, 10);
    link_ = new wxHyperlinkCtrl(this, kLink, destination, destination);
    top->Add(link_, 0, wxLEFT | wxRIGHT, 10);
    auto* openText = ClickableText(this, kOpenText);
    top->Add(openText, 0, wxALL, 10);
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 10);
    link_->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { ClickLink(); });
    openText->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ClickOpenText(); });
    SetSizerAndFit(top);
    // Must follow SetSizerAndFit, which sets the window's minimum from the sizer and would replace
    // this one. Fit then sizes the window again under the new floor.
    SetMinSize(wxSize(420, -1));
    Fit();
    CentreOnParent();
}

void CDlgNormalShow::ClickLink() {
    if (open) open(link_->GetURL());
}

void CDlgNormalShow::ClickOpenText() {
    if (open) open(destination_);
}

const wchar_t* const CDlgSaveAccount::kSomeNotSaved = L"Not everything could be saved.";
const wchar_t* const CDlgSaveAccount::kNothingSaved = L"Nothing could be saved.";

CDlgSaveAccount::CDlgSaveAccount(wxWindow* parent, const std::wstring& destination,
                                 const export_::SaveAccount& account, const std::vector<std::wstring>& pstFiles)
    : wxDialog(parent, wxID_ANY, "Saved Files", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      open(&OpenInFileManager) {
    // What may be long (the reasons, the folders, the paths) sits in an
    // area that scrolls where the screen is too small for it; OK stays in
    // view below.
    body_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL);
    body_->SetScrollRate(12, 12);
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Items already at the destination count as well: with none saved and 3 already there, the
    // headline is kSomeNotSaved and the location is still shown.
    const bool any = account.saved() + account.alreadyThere() > 0;
    headline_ = new wxStaticText(body_, kHeadline, any ? kSomeNotSaved : kNothingSaved);
    headline_->SetFont(headline_->GetFont().Bold());
    top->Add(headline_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    summaryText_ = account.Summary();
    summary_ = new wxStaticText(body_, kSummary, summaryText_);
    top->Add(summary_, 0, wxALL, 10);

    // The first reasons, in the words of whoever refused the items.
    for (const std::wstring& r : account.FirstReasons(kReasonsShown))
        reasonsText_ += (reasonsText_.empty() ? "" : "\n") + wxString(L"\u2022 ") + r;
    reasons_ = new wxStaticText(body_, kReasons, reasonsText_);
    top->Add(reasons_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // Folder by folder, those that did not come through whole; the columns
    // as wide as their texts, the list scrolling sideways where the dialog
    // cannot be that wide.
    list_ = new wxListCtrl(body_, kList, wxDefaultPosition, wxSize(kWidth, 150), wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    list_->AppendColumn("Folder", wxLIST_FORMAT_LEFT, 190);
    list_->AppendColumn("Saved", wxLIST_FORMAT_RIGHT, 60);
    list_->AppendColumn("Not saved", wxLIST_FORMAT_RIGHT, 75);
    list_->AppendColumn("Reason", wxLIST_FORMAT_LEFT, 310);
    for (const export_::FolderAccount& f : account.folders()) {
        if (f.refused == 0 && f.problem.empty()) continue;
        const long row = list_->InsertItem(list_->GetItemCount(), f.path);
        list_->SetItem(row, 1, wxString::Format("%llu", static_cast<unsigned long long>(f.saved)));
        list_->SetItem(row, 2, wxString::Format("%llu", static_cast<unsigned long long>(f.refused)));
        // A problem with the folder as a whole takes precedence over the first refusal's reason;
        // with neither, the cell stays empty.
        list_->SetItem(row, 3, !f.problem.empty() ? f.problem : f.refusals.empty() ? std::wstring() : f.refusals[0].reason);
    }
    columnsWidth_ = 0;
    for (int c = 0; c < list_->GetColumnCount(); ++c) {
        // Only the two text columns are measured; the counts keep their 60 and 75 pixels. With the
        // floors of 190 and 310 the columns come to at least 635.
        if (c == 0 || c == 3) {
            list_->SetColumnWidth(c, wxLIST_AUTOSIZE);
            list_->SetColumnWidth(c, std::max(list_->GetColumnWidth(c) + 12, c == 0 ? 190 : 310));
        }
        columnsWidth_ += list_->GetColumnWidth(c);
    }
    columnsWidth_ += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list_) + 8;
    // A hidden control takes no room in the sizer. Its column widths still count in columnsWidth_
    // and so in the width FitInto chooses.
    if (list_->GetItemCount() == 0) list_->Hide();
    top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    if (any) {
        auto* where = new wxStaticText(body_, wxID_ANY,
                                       pstFiles.empty() ? "What was saved is in the following location:"
                                                        : "The PST file(s) saved are in the following location:");
        top->Add(where, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        // Made only when there is something at the destination, hence the null test in ClickLink.
        link_ = new wxHyperlinkCtrl(body_, kLink, destination, destination);
        top->Add(link_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        link_->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { ClickLink(); });
        for (const std::wstring& file : pstFiles) {
            files_.push_back(new wxStaticText(body_, wxID_ANY, file));
            // Same index as files_; FitInto pairs the two when it wraps the paths.
            fileTexts_.push_back(file);
            top->Add(files_.back(), 0, wxLEFT | wxRIGHT, 20);
        }
    }
    top->AddSpacer(6);
    body_->SetSizer(top);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body_, 1, wxEXPAND);
    outer->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(outer);
    // An empty rectangle means the display's own client area. Both sizers must be in place by now,
    // since FitInto reads them.
    FitInto(wxRect());
    // Laid out again once shown, when the texts' sizes are final.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        // CallAfter puts the layout off until the show event has been handled. It reuses area_, so
        // an area given to FitInto earlier is not lost.
        if (e.IsShown()) CallAfter([this] { FitInto(area_); });
        e.Skip();
    });
    CentreOnParent();
}

// Sizes the dialog for the given area, or for the parent's display if it is empty. It can run
// repeatedly: labels are wrapped from the stored texts, as breaks from an earlier wrapping would
// otherwise stay in as paragraphs.
void CDlgSaveAccount::FitInto(const wxRect& area) {
    area_ = area;
    wxRect screen = area;
    if (screen.IsEmpty()) {
        const int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
        screen = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
    }
    // As wide as the folders' list needs, at least kWidth, within the
    // screen (with room for the window's frame) and never wider than
    // kWidestWidth; the texts wrapped to it.
    const int widest = std::max(200, std::min({screen.width - 60, screen.width * 9 / 10, kWidestWidth}));
    const int width = std::clamp(columnsWidth_, std::min(kWidth, widest), widest - 20);
    summary_->SetLabel(WrapToWidth(*summary_, summaryText_, width));
    reasons_->SetLabel(WrapToWidth(*reasons_, reasonsText_, width));
    for (size_t i = 0; i < files_.size(); ++i) files_[i]->SetLabel(WrapToWidth(*files_[i], fileTexts_[i], width - 10));
    list_->SetMinSize(wxSize(width, 150));
    // Read only after the labels and the list have their new sizes, as it is computed from them.
    wxSize content = body_->GetSizer()->GetMinSize();
    // Room below for OK and above for the title bar.
    const int tallest = std::max(150, screen.height - 110);
    wxSize shown = content;
    // A horizontal scroll bar takes height, so it is added before the height is tested. On a
    // screen 768 high, tallest is 658: content 640 high plus a 17-pixel bar makes 657 and fits,
    // while 645 makes 662 and is cut to 658 with a vertical bar.
    if (content.x > widest) shown = wxSize(widest, shown.y + wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this));
    if (shown.y > tallest) shown = wxSize(std::min(widest, shown.x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this)), tallest);
    body_->SetMinSize(shown);
    // Sets the scrollable extent to the whole content, while the minimum size above limits only
    // the visible part. SetSizeHints then fits the dialog around that part and the OK button.
    body_->FitInside();
    GetSizer()->SetSizeHints(this);
    Layout();
}

void CDlgSaveAccount::ClickLink() {
    if (open && link_ != nullptr) open(link_->GetURL());
}
