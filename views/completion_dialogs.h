#pragma once

#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <functional>
#include <string>
#include <vector>

#include "export/save_account.h"

// After a PST save (dialog 226): where the files went, and each PST file
// with the Outlook store name it carries.
class CDlgShowSavingInfo : public wxDialog {
public:
    enum : int { kMessage = 1139, kLink = 1141, kOpenText = 1094, kList = 1046 };
    static const wchar_t* const kTemplateText;

    CDlgShowSavingInfo(wxWindow* parent, const std::wstring& destination, const std::vector<std::wstring>& pstFiles,
                       const std::vector<std::wstring>& storeNames);

    // Opens a folder in the desktop's file manager; tests record instead.
    std::function<void(const wxString&)> open;

    // The message as set (wrapping only breaks it at its spaces).
    wxString MessageText() const {
        wxString t = message_->GetLabel();
        t.Replace("\n", " ");
        return t;
    }
    wxString LinkText() const { return link_->GetURL(); }
    wxListCtrl* list() { return list_; }
    void ClickLink();
    void ClickOpenText();

private:
    std::wstring destination_;
    wxStaticText* message_ = nullptr;
    wxHyperlinkCtrl* link_ = nullptr;
    wxListCtrl* list_ = nullptr;
};

// After an MSG or EML save (dialog 227): where the files went.
class CDlgNormalShow : public wxDialog {
public:
    enum : int { kMessage = 1100, kLink = 1142, kOpenText = 1094 };

    CDlgNormalShow(wxWindow* parent, const std::wstring& destination, bool msg);

    std::function<void(const wxString&)> open;

    wxString MessageText() const { return message_->GetLabel(); }
    wxString LinkText() const { return link_->GetURL(); }
    void ClickLink();
    void ClickOpenText();

private:
    std::wstring destination_;
    wxStaticText* message_ = nullptr;
    wxHyperlinkCtrl* link_ = nullptr;
};

// After a save that did not save everything (dialog 227's place): what was
// saved and what was not, folder by folder, with the first reasons, and
// where the saved files are.
class CDlgSaveAccount : public wxDialog {
public:
    enum : int { kHeadline = 1101, kSummary = 1102, kLink = 1143, kReasons = 1103, kList = 1047 };
    static const wchar_t* const kSomeNotSaved;
    static const wchar_t* const kNothingSaved;
    static constexpr size_t kReasonsShown = 3;

    // `pstFiles`: the PST files finished, for a PST save.
    CDlgSaveAccount(wxWindow* parent, const std::wstring& destination, const export_::SaveAccount& account,
                    const std::vector<std::wstring>& pstFiles = {});

    std::function<void(const wxString&)> open;

    wxString HeadlineText() const { return headline_->GetLabel(); }
    // The texts as set (the wrapping only breaks their lines).
    wxString SummaryText() const { return summaryText_; }
    wxString ReasonsText() const { return reasonsText_; }
    bool HasLink() const { return link_ != nullptr; }
    wxListCtrl* list() { return list_; }
    void ClickLink();
    // Fits the dialog into `area` (empty: the screen's work area; tests give
    // smaller screens).
    void FitInto(const wxRect& area);

private:
    static constexpr int kWidth = 640;
    static constexpr int kWidestWidth = 960;
    wxRect area_;
    wxScrolledWindow* body_ = nullptr;
    wxString summaryText_, reasonsText_;
    std::vector<wxStaticText*> files_;
    std::vector<wxString> fileTexts_;
    int columnsWidth_ = 0;
    wxStaticText* headline_ = nullptr;
    wxStaticText* summary_ = nullptr;
    wxStaticText* reasons_ = nullptr;
    wxHyperlinkCtrl* link_ = nullptr;
    wxListCtrl* list_ = nullptr;
};

// Opens a folder with the desktop's file manager.
void OpenInFileManager(const wxString& folder);

// `text` broken into lines no wider than `width` pixels in `w`'s font: at
// its spaces, and a word wider than that (a path) after its separators.
wxString WrapToWidth(const wxWindow& w, const wxString& text, int width);
