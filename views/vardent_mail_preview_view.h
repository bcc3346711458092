#pragma once

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <filesystem>

// The preview pane: a header with the caption (folder and count) and the
// notice line, the busy animation, the wizard's "Back" and "Save" buttons,
// and a locked-down web view for the program's own pages (and, later, the
// items themselves).
class CVardentMailPreviewView : public wxPanel {
public:
    explicit CVardentMailPreviewView(wxWindow* parent);

    void SetCaption(const wxString& text, const wxBitmap& icon);
    wxString Caption() const { return caption_->GetLabel(); }
    void ShowNotice(const wxString& text);
    wxString Notice() const { return notice_->GetLabel(); }
    void ClearHeader();
    void ShowBusy(bool show);
    bool BusyShown() const { return busy_->IsShown(); }
    void ShowSaveButton(bool show);
    void ShowBackButton(bool show);
    bool SaveButtonShown() const { return save_->IsShown(); }
    void EnableContent(bool enable);

    // Loads one of the pages shipped beside the program; a missing page
    // leaves a blank pane.
    void LoadLocalPage(const std::filesystem::path& file);
    // The page last asked for ("" before any).
    const std::filesystem::path& PageShown() const { return page_; }
    wxWebView* web() { return web_; }

private:
    void OnNavigating(wxWebViewEvent& e);

    wxStaticBitmap* icon_ = nullptr;
    wxStaticText* caption_ = nullptr;
    wxStaticText* notice_ = nullptr;
    wxActivityIndicator* busy_ = nullptr;
    wxButton* back_ = nullptr;
    wxButton* save_ = nullptr;
    wxWebView* web_ = nullptr;
    std::filesystem::path page_;
};
