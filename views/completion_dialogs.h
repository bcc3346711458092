#pragma once

#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <functional>
#include <string>
#include <vector>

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

// Opens a folder with the desktop's file manager.
void OpenInFileManager(const wxString& folder);
