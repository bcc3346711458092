#include "views/vardent_mail_preview_view.h"

#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stopwatch.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#ifdef __WXGTK__
#include <dlfcn.h>
#include <glib-object.h>
#endif

#include "export/output_naming.h"
#include "mime/mime_kit.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "render/html_safe.h"
#include "render/rtf_html.h"
#include "views/app_ids.h"
#include "views/item_artwork.h"

namespace {

constexpr int kMargin = 7;
constexpr int kStripPadding = 6;
// Below these the pane stops being any use; the frame keeps it at least
// this high where the window allows.
constexpr int kMinBodyHeight = 60;
// The body's least height beside a row of attachments (two lines).
constexpr int kMinBodyBesideAttachments = 30;
const wxColour kBorder(191, 219, 255);

// Page scripts off, our own RunScript calls still allowed. WebKitGTK is
// reached through the symbols wx already loaded, so no GTK headers are
// needed here; on Windows the page's policy is what keeps scripts out.
void DisablePageScripts(wxWebView* web) {
#ifdef __WXGTK__
    using GetSettings = void* (*)(void*);
    using ObjectSet = void (*)(void*, const char*, ...);
    auto getSettings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    auto objectSet = reinterpret_cast<ObjectSet>(dlsym(RTLD_DEFAULT, "g_object_set"));
    // The settings change only when both symbols were found and the view has a native backend.
    // g_object_set reads name and value pairs until the closing null, so that null must stay last.
    // Images keep loading, while plugins, local storage, databases and DNS prefetching are turned
    // off.
    if (getSettings && objectSet && web->GetNativeBackend())
        objectSet(getSettings(web->GetNativeBackend()), "enable-javascript-markup", 0, "enable-plugins", 0,
                  "enable-java", 0, "auto-load-images", 1, "enable-html5-local-storage", 0,
                  "enable-html5-database", 0, "enable-dns-prefetching", 0, nullptr);
#else
    (void)web;
#endif
}

#ifdef __WXGTK__
// WebKit's account of a navigation, read through the symbols wx already
// loaded: the action behind a policy decision, its kind, whether a user
// gesture started it, and its address.
struct WebKitNavigationApi {
    using GetAction = void* (*)(void*);
    using GetInt = int (*)(void*);
    using GetRequest = void* (*)(void*);
    using GetUri = const char* (*)(void*);
    GetAction action = nullptr;
    GetInt type = nullptr, userGesture = nullptr;
    GetRequest request = nullptr;
    GetUri uri = nullptr;
    // All or nothing: the constructor installs the probe only when this holds, and Record relies
    // on that by calling the pointers without testing them.
    bool ok() const { return action && type && userGesture && request && uri; }
    static const WebKitNavigationApi& Get() {
        // The lookups run once, on first use, and the result is then shared by every caller.
        static const WebKitNavigationApi api = [] {
            WebKitNavigationApi a;
            a.action = reinterpret_cast<GetAction>(
                dlsym(RTLD_DEFAULT, "webkit_navigation_policy_decision_get_navigation_action"));
            a.type = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "webkit_navigation_action_get_navigation_type"));
            a.userGesture = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "webkit_navigation_action_is_user_gesture"));
            a.request = reinterpret_cast<GetRequest>(dlsym(RTLD_DEFAULT, "webkit_navigation_action_get_request"));
            a.uri = reinterpret_cast<GetUri>(dlsym(RTLD_DEFAULT, "webkit_uri_request_get_uri"));
            return a;
        }();
        return api;
    }
};
constexpr int kPolicyNavigation = 0, kPolicyNewWindow = 1;  // WebKitPolicyDecisionType
constexpr int kNavigationLinkClicked = 0;                    // WebKitNavigationType
#endif

bool IsWebLink(const wxString& url) {
    const wxString u = url.Lower();
    return u.StartsWith("http://") || u.StartsWith("https://") || u.StartsWith("mailto:");
}

// Reads up to `limit` bytes and returns an empty string when the file can't be opened. Reading
// goes in 64 KB blocks, so the text can pass the limit by part of a block before it is cut back.
// With a limit of 100000, two full blocks give 131072 bytes, which are then resized to 100000.
std::string ReadFile(const std::filesystem::path& p, size_t limit) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::string s;
    char buf[65536];
    while (in && s.size() < limit) {
        in.read(buf, sizeof buf);
        // The last read is usually short and puts the stream in a failed state, which ends the
        // loop. gcount still tells how many bytes arrived, so the tail of the file is kept.
        s.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Bodies beyond this are shown cut: a preview is not the place for them.
constexpr size_t kBodyLimit = 32u << 20;

}  // namespace

