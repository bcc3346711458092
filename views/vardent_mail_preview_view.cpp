#include "views/vardent_mail_preview_view.h"

#include <wx/filename.h>
#include <wx/sizer.h>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

#include "views/app_ids.h"

namespace {

// Page scripts off, our own RunScript calls still allowed. WebKitGTK is
// reached through the symbols wx already loaded, so no GTK headers are
// needed here.
void DisablePageScripts(wxWebView* web) {
#ifdef __WXGTK__
    using GetSettings = void* (*)(void*);
    using ObjectSet = void (*)(void*, const char*, ...);
    auto getSettings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    auto objectSet = reinterpret_cast<ObjectSet>(dlsym(RTLD_DEFAULT, "g_object_set"));
    if (getSettings && objectSet && web->GetNativeBackend())
        objectSet(getSettings(web->GetNativeBackend()), "enable-javascript-markup", 0, nullptr);
#else
    (void)web;
#endif
}

}  // namespace

CVardentMailPreviewView::CVardentMailPreviewView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    auto* header = new wxPanel(this, wxID_ANY);
    header->SetBackgroundColour(wxColour(213, 228, 242));
    icon_ = new wxStaticBitmap(header, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(16, 16));
    caption_ = new wxStaticText(header, wxID_ANY, "");
    caption_->SetFont(caption_->GetFont().Bold());
    notice_ = new wxStaticText(header, wxID_ANY, "");
    busy_ = new wxActivityIndicator(header, wxID_ANY);
    back_ = new wxButton(header, wxID_ANY, "Back");
    save_ = new wxButton(header, wxID_ANY, "Save");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(icon_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    row->Add(caption_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    row->Add(notice_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 16);
    row->Add(busy_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    row->Add(back_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(save_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    auto* headerBox = new wxBoxSizer(wxVERTICAL);
    headerBox->Add(row, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
    header->SetSizer(headerBox);

    web_ = wxWebView::New(this, wxID_ANY, "about:blank");
    DisablePageScripts(web_);
    web_->Bind(wxEVT_WEBVIEW_NAVIGATING, &CVardentMailPreviewView::OnNavigating, this);
    web_->EnableContextMenu(false);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(header, 0, wxEXPAND);
    box->Add(web_, 1, wxEXPAND);
    SetSizer(box);
    busy_->Hide();

    auto post = [this](wxEventType type, int id) {
        wxCommandEvent ev(type, id);
        if (wxWindow* frame = wxGetTopLevelParent(this)) frame->GetEventHandler()->AddPendingEvent(ev);
    };
    save_->Bind(wxEVT_BUTTON, [post](wxCommandEvent&) { post(EVT_UWM_STEP_NEXT, uwm::kStepNext); });
    back_->Bind(wxEVT_BUTTON, [post](wxCommandEvent&) { post(EVT_UWM_STEP_BACK, uwm::kStepBack); });
}

void CVardentMailPreviewView::OnNavigating(wxWebViewEvent& e) {
    // Only our own pages load here; links never navigate the pane.
    const wxString url = e.GetURL();
    if (url == "about:blank") return;
    if (!page_.empty() && url.StartsWith("file:") &&
        wxFileName::URLToFileName(url).GetFullPath() == wxString(page_.native()))
        return;
    e.Veto();
}

void CVardentMailPreviewView::SetCaption(const wxString& text, const wxBitmap& icon) {
    caption_->SetLabel(text);
    icon_->SetBitmap(icon.IsOk() ? icon : wxNullBitmap);
    Layout();
}

void CVardentMailPreviewView::ShowNotice(const wxString& text) {
    notice_->SetLabel(text);
    Layout();
}

void CVardentMailPreviewView::ClearHeader() {
    SetCaption("", wxNullBitmap);
}

void CVardentMailPreviewView::ShowBusy(bool show) {
    if (show) {
        busy_->Show();
        busy_->Start();
    } else {
        busy_->Stop();
        busy_->Hide();
    }
    Layout();
}

void CVardentMailPreviewView::ShowSaveButton(bool show) {
    save_->Show(show);
    Layout();
}

void CVardentMailPreviewView::ShowBackButton(bool show) {
    back_->Show(show);
    Layout();
}

void CVardentMailPreviewView::EnableContent(bool enable) { web_->Enable(enable); }

void CVardentMailPreviewView::LoadLocalPage(const std::filesystem::path& file) {
    page_ = file;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        web_->LoadURL("about:blank");
        return;
    }
    web_->LoadURL(wxFileName::FileNameToURL(wxFileName(wxString(file.native()))));
}
