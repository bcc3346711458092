#include "views/completion_dialogs.h"

#include <wx/button.h>
#include <wx/display.h>

#include <algorithm>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/utils.h>

const wchar_t* const CDlgShowSavingInfo::kTemplateText =
    L"PST file(s)  have been saved successfully to the following location:";

void OpenInFileManager(const wxString& folder) { wxLaunchDefaultApplication(folder); }

namespace {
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
        list_->SetColumnWidth(c, std::max(list_->GetColumnWidth(c) + 12, 225));
        listWidth += list_->GetColumnWidth(c);
    }
    const int display = wxDisplay::GetFromWindow(parent ? parent : this);
    const int screen = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea().width;
    listWidth = std::clamp(listWidth, 470, std::max(470, screen * 9 / 10 - 40));
    list_->SetMinSize(wxSize(listWidth, 160));
    message_->Wrap(listWidth);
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
    constexpr int kWidth = 640;
    auto* top = new wxBoxSizer(wxVERTICAL);
    const bool any = account.saved() + account.alreadyThere() > 0;
    headline_ = new wxStaticText(this, kHeadline, any ? kSomeNotSaved : kNothingSaved);
    headline_->SetFont(headline_->GetFont().Bold());
    top->Add(headline_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    summary_ = new wxStaticText(this, kSummary, account.Summary());
    summary_->Wrap(kWidth);
    top->Add(summary_, 0, wxEXPAND | wxALL, 10);

    // The first reasons, in the words of whoever refused the items.
    wxString why;
    for (const std::wstring& r : account.FirstReasons(kReasonsShown)) why += (why.empty() ? "" : "\n") + wxString(L"\u2022 ") + r;
    reasons_ = new wxStaticText(this, kReasons, why);
    reasons_->Wrap(kWidth);
    top->Add(reasons_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // Folder by folder, those that did not come through whole.
    list_ = new wxListCtrl(this, kList, wxDefaultPosition, wxSize(kWidth, 150), wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    list_->AppendColumn("Folder", wxLIST_FORMAT_LEFT, 190);
    list_->AppendColumn("Saved", wxLIST_FORMAT_RIGHT, 60);
    list_->AppendColumn("Not saved", wxLIST_FORMAT_RIGHT, 75);
    list_->AppendColumn("Reason", wxLIST_FORMAT_LEFT, 310);
    for (const export_::FolderAccount& f : account.folders()) {
        if (f.refused == 0 && f.problem.empty()) continue;
        const long row = list_->InsertItem(list_->GetItemCount(), f.path);
        list_->SetItem(row, 1, wxString::Format("%llu", static_cast<unsigned long long>(f.saved)));
        list_->SetItem(row, 2, wxString::Format("%llu", static_cast<unsigned long long>(f.refused)));
        list_->SetItem(row, 3, !f.problem.empty() ? f.problem : f.refusals.empty() ? std::wstring() : f.refusals[0].reason);
    }
    if (list_->GetItemCount() == 0) list_->Hide();
    top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    if (any) {
        auto* where = new wxStaticText(this, wxID_ANY,
                                       pstFiles.empty() ? "What was saved is in the following location:"
                                                        : "The PST file(s) saved are in the following location:");
        top->Add(where, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        link_ = new wxHyperlinkCtrl(this, kLink, destination, destination);
        top->Add(link_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        link_->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { ClickLink(); });
        for (const std::wstring& file : pstFiles) top->Add(new wxStaticText(this, wxID_ANY, file), 0, wxLEFT | wxRIGHT, 20);
    }
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    CentreOnParent();
}

void CDlgSaveAccount::ClickLink() {
    if (open && link_ != nullptr) open(link_->GetURL());
}