// What the engine said about the navigation it is deciding on. The hook runs
// at the start of WebKit's "decide-policy" signal, before wx's handler turns
// it into wxEVT_WEBVIEW_NAVIGATING, so the event handler reads the cause of
// the very navigation it is asked about: a link the user clicked, or the page
// moving by itself (a refresh, a frame, a script, a redirect).
struct CVardentMailPreviewView::NavigationProbe {
    // The native web view this probe belongs to. It is only compared by address in Record, which
    // needs it because an emission hook fires for every object that emits the signal.
    void* view = nullptr;
    std::string uri;
    bool userLink = false;
    // Set by Record and cleared by FollowedByUser, so one recorded navigation can answer for only
    // one question.
    bool fresh = false;
#ifdef __WXGTK__
    guint signal = 0;
    // The id of the installed hook, 0 when there is none. The hook holds a raw pointer to this
    // probe, so the destructor has to remove it before the memory goes.
    gulong hook = 0;
    static gboolean Record(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
        auto* p = static_cast<NavigationProbe*>(data);
        // The parameters are the emitting view, the policy decision and the decision's type.
        // Emissions from another web view are passed over, but still return TRUE, since FALSE
        // would remove the hook.
        if (n < 3 || g_value_get_object(&params[0]) != p->view) return TRUE;
        const int kind = g_value_get_enum(&params[2]);
        // New-window decisions are recorded too, because OnNewWindow asks FollowedByUser the same
        // question as OnNavigating. Other decisions leave the last record untouched.
        if (kind != kPolicyNavigation && kind != kPolicyNewWindow) return TRUE;
        const WebKitNavigationApi& api = WebKitNavigationApi::Get();
        void* action = api.action(g_value_get_object(&params[1]));
        void* request = action ? api.request(action) : nullptr;
        const char* uri = request ? api.uri(request) : nullptr;
        p->uri = uri ? uri : "";
        // Both conditions are needed: a navigation of the link type that no user gesture started
        // doesn't count as the user's.
        p->userLink = action && api.type(action) == kNavigationLinkClicked && api.userGesture(action) != 0;
        p->fresh = true;
        return TRUE;  // stay installed
    }
    ~NavigationProbe() {
        if (hook) g_signal_remove_emission_hook(signal, hook);
    }
#endif
};

// The preview sink: the item preview's calls, forwarded to the view.
class CVardentMailPreviewView::Sink final : public IPreviewSink {
public:
    explicit Sink(CVardentMailPreviewView& v) : v_(v) {}
    void ShowPage(const std::filesystem::path& p) override { v_.ShowPage(p); }
    void ShowRtfFile(const std::filesystem::path& p) override { v_.ShowRtfFile(p); }
    // A notice from the preview replaces the body. The view's own ShowNotice is something else: it
    // sets the label in the caption band.
    void ShowNotice(const std::wstring& t) override { v_.ShowBodyText(t); }
    void SetAttachments(const std::vector<std::wstring>& n) override { v_.SetAttachments(n); }
    void SetTo(const std::wstring& t) override { v_.SetTo(wxString(t)); }
    void ShowItemText(const std::wstring& t) override { v_.ShowItemText(t); }
    // The planner lies outside this view, so the call goes to a callback and is dropped when none
    // is set.
    void MovePlanner(uint64_t start) override {
        if (v_.movePlanner) v_.movePlanner(start);
    }

private:
    CVardentMailPreviewView& v_;
};

// The header drawn by the view: Subject, From with the Date at the right,
// "To:" and "Attachments:", each on one line and cut with an ellipsis.
class CVardentMailPreviewView::Header : public wxPanel {
public:
    explicit Header(CVardentMailPreviewView& v) : wxPanel(&v, wxID_ANY), v_(v) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
        Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            Refresh();
            PlaceList();
            e.Skip();
        });
    }
    int LineHeight() const { return GetCharHeight() + 5; }
    // Every line whole: Subject, From, To and, when there are attachments,
    // their row.
    int HeightFor(bool attachments) const { return 8 + LineHeight() * (attachments ? 4 : 3) + 6 + 4; }
    // Whether the attachments' row is drawn (the pane decides).
    bool attachmentRow = false;
    // Where the last paint put each line's text.
    const std::vector<wxRect>& DrawnLines() const { return drawn_; }
    void PlaceList() {
        if (!v_.attachments_) return;
        const int lh = LineHeight();
        const int x = 110;
        const int y = 8 + lh * 3 + 2;
        v_.attachments_->SetSize(x, y, std::max(50, GetClientSize().x - x - 10), lh + 6);
        v_.FitAttachmentNames();
    }

