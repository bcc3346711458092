#pragma once

#include <wx/dialog.h>

#include <functional>

// The About box: the product's name and version and three links (the web
// page and two mail addresses).
class CAboutDlg : public wxDialog {
public:
    static const wxString kCaption;
    static const wxString kVersion;
    CAboutDlg(wxWindow* parent, std::function<void(const wxString&)> launch);
};
