#pragma once

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stopwatch.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/html_safe.h"
#include "sinks/preview_sink.h"

namespace mime {
class MimeKit;
}

// The preview pane: a caption band (folder and count, the notice, the busy
// animation), the item's header (Subject; From with the Date; To; the
// attachments, which can be opened or saved), the body, and the wizard's
// "Back" and "Save" buttons at the bottom right.
//
// The body is a locked-down web view. Mail HTML is hostile input: it is
// sanitised first (no script, no remote reference, cid: images inlined as
// data: URLs), and the page carries a content security policy that forbids
// the same once more; page scripts are off where the engine allows it; a
// click on a link opens the user's browser instead of navigating the pane.
class CVardentMailPreviewView : public wxPanel {
public:
    explicit CVardentMailPreviewView(wxWindow* parent);
    ~CVardentMailPreviewView() override;

    // Caption band.
    void SetCaption(const wxString& text, const wxBitmap& icon);
    wxString Caption() const { return caption_->GetLabel(); }
    // The frame's notice line ("Please wait while current process finish...").
    void ShowNotice(const wxString& text);
    wxString Notice() const { return noticeText_; }
    // The notice as drawn (broken over two lines where it must be).
    wxStaticText* noticeControl() { return notice_; }
    void ShowBusy(bool show);
    bool BusyShown() const { return busy_->IsShown(); }
    void ShowSaveButton(bool show);
    void ShowBackButton(bool show);
    bool SaveButtonShown() const { return save_->IsShown(); }
    void EnableContent(bool enable);

    // The header: From, Subject and the item kind from the selected row;
    // the Date from the frame; To and the attachments from the preview.
    void SetHeader(const wxString& from, const wxString& subject, int kind);
    void SetDate(const wxString& date);
    void SetTo(const wxString& to);
    void SetAttachments(const std::vector<std::wstring>& names);
    // Shortens the shown names so that the row holds them all.
    void FitAttachmentNames();
    void ClearHeader();
    wxString HeaderFrom() const { return from_; }
    wxString HeaderSubject() const { return subject_; }
    wxString HeaderDate() const { return date_; }
    wxString HeaderTo() const { return to_; }
    const std::vector<std::wstring>& AttachmentNames() const { return attachmentNames_; }
    wxListCtrl* attachmentList() { return attachments_; }
    bool itemMode() const { return itemMode_; }

    // Loads one of the pages shipped beside the program; a missing page
    // leaves a blank pane. Shows no header.
    void LoadLocalPage(const std::filesystem::path& file);
    // The preview sink's ShowPage: a local page, or an item's message file.
    void ShowPage(const std::filesystem::path& file);
    void ShowRtfFile(const std::filesystem::path& file);
    // A text body shown as text.
    void ShowBodyText(const std::wstring& text);
    // The rendered text of a non-mail item, left of the body.
    void ShowItemText(const std::wstring& text);
    wxString ItemText() const { return itemText_->GetValue(); }
    bool ItemTextShown() const { return itemText_->IsShown(); }
    wxTextCtrl* itemTextControl() { return itemText_; }
    // The message file the item's attachments are read from.
    void UseMessageFile(const std::filesystem::path& file);
    // Shows a complete page as it is (the callers have made it safe).
    void ShowDocument(const std::string& utf8Html);

    // The page last asked for ("" before any).
    const std::filesystem::path& PageShown() const { return page_; }
    // The HTML last handed to the web view (empty for a local page).
    const std::string& DocumentShown() const { return document_; }
    wxWebView* web() { return web_; }

    // Attachment i (of AttachmentNames) to a file; opened with the
    // desktop's program. False when it has no data or cannot be written.
    bool SaveAttachment(size_t index, const std::filesystem::path& target);
    bool OpenAttachment(size_t index);
    // The name an attachment is offered under when saved.
    std::wstring SafeAttachmentName(size_t index) const;

    // Where the parts are, in the pane's client coordinates.
    wxRect ButtonStripRect() const;
    wxRect BodyRect() const;
    wxRect HeaderRect() const;  // empty while no header shows
    // Where the header last drew its lines' texts, in its own coordinates
    // (none while no header shows).
    std::vector<wxRect> HeaderLineRects() const;
    // The least height that shows the buttons, the header's Subject, From
    // and To lines and some of the body.
    int MinimumHeight() const;
    bool Layout() override;
    // Shows no item: no header, an empty body (a folder switch).
    void ShowNoItem();

    // The sink the item preview drives.
    IPreviewSink& sink();
    std::function<void(uint64_t startFileTime)> movePlanner;

    // Replaced by tests: opening a link, opening a file, asking where to
    // save an attachment (empty: cancelled).
    std::function<void(const wxString&)> openUrl;
    std::function<void(const wxString&)> openFile;
    std::function<wxString(const wxString& suggestedName)> chooseSavePath;

private:
    class Sink;
    class Header;
    struct NavigationProbe;
    void OnNavigating(wxWebViewEvent& e);
    void OnNewWindow(wxWebViewEvent& e);
    // Whether the navigation to `url` that the web view asks about now comes
    // from the user following a link (a click or Enter on it).
    bool FollowedByUser(const wxString& url);
    void SetItemMode(bool item);
    void LayoutBody();
    void LayoutPane();
    int StripHeight() const;
    void OnAttachmentMenu(long index);
    bool IsLocalPage(const std::filesystem::path& file) const;
    // Serves the `cid:` images of the message file in use (none without one).
    render::CidResolver CidImages() const;

    wxStaticBitmap* icon_ = nullptr;
    wxStaticText* caption_ = nullptr;
    wxStaticText* notice_ = nullptr;
    wxString noticeText_;
    void FitNotice();
    wxActivityIndicator* busy_ = nullptr;
    Header* header_ = nullptr;
    wxListCtrl* attachments_ = nullptr;
    wxPanel* bodyPanel_ = nullptr;
    wxTextCtrl* itemText_ = nullptr;
    wxWebView* web_ = nullptr;
    wxPanel* bottom_ = nullptr;
    wxButton* back_ = nullptr;
    wxButton* save_ = nullptr;
    std::unique_ptr<Sink> sink_;

    wxString from_, subject_, date_, to_;
    int kind_ = 0;
    bool itemMode_ = false;
    std::vector<std::wstring> attachmentNames_;
    std::vector<size_t> attachmentParts_;  // kit attachment index of each name
    std::unique_ptr<mime::MimeKit> kit_;
    std::filesystem::path page_;
    std::filesystem::path openFolder_;
    std::string document_;
    // The HTML taken out of an RTF body that refers to images of its own
    // message: shown again with them once the message file is known.
    std::string rtfHtml_;
    // Where the engine tells why a navigation starts (WebKitGTK), what it
    // said about the latest one; without it, the time since the last click.
    std::unique_ptr<NavigationProbe> probe_;
    wxStopWatch lastClick_;  // since the last click or Enter in the page
    bool clickSeen_ = false;
};