private:
    void Paint() {
        wxAutoBufferedPaintDC dc(this);
        const wxSize s = GetClientSize();
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        const wxFont regular = GetFont();
        const wxFont bold = regular.Bold();
        const int lh = LineHeight();
        const int left = 10, right = s.x - 10;
        int y = 8;
        auto fit = [&](const wxString& t, int w) { return wxControl::Ellipsize(t, dc, wxELLIPSIZE_END, std::max(10, w)); };
        drawn_.clear();
        auto draw = [&](const wxString& t, int x, int at) {
            dc.DrawText(t, x, at);
            drawn_.emplace_back(wxPoint(x, at), dc.GetTextExtent(t.empty() ? wxString("X") : t));
        };
        dc.SetTextForeground(wxColour(20, 30, 60));
        dc.SetFont(regular.Bold().Larger());
        draw(fit(v_.subject_.empty() ? wxString("(no subject)") : v_.subject_, right - left), left, y - 2);
        y += lh + 2;
        dc.SetFont(regular);
        dc.SetTextForeground(wxColour(40, 40, 40));
        const int dateWidth = 200;
        draw(fit(v_.from_, right - left - dateWidth - 10), left, y);
        dc.SetTextForeground(wxColour(90, 90, 100));
        const wxString date = fit(v_.date_, dateWidth);
        draw(date, right - dc.GetTextExtent(date).x, y);
        y += lh;
        dc.SetFont(bold);
        dc.SetTextForeground(wxColour(40, 40, 40));
        draw("To:", left, y);
        const int labelW = dc.GetTextExtent("To:").x;
        dc.SetFont(regular);
        draw(fit(v_.to_, right - left - labelW - 30), left + labelW + 30 - 20, y);
        y += lh;
        if (attachmentRow) {
            dc.SetFont(bold);
            draw("Attachments:", left, y + 4);
            y += lh + 6;
        }
        dc.SetPen(wxPen(wxColour(192, 192, 192)));
        dc.DrawLine(left, s.y - 2, right, s.y - 2);
    }
    CVardentMailPreviewView& v_;
    std::vector<wxRect> drawn_;
};

CVardentMailPreviewView::CVardentMailPreviewView(wxWindow* parent)
    : wxPanel(parent, wxID_ANY), sink_(std::make_unique<Sink>(*this)) {
    SetBackgroundColour(kBorder);

    // The bottom strip: the caption band (folder and count, the notice, the
    // busy animation) at its left, the wizard's Back and Save at its right.
    // It is placed at the pane's bottom whatever the pane's height, so the
    // buttons can never be pushed out of sight.
    bottom_ = new wxPanel(this);
    bottom_->SetBackgroundColour(kBorder);
    auto* band = new wxPanel(bottom_, 3020);
    band->SetBackgroundColour(kBorder);
    icon_ = new wxStaticBitmap(band, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(16, 16));
    caption_ = new wxStaticText(band, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    caption_->SetFont(caption_->GetFont().Bold());
    caption_->SetForegroundColour(wxColour(20, 40, 80));
    // The notice takes what room the caption leaves it, and where that is
    // too narrow for one line (the smallest window) a second one beside
    // the buttons, rather than be cut.
    notice_ = new wxStaticText(band, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    notice_->SetMinSize(wxSize(20, -1));
    notice_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { FitNotice(); });
    });
    busy_ = new wxActivityIndicator(band, 600);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(icon_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    row->Add(caption_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    row->Add(notice_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 16);
    row->Add(busy_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
    band->SetSizer(row);

    header_ = new Header(*this);
    attachments_ = new wxListCtrl(header_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxLC_LIST | wxLC_SINGLE_SEL | wxBORDER_NONE);
    attachments_->AssignImageList(new wxImageList(16, 16, true), wxIMAGE_LIST_SMALL);
    attachments_->Hide();
    attachments_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { OpenAttachment(static_cast<size_t>(e.GetIndex())); });
    attachments_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) { OnAttachmentMenu(e.GetIndex()); });
    attachments_->SetToolTip("Double-click to open; right-click to open or save");

    bodyPanel_ = new wxPanel(this);
    bodyPanel_->SetBackgroundColour(*wxWHITE);
    // The fields wrap: the box is half a pane, and GTK's overlay scroll
    // bars give no sign of a line running past its edge.
    itemText_ = new wxTextCtrl(bodyPanel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_SIMPLE);
    itemText_->Hide();
    web_ = wxWebView::New(bodyPanel_, 1047, "about:blank");
    DisablePageScripts(web_);
    web_->Bind(wxEVT_WEBVIEW_NAVIGATING, &CVardentMailPreviewView::OnNavigating, this);
    web_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CVardentMailPreviewView::OnNewWindow, this);
#ifdef __WXGTK__
    if (WebKitNavigationApi::Get().ok() && web_->GetNativeBackend()) {
        auto probe = std::make_unique<NavigationProbe>();
        probe->view = web_->GetNativeBackend();
        probe->signal = g_signal_lookup("decide-policy", G_OBJECT_TYPE(static_cast<GObject*>(probe->view)));
        if (probe->signal != 0)
            probe->hook = g_signal_add_emission_hook(probe->signal, 0, &NavigationProbe::Record, probe.get(), nullptr);
        if (probe->hook != 0) probe_ = std::move(probe);
    }
#endif
    web_->EnableContextMenu(false);
    for (const auto type : {wxEVT_LEFT_UP, wxEVT_LEFT_DOWN, wxEVT_MIDDLE_UP})
        web_->Bind(type, [this](wxMouseEvent& e) {
            clickSeen_ = true;
            lastClick_.Start();
            e.Skip();
        });
    web_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) {
            clickSeen_ = true;
            lastClick_.Start();
        }
        e.Skip();
    });
    auto* bodyBox = new wxBoxSizer(wxHORIZONTAL);
    bodyBox->Add(itemText_, 1, wxEXPAND | wxRIGHT, kMargin);
    bodyBox->Add(web_, 1, wxEXPAND);
    bodyPanel_->SetSizer(bodyBox);

    back_ = new wxButton(bottom_, 1527, "Back", wxDefaultPosition, wxSize(70, 30));
    save_ = new wxButton(bottom_, 1526, "Save", wxDefaultPosition, wxSize(70, 30));
    back_->SetBitmap(item_artwork::ToolImage(7));
    save_->SetBitmap(item_artwork::ToolImage(0));
    back_->SetToolTip("Go to previous step");
    save_->SetToolTip("Save the selected folders");
    auto* bottomBox = new wxBoxSizer(wxHORIZONTAL);
    bottomBox->Add(band, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, kMargin);
    bottomBox->Add(back_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    bottomBox->Add(save_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    bottom_->SetSizer(bottomBox);
    // The rest of the pane is placed by LayoutPane, on every size change.
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { LayoutPane(); });
    busy_->Hide();
    header_->Hide();

    auto post = [this](wxEventType type, int id) {
        wxCommandEvent ev(type, id);
        if (wxWindow* frame = wxGetTopLevelParent(this)) frame->GetEventHandler()->AddPendingEvent(ev);
    };
    save_->Bind(wxEVT_BUTTON, [post](wxCommandEvent&) { post(EVT_UWM_STEP_NEXT, uwm::kStepNext); });
    back_->Bind(wxEVT_BUTTON, [post](wxCommandEvent&) { post(EVT_UWM_STEP_BACK, uwm::kStepBack); });

    openUrl = [](const wxString& url) { wxLaunchDefaultBrowser(url); };
    openFile = [](const wxString& path) { wxLaunchDefaultApplication(path); };
    chooseSavePath = [this](const wxString& name) {
        wxFileDialog dlg(this, "Save Attachment", "", name, wxFileSelectorDefaultWildcardStr,
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
    };
}

// Removes the copies made by OpenAttachment. The error_code overload keeps a file that can't be
// deleted from throwing out of the destructor.
CVardentMailPreviewView::~CVardentMailPreviewView() {
    std::error_code ec;
    if (!openFolder_.empty()) std::filesystem::remove_all(openFolder_, ec);
}

IPreviewSink& CVardentMailPreviewView::sink() { return *sink_; }

void CVardentMailPreviewView::OnNavigating(wxWebViewEvent& e) {
    // Only our own pages load here. A link in a mail goes to the user's
    // browser: with page scripts off and automatic redirects removed, a
    // navigation away from a mail page can only come from a click.
    const wxString url = e.GetURL();
    if (url == "about:blank" || url.StartsWith("data:")) return;
    // A file URL passes only when it is the very page that LoadLocalPage set. ShowDocument empties
    // page_, so a mail page can't lead to a local file.
    if (!page_.empty() && url.StartsWith("file:") &&
        wxFileName::URLToFileName(url).GetFullPath() == wxString(page_.native()))
        return;
    // From here on the pane never follows the navigation, even when the link is then opened in the
    // browser. document_ is empty while a local page is shown, so web links on such a page are
    // dropped.
    e.Veto();
    // A page could still try to move by itself (a refresh the sanitiser
    // missed, a frame): only a link the user followed opens the browser.
    if (!document_.empty() && IsWebLink(url) && FollowedByUser(url) && openUrl) openUrl(url);
}

void CVardentMailPreviewView::OnNewWindow(wxWebViewEvent& e) {
    // A link meant for a new window: the same rule, the pane never opens one.
    const wxString url = e.GetURL();
    if (!document_.empty() && IsWebLink(url) && FollowedByUser(url) && openUrl) openUrl(url);
}

// Answering uses up the evidence, so a second call for the same navigation gives false. The
// handlers therefore call it once, after the cheaper tests.
bool CVardentMailPreviewView::FollowedByUser(const wxString& url) {
    if (probe_) {
        // The recorded address must equal the one asked about, or a click on one link could vouch
        // for another navigation. When a probe exists its answer is final, and the click timer
        // isn't consulted.
        const bool yes = probe_->fresh && probe_->userLink && wxString::FromUTF8(probe_->uri) == url;
        probe_->fresh = false;
        return yes;
    }
    // No word from the engine: a navigation right after the user's click or
    // Enter in the page is taken for a link the user followed.
    const bool clicked = clickSeen_ && lastClick_.Time() < 1500;
    // One click covers one navigation. If a click is followed by navigations after 300 ms and 600
    // ms, the first is accepted and the second refused.
    if (clicked) clickSeen_ = false;
    return clicked;
}

void CVardentMailPreviewView::SetCaption(const wxString& text, const wxBitmap& icon) {
    caption_->SetLabel(text);
    caption_->SetToolTip(text);
    icon_->SetBitmap(icon.IsOk() ? icon : wxNullBitmap);
    bottom_->Layout();
}

void CVardentMailPreviewView::ShowNotice(const wxString& text) {
    noticeText_ = text;
    FitNotice();
}

void CVardentMailPreviewView::FitNotice() {
    const int width = notice_->GetSize().x;
    wxClientDC dc(notice_);
    dc.SetFont(notice_->GetFont());
    wxString shown = noticeText_;
    if (dc.GetTextExtent(shown).x > width) {
        // Two lines at most, broken between words; past that, cut.
        wxString lines[2];
        wxStringTokenizer words(noticeText_, " ");
        size_t line = 0;
        while (words.HasMoreTokens()) {
            const wxString word = words.GetNextToken();
            const wxString longer = lines[line].empty() ? word : lines[line] + " " + word;
            if (dc.GetTextExtent(longer).x <= width || lines[line].empty()) {
                lines[line] = longer;
            } else if (line == 0) {
                lines[++line] = word;
            } else {
                lines[1] = longer;
            }
        }
        shown = lines[0];
        if (!lines[1].empty()) shown += "\n" + wxControl::Ellipsize(lines[1], dc, wxELLIPSIZE_END, width);
        if (dc.GetTextExtent(lines[0]).x > width) shown = wxControl::Ellipsize(noticeText_, dc, wxELLIPSIZE_END, width);
    }
    if (shown == notice_->GetLabel()) return;
    notice_->SetLabel(shown);
    notice_->SetToolTip(shown == noticeText_ ? wxString() : noticeText_);
    // Its height from the text itself: the control's own measure can lag
    // behind a new label until the next size change.
    notice_->SetMinSize(wxSize(20, std::max(dc.GetMultiLineTextExtent(shown).y, notice_->GetCharHeight())));
    bottom_->Layout();
}

void CVardentMailPreviewView::ShowBusy(bool show) {
    if (show) {
        busy_->Show();
        busy_->Start();
    } else {
        busy_->Stop();
        busy_->Hide();
    }
    bottom_->Layout();
}

void CVardentMailPreviewView::ShowSaveButton(bool show) {
    // The new layout lets the stretch spacer push whichever button is left to the right edge.
    save_->Show(show);
    bottom_->Layout();
}

void CVardentMailPreviewView::ShowBackButton(bool show) {
    back_->Show(show);
    bottom_->Layout();
}

void CVardentMailPreviewView::EnableContent(bool enable) {
    web_->Enable(enable);
    attachments_->Enable(enable);
}

// Item mode shows the header, while page mode hides it together with the text box. Turning item
// mode on doesn't bring the text box back, as ShowItemText decides that from the kind and the
// text.
void CVardentMailPreviewView::SetItemMode(bool item) {
    itemMode_ = item;
    header_->Show(item);
    if (!item) itemText_->Hide();
    LayoutBody();
}

void CVardentMailPreviewView::LayoutBody() {
    LayoutPane();
    header_->Refresh();
}

void CVardentMailPreviewView::LayoutPane() {
    const wxSize s = GetClientSize();
    const int stripHeight = StripHeight();
    const int stripTop = std::max(0, s.y - stripHeight);
    bottom_->SetSize(0, stripTop, s.x, stripHeight);
    bottom_->Layout();
    // Above the strip: the header's Subject, From and To lines whole (the
    // frame keeps the pane high enough for them and some body), and the
    // attachments' row while the body keeps a few lines beside it; in a
    // pane lower still the row gives way rather than be cut, and then the
    // body.
    const int width = std::max(0, s.x - 2 * kMargin);
    int top = kMargin;
    if (header_->IsShown()) {
        // Margins above the header, between it and the body, and below.
        const int room = std::max(0, stripTop - 3 * kMargin);
        const bool row = !attachmentNames_.empty() && room - header_->HeightFor(true) >= kMinBodyBesideAttachments;
        header_->attachmentRow = row;
        attachments_->Show(row);
        const int h = std::min(header_->HeightFor(row), room);
        header_->SetSize(kMargin, top, width, h);
        header_->PlaceList();
        top += h + kMargin;
    }
    const int bodyHeight = std::max(0, stripTop - kMargin - top);
    bodyPanel_->SetSize(kMargin, top, width, bodyHeight);
    bodyPanel_->Layout();
}

int CVardentMailPreviewView::StripHeight() const { return back_->GetSize().y + 2 * kStripPadding; }

bool CVardentMailPreviewView::Layout() {
    LayoutPane();
    return true;
}

wxRect CVardentMailPreviewView::ButtonStripRect() const { return bottom_->GetRect(); }
wxRect CVardentMailPreviewView::BodyRect() const { return bodyPanel_->GetRect(); }
wxRect CVardentMailPreviewView::HeaderRect() const { return header_->IsShown() ? header_->GetRect() : wxRect(); }

int CVardentMailPreviewView::MinimumHeight() const {
    // The strip, the header's three lines and a few lines of the body.
    return StripHeight() + header_->HeightFor(false) + kMinBodyHeight + 3 * kMargin;
}

std::vector<wxRect> CVardentMailPreviewView::HeaderLineRects() const {
    return header_->IsShown() ? header_->DrawnLines() : std::vector<wxRect>{};
}

// Starts a new item. The held RTF HTML is dropped here, or UseMessageFile could show the previous
// item's body under the new header.
void CVardentMailPreviewView::SetHeader(const wxString& from, const wxString& subject, int kind) {
    from_ = from;
    subject_ = subject;
    kind_ = kind;
    rtfHtml_.clear();
    SetAttachments({});
    itemText_->Clear();
    itemText_->Hide();
    LayoutBody();
}

void CVardentMailPreviewView::SetDate(const wxString& date) {
    date_ = date;
    header_->Refresh();
}

void CVardentMailPreviewView::SetTo(const wxString& to) {
    to_ = to;
    header_->Refresh();
}

void CVardentMailPreviewView::ClearHeader() {
    from_.clear();
    subject_.clear();
    date_.clear();
    to_.clear();
    kind_ = 0;
    SetCaption("", wxNullBitmap);
    attachmentNames_.clear();
    attachmentParts_.clear();
    attachments_->DeleteAllItems();
    // Without the message file, opening or saving an attachment returns false.
    kit_.reset();
    itemText_->Clear();
    itemText_->Hide();
    LayoutBody();
}

namespace {

// A name without an extension is an embedded message.
wxString ShownAttachmentName(const std::wstring& name) {
    wxString shown(name);
    if (!shown.Contains(".")) shown += ".msg";
    return shown;
}

}  // namespace

void CVardentMailPreviewView::SetAttachments(const std::vector<std::wstring>& names) {
    attachments_->DeleteAllItems();
    wxImageList* images = attachments_->GetImageList(wxIMAGE_LIST_SMALL);
    images->RemoveAll();
    attachmentNames_ = names;
    for (size_t i = 0; i < names.size(); ++i) {
        const wxString shown = ShownAttachmentName(names[i]);
        const int image = images->Add(item_artwork::AttachmentImage(shown));
        attachments_->InsertItem(static_cast<long>(i), shown, image);
    }
    LayoutBody();
    FitAttachmentNames();
}

void CVardentMailPreviewView::FitAttachmentNames() {
    // One row shows every attachment: where the names are too long for it
    // together, the longest are shortened in their middle (the extension
    // stays) to what the shorter ones leave, rather than the last ones
    // lying out of sight.
    const size_t count = attachmentNames_.size();
    if (count == 0 || static_cast<size_t>(attachments_->GetItemCount()) != count) return;
    wxClientDC dc(attachments_);
    dc.SetFont(attachments_->GetFont());
    // The image, its gap and the space the control leaves after each item.
    constexpr int kItemExtra = 16 + 18;
    std::vector<wxString> full(count);
    std::vector<int> widths(count);
    for (size_t i = 0; i < count; ++i) {
        full[i] = ShownAttachmentName(attachmentNames_[i]);
        widths[i] = dc.GetTextExtent(full[i]).x;
    }
    // The names from the shortest: each keeps its width if it is within an
    // equal share of what is left, else that share is every longer one's.
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return widths[a] < widths[b]; });
    int room = attachments_->GetClientSize().x - static_cast<int>(count) * kItemExtra;
    int share = room;
    for (size_t k = 0; k < count; ++k) {
        share = std::max(60, room / static_cast<int>(count - k));
        if (widths[order[k]] > share) break;
        room -= widths[order[k]];
    }
    for (size_t i = 0; i < count; ++i) {
        const wxString shown = widths[i] <= share ? full[i] : wxControl::Ellipsize(full[i], dc, wxELLIPSIZE_MIDDLE, share);
        if (attachments_->GetItemText(static_cast<long>(i)) != shown) attachments_->SetItemText(static_cast<long>(i), shown);
    }
}

// Tells the program's own pages from message files by name, ignoring case. The match must not
// start at position 0, so "/tmp/Completed.html" qualifies but a bare "completed.html" doesn't.
bool CVardentMailPreviewView::IsLocalPage(const std::filesystem::path& file) const {
    const std::string s = file.string();
    for (const char* name : {"completed.html", "progress.html", "selfolder.mht"}) {
        const size_t at = wxString(s).Lower().ToStdString().find(name);
        if (at != std::string::npos && at > 0) return true;
    }
    return false;
}

void CVardentMailPreviewView::ShowNoItem() {
    ClearHeader();
    rtfHtml_.clear();
    document_.clear();
    page_.clear();
    SetItemMode(false);
    web_->LoadURL("about:blank");
}

void CVardentMailPreviewView::LoadLocalPage(const std::filesystem::path& file) {
    SetItemMode(false);
    rtfHtml_.clear();
    // Set before LoadURL, because OnNavigating compares the address with page_ and would veto the
    // page otherwise. Emptying document_ marks that no mail is shown.
    page_ = file;
    document_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        web_->LoadURL("about:blank");
        return;
    }
    web_->LoadURL(wxFileName::FileNameToURL(wxFileName(wxString(file.native()))));
}

// The single way mail content gets into the web view. A filled document_ tells the navigation
// handlers that web links may open the browser, so it is set before the page is loaded.
void CVardentMailPreviewView::ShowDocument(const std::string& utf8Html) {
    rtfHtml_.clear();
    document_ = utf8Html;
    page_.clear();
    web_->Show();
    web_->SetPage(wxString::FromUTF8(utf8Html.data(), utf8Html.size()), "");
}

void CVardentMailPreviewView::ShowPage(const std::filesystem::path& file) {
    if (IsLocalPage(file)) {
        LoadLocalPage(file);
        return;
    }
    SetItemMode(true);
    // Cleared before UseMessageFile, which would otherwise show the held RTF body just before this
    // page replaces it.
    rtfHtml_.clear();
    UseMessageFile(file);
    // The file couldn't be read, so an empty page replaces the previous item's body.
    if (!kit_) {
        ShowDocument(render::PlainTextDocument(""));
        return;
    }
    const mime::MimeKit& kit = *kit_;
    // The HTML body is preferred, and its inline images are resolved from the same message. Plain
    // text is used only when there is no HTML.
    if (kit.HasHtmlBody())
        ShowDocument(render::PreviewDocument(platform::WideToUtf8(kit.GetHtmlBody()), CidImages()));
    else
        ShowDocument(render::PlainTextDocument(platform::WideToUtf8(kit.GetPlainTextBody())));
}

// The resolver refers to the object in kit_ without owning it, so it must be used up before kit_
// is replaced or reset. The callers here pass it straight to PreviewDocument. Without a message
// the resolver is empty, and an unknown content id returns false.
render::CidResolver CVardentMailPreviewView::CidImages() const {
    if (!kit_) return {};
    const mime::MimeKit& kit = *kit_;
    return [&kit](const std::string& id, std::string& bytes, std::string& type) {
        std::vector<uint8_t> data;
        if (!kit.FindContentId(id, data, type)) return false;
        bytes.assign(data.begin(), data.end());
        return true;
    };
}

// Shows the RTF body at once, cut at kBodyLimit. The HTML is stored in rtfHtml_ only after
// ShowDocument, since ShowDocument clears that member.
void CVardentMailPreviewView::ShowRtfFile(const std::filesystem::path& file) {
    SetItemMode(true);
    const render::RtfHtml r = render::RtfToHtml(ReadFile(file, kBodyLimit));
    // Our own page from plain RTF goes through the same wall as mail HTML.
    ShowDocument(render::PreviewDocument(r.html));
    // The body comes before its message file: HTML taken out of the RTF
    // that shows the message's own images (an inline picture, often all
    // the body has) is shown again with them once the file is read.
    if (r.html.find("cid:") != std::string::npos) rtfHtml_ = r.html;
}

void CVardentMailPreviewView::ShowBodyText(const std::wstring& text) {
    SetItemMode(true);
    ShowDocument(render::PlainTextDocument(platform::WideToUtf8(text)));
}

void CVardentMailPreviewView::ShowItemText(const std::wstring& text) {
    wxString t(text);
    t.Replace("\r\n", "\n");
    itemText_->SetValue(t);
    // Journal entries, tasks, appointments, contacts and lists show their
    // rendered fields beside the body.
    const bool side = kind_ >= 6 && kind_ <= 11 && kind_ != 10;
    // Kinds 6 to 9 and 11 show the box when there is text. Kind 10 and everything outside 6 to 11
    // keep it hidden, even though its text has been set.
    itemText_->Show(side && !t.empty());
    LayoutBody();
}

// Loads the message into a local object and puts it in kit_ only on success. An empty path or a
// failed load leaves no message and no parts, so the attachment commands return false.
void CVardentMailPreviewView::UseMessageFile(const std::filesystem::path& file) {
    attachmentParts_.clear();
    auto kit = std::make_unique<mime::MimeKit>();
    if (file.empty() || !kit->LoadEml(file)) {
        kit_.reset();
        rtfHtml_.clear();
        return;
    }
    // The same names, in the same order, as the preview lists: empty names
    // are skipped.
    for (size_t i = 0; i < kit->GetNumAttachments(); ++i)
        if (!kit->GetAttachmentFilename(i).empty()) attachmentParts_.push_back(i);
    // The part numbers now translate a row into the message's own numbering. With the attachments
    // "a.pdf", an unnamed one and "b.png", attachmentParts_ is {0, 2}, so row 1 fetches part 2.
    kit_ = std::move(kit);
    if (!rtfHtml_.empty()) {
        // Taken out of the member so that the body is shown again only once. kit_ must already be
        // set at this point, because CidImages reads the images from it.
        const std::string html = std::move(rtfHtml_);
        ShowDocument(render::PreviewDocument(html, CidImages()));
    }
}

// Gives the file name for saving or opening, with the same ".msg" rule as the list: "Report"
// becomes "Report.msg" before it goes through SafeComponent. An index out of range gives an empty
// name.
std::wstring CVardentMailPreviewView::SafeAttachmentName(size_t index) const {
    if (index >= attachmentNames_.size()) return {};
    std::wstring name = attachmentNames_[index];
    if (name.find(L'.') == std::wstring::npos) name += L".msg";
    return export_::SafeComponent(name);
}

// Writes the decoded attachment over whatever `target` held. It returns false when there is no
// message, when the index has no part, or when the file can't be opened or fully written.
bool CVardentMailPreviewView::SaveAttachment(size_t index, const std::filesystem::path& target) {
    if (!kit_ || index >= attachmentParts_.size()) return false;
    const std::vector<uint8_t> data = kit_->GetAttachmentData(attachmentParts_[index]);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing first flushes the buffer, so an error such as a full disk still shows in the
    // returned state.
    out.close();
    return static_cast<bool>(out);
}

bool CVardentMailPreviewView::OpenAttachment(size_t index) {
    if (!kit_ || index >= attachmentParts_.size()) return false;
    // A private folder of our own, removed with the view.
    if (openFolder_.empty()) {
        // The folder is made at the first opening and reused after that. The process id in its
        // name keeps running instances apart, for example "open-4321".
        openFolder_ = platform::PrivateTempFolder() / ("open-" + std::to_string(::wxGetProcessId()));
        std::error_code ec;
        std::filesystem::create_directories(openFolder_, ec);
        if (ec) {
            // Forgetting the path makes the next attempt create the folder again, and leaves the
            // destructor nothing to remove.
            openFolder_.clear();
            return false;
        }
    }
    const std::filesystem::path target = openFolder_ / platform::PathFromWide(SafeAttachmentName(index));
    if (!SaveAttachment(index, target)) return false;
    if (openFile) openFile(wxString(target.native()));
    return true;
}

void CVardentMailPreviewView::OnAttachmentMenu(long index) {
    // A negative index means the click wasn't on a row.
    if (index < 0) return;
    wxMenu menu;
    const int openId = wxWindow::NewControlId(), saveId = wxWindow::NewControlId();
    menu.Append(openId, "&Open");
    menu.Append(saveId, "&Save As...");
    // A dismissed menu returns an id that equals neither entry, so nothing happens.
    const int chosen = attachments_->GetPopupMenuSelectionFromUser(menu);
    if (chosen == openId) {
        OpenAttachment(static_cast<size_t>(index));
    } else if (chosen == saveId && chooseSavePath) {
        const wxString path = chooseSavePath(wxString(SafeAttachmentName(static_cast<size_t>(index))));
        if (!path.empty()) SaveAttachment(static_cast<size_t>(index), platform::PathFromWide(path.ToStdWstring()));
    }
}
