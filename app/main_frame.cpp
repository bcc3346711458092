#include "app/main_frame.h"
#include "app/save_job.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>

#include "app/about_dialog.h"
#include "views/app_ids.h"
#include "views/artwork.h"
#include "app/banner_bar.h"
#include "app/build_settings.h"
#include "app/source_page.h"
#include "platform/text.h"
#include "render/html_safe.h"
#include "prepare/item_preparer.h"
#include "views/dlg_disp_progress.h"
#include "views/planner_view.h"
#include "views/vardent_folder_view.h"
#include "views/vardent_list_view.h"
#include "views/vardent_mail_preview_view.h"

// The frame binds these events to itself in its constructor. The sender chooses between
// ProcessEvent, which runs the work nested in the current call, and AddPendingEvent, which runs it
// after that call has returned.
wxDEFINE_EVENT(EVT_UWM_SHOW_FOLDER, wxCommandEvent);
wxDEFINE_EVENT(EVT_UWM_SHOW_ITEM, wxCommandEvent);
wxDEFINE_EVENT(EVT_UWM_STEP_NEXT, wxCommandEvent);
wxDEFINE_EVENT(EVT_UWM_STEP_BACK, wxCommandEvent);
wxDEFINE_EVENT(EVT_UWM_SCAN_FINISHED, wxCommandEvent);
wxDEFINE_EVENT(EVT_UWM_STOP, wxCommandEvent);

const wxString CMainFrame::kTitle = "Morvane for OST to PST";
const wxString CMainFrame::kBusyText = "Please stop the current process.";
const wxString CMainFrame::kCloseQuestion = "Are you sure, you want to close this application ?";
const wxString CMainFrame::kWaitNotice = "Please wait while current process finish...";
const wxString CMainFrame::kClickNotice = "Click item to see preview";
// Our manual is HTML; the missing-file message names it.
const wxString CMainFrame::kHelpFileName = "Morvane for OST to PST.html";
const wxString CMainFrame::kHelpMissingSuffix = " file not exist, please reinstall software ";
const wxString CMainFrame::kHomepage = MORVANE_HOMEPAGE;

namespace {

constexpr int kLeftColumnWidth = 215;
// The tree column grows with the window up to this share of it, as far as
// its labels need (at 1024 pixels a third shows a mailbox's folders four
// levels down, "MLOKAY (Non-Privileged)" and the like; a quarter cut them).
constexpr int kTreeShareDivisor = 3;
// What the right column keeps beside the tree, at least.
constexpr int kRightColumnMin = 420;
constexpr int kContactsReserve = 200;
// The item list keeps its caption, toolbar, header and a few rows.
constexpr int kListMinHeight = 150;
// The event loop is drained at most this often from inside a job: draining
// costs a round trip to the display server, and a loop may check for a stop
// many thousand times a second.

}  // namespace

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, kTitle, wxDefaultPosition, wxSize(1024, 700)),
      wxPrompt_(this),
      prompt_(&wxPrompt_) {
    SetMinSize(wxSize(700, 500));
    launch = [](const wxString& url) { wxLaunchDefaultBrowser(url); };

    // The progress window first, hidden, as the jobs expect it to exist.
    progress_ = new CDlgDispProgress(this);
    progress_->shown = false;
    progress_->askYesNo = [this](const wxString& q) { return prompt_.AskYesNo(q.ToStdWstring()); };
    // Processed at once and not queued, so the stop flag is set when this returns and the job sees
    // it at its next check.
    progress_->requestStop = [this] {
        wxCommandEvent ev(EVT_UWM_STOP, uwm::kStop);
        GetEventHandler()->ProcessEvent(ev);
    };
    // The job is given the forwarder and not wxPrompt_ itself, so a target set later with
    // SetPrompt serves the job too.
    job_ = std::make_unique<scan::ScanJob>(tree_, *progress_, prompt_);
    job_->SetStopCallback(&CMainFrame::PumpAndCheckStop, this);
    saveJob_ = std::make_unique<CSaveJob>(*this);

    BuildMenus();
    banner_ = new CBannerBar(this);
    // Reads launch at the time of the click, so a function put there later is used here as well.
    banner_->onLink = [this] { launch(kHomepage); };
    BuildStatusBar();

    // The help folder is the working folder at start, as a shortcut sets it.
    helpFolder_ = std::filesystem::current_path();

    panes_ = new wxPanel(this);
    BuildPanes();
    sourcePage_ = new CPelkoSelectEDBFileDlgMorvane(panes_, *this);
    auto* paneBox = new wxBoxSizer(wxVERTICAL);
    paneBox->Add(sourcePage_, 1, wxEXPAND);
    paneBox->Add(mainSplitter_, 1, wxEXPAND);
    panes_->SetSizer(paneBox);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(banner_, 0, wxEXPAND);
    box->Add(panes_, 1, wxEXPAND);
    SetSizer(box);
    ShowSourcePage(true);
    ApplyLook(ids::kLookDefault);

    Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(EVT_UWM_STEP_NEXT, [this](wxCommandEvent&) { OnNextCommand(); });
    Bind(EVT_UWM_STEP_BACK, [this](wxCommandEvent&) { OnBackCommand(); });
    Bind(EVT_UWM_SCAN_FINISHED, [this](wxCommandEvent&) { OnScanFinished(); });
    Bind(EVT_UWM_STOP, [this](wxCommandEvent& e) {
        RequestStop();
        e.SetInt(1);
    });
    Bind(EVT_UWM_SHOW_FOLDER, [this](wxCommandEvent& e) { ShowFolder(static_cast<scan::TreeItem>(e.GetExtraLong())); });
    Bind(EVT_UWM_SHOW_ITEM, [this](wxCommandEvent& e) {
        // The event carries a bare pointer, so the sender has to keep the selection alive until
        // this handler has run. A null pointer is ignored.
        if (const auto* sel = static_cast<const ItemSelection*>(e.GetClientData())) PreviewItem(*sel);
    });
    // The list view's calendar switch (32872) keeps the frame's flag too.
    listView_->onCalendarToggled = [this](bool on) { calendarFolder_ = on; };
    previewView_->movePlanner = [this](uint64_t start) {
        listView_->planner()->ShowDate(CPlannerView::FromFileTime(start));
    };
}

CMainFrame::~CMainFrame() {
    // The parser (and the driver over it) go with the frame.
    listing_.reset();
    // Members, tree_ among them, are destroyed before the base class deletes the child windows, so
    // the model's change callback is dropped first.
    tree_.onChange = nullptr;
}

void CMainFrame::BuildMenus() {
    auto* file = new wxMenu;
    file->Append(ids::kNext, "&Next");
    file->Append(ids::kBack, "&Back");
    file->AppendSeparator();
    file->Append(ids::kExit, "&Exit");
    auto* help = new wxMenu;
    help->Append(ids::kAbout, "About");
    help->Append(ids::kHelp, "&Help\tF1");
    help->Append(ids::kHomepage, "&Software Homepage");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(help, "&Help");
    SetMenuBar(bar);

    // A disabled menu command cannot run, whoever sends it; the private
    // messages from the panes go straight to the step machine.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { if (NextEnabled()) OnNextCommand(); }, ids::kNext);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { if (BackEnabled()) OnBackCommand(); }, ids::kBack);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, ids::kExit);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, ids::kAbout);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OpenHelp(); }, ids::kHelp);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { launch(kHomepage); }, ids::kHomepage);
    // The scan, save, stop and look commands have no entry in the menus above; a menu event with
    // one of their ids lands here. Ctrl+S reaches the save through the accelerator table.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { StartScan(); }, ids::kStartScan);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { StartSave(); }, ids::kSave);
    wxAcceleratorEntry keys[] = {wxAcceleratorEntry(wxACCEL_CTRL, 'S', ids::kSave)};
    SetAcceleratorTable(wxAcceleratorTable(1, keys));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RequestStop(); }, ids::kStop);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { ApplyLook(e.GetId()); }, ids::kLookFirst, ids::kLookLast);
    // wxWidgets asks for the state itself, so the two entries follow the running flags without
    // code that switches them at each change.
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(NextEnabled()); }, ids::kNext);
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(BackEnabled()); }, ids::kBack);
}

void CMainFrame::BuildStatusBar() {
    auto* bar = CreateStatusBar(4, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP);
    // The last field's negative width means it takes what the fixed ones leave: in a bar 1000
    // wide, roughly 1000 - 346 = 654.
    const int widths[] = {40, 46, 260, -1};
    bar->SetStatusWidths(4, widths);
    bar->SetStatusText("    ", 0);
    bar->SetStatusText("Visit:", 1);
    // A status bar doesn't lay out its child windows, so PlaceStatusLink puts the link over field
    // 2 by hand, now and after each resize.
    auto* link = new wxHyperlinkCtrl(bar, ids::kStatusLink, kHomepage, kHomepage);
    link->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { launch(kHomepage); });
    statusLink_ = link;
    bar->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        PlaceStatusLink();
        e.Skip();
    });
    PlaceStatusLink();
}

void CMainFrame::PlaceStatusLink() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar || !statusLink_) return;
    wxRect r;
    if (!bar->GetFieldRect(2, r)) return;
    const wxSize best = statusLink_->GetBestSize();
    // Centres the link vertically and cuts it to the field. In a field at y = 3 and 20 high, a
    // link 16 high goes to 3 + (20 - 16) / 2 = 5.
    statusLink_->SetSize(r.x + 2, r.y + (r.height - best.y) / 2, std::min(best.x, r.width - 4), best.y);
}

void CMainFrame::BuildPanes() {
    mainSplitter_ = new wxSplitterWindow(panes_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         wxSP_LIVE_UPDATE | wxSP_3DSASH);
    mainSplitter_->SetMinimumPaneSize(60);
    // The left column holds the folder tree; the other-items panel below it
    // stays collapsed, so its splitter shows no bar at all.
    leftSplitter_ = new wxSplitterWindow(mainSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE);
    folderView_ = new CVardentFolderView(leftSplitter_, tree_);
    otherItemView_ = new wxPanel(leftSplitter_);
    otherItemView_->Hide();
    leftSplitter_->Initialize(folderView_);

    rightSplitter_ = new wxSplitterWindow(mainSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_3DSASH);
    rightSplitter_->SetMinimumPaneSize(40);
    listView_ = new CVardentListView(rightSplitter_);
    previewView_ = new CVardentMailPreviewView(rightSplitter_);
    rightSplitter_->SplitHorizontally(listView_, previewView_, std::max(100, GetClientSize().y / 2 - 60));
    rightSplitter_->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& e) {
        if (contactsLayout_) {
            e.Veto();
            return;
        }
        // The preview keeps its buttons and some of its body.
        const int height = rightSplitter_->GetClientSize().y;
        const int previewMin = previewView_->MinimumHeight() + rightSplitter_->GetSashSize();
        e.SetSashPosition(std::clamp(e.GetSashPosition(), std::min(kListMinHeight, height / 2),
                                     std::max(kListMinHeight, height - previewMin)));
    });
    rightSplitter_->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& e) {
        const int height = rightSplitter_->GetClientSize().y;
        if (!contactsLayout_ && height > 0) listShare_ = static_cast<double>(e.GetSashPosition()) / height;
        e.Skip();
    });
    // The bars follow the window's size (and the tree's labels) until the
    // user places them.
    rightSplitter_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        PlaceRightSash(e.GetSize().y);
        e.Skip();
    });
    mainSplitter_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        PlaceTreeSash(e.GetSize().x);
        e.Skip();
    });
    mainSplitter_->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& e) {
        treeSized_ = true;
        e.Skip();
    });
    rightSplitter_->Bind(wxEVT_SPLITTER_DOUBLECLICKED, [](wxSplitterEvent& e) { e.Veto(); });
    mainSplitter_->Bind(wxEVT_SPLITTER_DOUBLECLICKED, [](wxSplitterEvent& e) { e.Veto(); });
    mainSplitter_->SplitVertically(leftSplitter_, rightSplitter_, kLeftColumnWidth);
}

std::filesystem::path CMainFrame::ProgramFolder() const {
    if (!programFolder_.empty()) return programFolder_;
    return std::filesystem::path(
        wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdWstring());
}

void CMainFrame::ShowSourcePage(bool show) {
    sourcePage_->Show(show);
    mainSplitter_->Show(!show);
    panes_->Layout();
    // The control that had the keyboard may have gone with the page, and a
    // window with no focus takes no keys, not even Ctrl+S.
    if (show) sourcePage_->pathEdit()->SetFocus();
}

void CMainFrame::OnSize(wxSizeEvent& e) {
    e.Skip();
    PlaceStatusLink();
}

void CMainFrame::SetContactsLayout(bool on) {
    contactsLayout_ = on;
    PlaceRightSash(rightSplitter_->GetClientSize().y);
}

int CMainFrame::ListHeightFor(int height) const {
    if (height <= 0) return 0;
    const int previewMin = previewView_->MinimumHeight() + rightSplitter_->GetSashSize();
    int list;
    if (contactsLayout_) {
        // The cards (or the planner) take the column but for a strip of
        // preview; an appointment's preview shows its fields beside the
        // body, so a calendar leaves it more.
        const int reserve = calendarFolder_ ? std::max(kContactsReserve, height * 2 / 5) : kContactsReserve;
        list = height - std::max(reserve, previewMin);
    } else {
        list = static_cast<int>(height * listShare_);
    }
    // Where the column is too low for both, the preview's buttons win.
    return std::max(std::min(kListMinHeight, height / 3), std::min(list, height - previewMin));
}

void CMainFrame::PlaceRightSash(int height) {
    if (height <= 0 || !rightSplitter_->IsSplit()) return;
    const int list = ListHeightFor(height);
    if (rightSplitter_->GetSashPosition() != list) rightSplitter_->SetSashPosition(list);
}

int CMainFrame::TreeWidthFor(int width) const {
    // 215 pixels at first, wider where the window has room and the labels
    // need it.
    const int wanted = std::max(kLeftColumnWidth, std::min(folderView_->WantedWidth(), width / kTreeShareDivisor));
    return std::max(60, std::min(wanted, width - kRightColumnMin));
}

void CMainFrame::PlaceTreeSash(int width) {
    if (width <= 0 || treeSized_ || !mainSplitter_->IsSplit()) return;
    const int tree = TreeWidthFor(width);
    if (mainSplitter_->GetSashPosition() != tree) mainSplitter_->SetSashPosition(tree);
}

void CMainFrame::PlaceOnScreen() {
    // A window that is restored from maximised comes back at a sensible
    // size for the screen it is on: most of its work area, centred.
    const int index = wxDisplay::GetFromWindow(this);
    const wxRect area = wxDisplay(static_cast<unsigned>(index == wxNOT_FOUND ? 0 : index)).GetClientArea();
    wxSize size(area.width * 17 / 20, area.height * 17 / 20);
    size.IncTo(GetMinSize());
    size.DecTo(area.GetSize());
    SetSize(wxRect(area.GetPosition() + (area.GetSize() - size) / 2, size));
}

void CMainFrame::ApplyLook(int look) {
    currentLook_ = look;
    // One drawing style on this toolkit; the choice is kept for the settings.
    if (wxConfigBase* config = wxConfigBase::Get()) {
        config->Write("/Settings/ApplicationLook", static_cast<long>(ids::Number(look)));
        config->Flush();
    }
    Layout();
    Refresh();
}

// After a failed open this blocks the menu command, while EVT_UWM_STEP_NEXT still moves the wizard
// on; the next StartScan clears openFailed_.
bool CMainFrame::NextEnabled() const { return !saveRunning_ && !listingRunning_ && !openFailed_; }

// Unlike a save or a listing, a running scan leaves Back enabled; OnBackCommand then answers with
// the busy message.
bool CMainFrame::BackEnabled() const {
    if (saveRunning_ || listingRunning_) return false;
    if (scanRunning_ && step_ == 2) return true;
    return step_ > 0;
}

unsigned char CMainFrame::PumpAndCheckStop(void* user) {
    auto* frame = static_cast<CMainFrame*>(user);
    PumpStats& p = frame->pump_;
    const auto now = std::chrono::steady_clock::now();
    ++p.calls;
    // The first call after a Reset only starts the clock. With an interval of 15 ms and calls at
    // 0, 6, 12 and 18 ms, the one at 18 is the first to yield. An interval of 0 yields on every
    // call.
    if (p.last.time_since_epoch().count() == 0) p.last = now;
    const double sincePump = std::chrono::duration<double, std::milli>(now - p.last).count();
    if (sincePump >= frame->pumpIntervalMs_) {
        p.maxGapMs = std::max(p.maxGapMs, sincePump);
        ++p.pumps;
        // Handlers run in here, OnClose among them, so the frame's state may differ afterwards.
        // The argument true makes a yield inside another yield return quietly instead of raising
        // an assertion.
        if (wxTheApp) wxTheApp->Yield(true);
        // The clock is read again, so time spent in the handlers doesn't count towards the next
        // interval.
        p.last = std::chrono::steady_clock::now();
    }
    // Read after the yield, so a stop clicked during it takes effect with this very call.
    return frame->job_->stopFlag ? 1 : 0;
}

// ---- The wizard ----

void CMainFrame::OnNextCommand() {
    // Step 0 is the source page, 1 hands over to that page, 2 scans and 3 saves.
    ++step_;
    if (step_ == 1) {
        // The page stays on screen and gets the event from the queue, after this method has
        // returned. A further Next then starts the scan.
        wxCommandEvent ev(EVT_UWM_STEP_NEXT, uwm::kStepNext);
        sourcePage_->GetEventHandler()->AddPendingEvent(ev);
        return;
    }
    ShowSourcePage(false);
    if (step_ == 2) {
        StartScan();
    } else if (step_ >= 3) {
        // The wizard stays on the results after a save.
        step_ = 2;
        // step_ is back at 2 before the save begins, so another Next saves again instead of
        // counting on.
        StartSave();
    }
}

void CMainFrame::OnBackCommand() {
    // During a scan the step is left alone, so at step 2 the call ends in StartScan, which finds
    // busy_ set and shows the busy message. At other times Back leads straight to the source page.
    if (!scanRunning_) step_ = 0;
    ShowSourcePage(false);
    if (step_ == 0)
        ShowSourcePage(true);
    else if (step_ == 2)
        StartScan();
}

void CMainFrame::StartScan() {
    // busy_ covers a listing as well as a scan. A request from a nested event stops here, before
    // it can clear the views or replace the parser under the running job.
    if (busy_) {
        prompt_.ShowMessage(kBusyText.ToStdWstring());
        return;
    }
    if (saveRunning_) return;
    scanRunning_ = true;
    openFailed_ = false;
    advancedChosen_ = sourcePage_->AdvancedChecked();

    listView_->SetCaption("", wxNullBitmap, false, 0);
    listView_->Clear();
    previewView_->ShowBusy(false);
    previewView_->ShowSaveButton(true);
    calendarFolder_ = false;
    itemCount_ = 0;
    folderView_->Clear();

    scanPath_ = sourcePage_->validatedPath();
    busy_ = true;
    // Returns only when the scan is over and OnScanFinished has run. Both flags stay set until
    // then, which holds off the events handled in between.
    RunScan(scanPath_, advancedChosen_);
    busy_ = false;
    advancedChosen_ = false;
    scanRunning_ = false;
    // A close that arrived during the scan was put off by OnClose, because RunScan was still on
    // the stack. It is carried out last, after all flags are cleared.
    if (closePending_) CloseNow();
}

bool CMainFrame::RunScan(const wxString& path, bool advanced) {
    folderView_->tree()->Disable();
    listView_->EnableGrid(false);
    previewView_->EnableContent(false);
    previewView_->ShowNotice(kWaitNotice);
    previewView_->ClearHeader();
    previewView_->LoadLocalPage(ProgramFolder() / "progress.html");

    progress_->Reset();
    progress_->shown = true;
    progress_->SetTitle("Scanning Process");
    // Over the window as it is now, which may have been resized since.
    progress_->CentreOnParent();
    progress_->Show();
    // Draw the window now: a short scan may end before the next paint.
    Update();
    progress_->Update();

    // The driver holds the previous parser, which the job replaces.
    listing_.reset();
    pump_.Reset();
    const bool opened = job_->RunScan(std::filesystem::path(path.ToStdWstring()), advanced);
    wxLogDebug("scan: %llu stop checks, %llu pumps, longest gap %.1f ms",
               static_cast<unsigned long long>(pump_.calls), static_cast<unsigned long long>(pump_.pumps),
               pump_.maxGapMs);
    if (!opened) {
        previewView_->ShowSaveButton(false);
        openFailed_ = true;
    }
    progress_->shown = false;
    progress_->Hide();

    wxCommandEvent ev(EVT_UWM_SCAN_FINISHED, uwm::kScanFinished);
    GetEventHandler()->ProcessEvent(ev);
    return true;
}

void CMainFrame::OnScanFinished() {
    folderView_->Rebuild();
    PlaceTreeSash(mainSplitter_->GetClientSize().x);
    folderView_->tree()->Enable();
    listView_->EnableGrid(true);
    previewView_->EnableContent(true);
    if (job_->openFailed()) {
        // Nothing was scanned and Save is hidden: the page says so, and why.
        previewView_->ShowNotice("");
        previewView_->ShowDocument(OpenFailedPage(job_->parser() ? job_->parser()->lastError() : std::wstring()));
    } else {
        previewView_->ShowNotice(kClickNotice);
        previewView_->LoadLocalPage(ProgramFolder() / "completed.html");
    }
    if (job_->parser() && !job_->openFailed())
        listing_ = std::make_unique<export_::FolderListing>(*job_->parser());
    // The keyboard goes to the tree, so Ctrl+S and the arrows work at once.
    folderView_->tree()->SetFocus();
}

std::string CMainFrame::OpenFailedPage(const std::wstring& reason) {
    const std::string why = render::HtmlEscape(platform::WideToUtf8(reason));
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Not opened</title><style>"
           "body { font-family: sans-serif; background: #ffffff; color: #1e4682; margin: 0; }"
           ".box { margin: 40px auto; max-width: 560px; border: 1px solid #6699cc; border-radius: 12px; "
           "padding: 24px 28px; background: #ddf1f9; }"
           "h1 { font-size: 20px; margin: 0 0 10px 0; } p { font-size: 14px; color: #334; line-height: 1.6; }"
           "</style></head><body><div class=\"box\"><h1>The file could not be opened</h1><p>" +
           why + "</p><p>Nothing was scanned. Press <b>Back</b> to choose another file.</p></div></body></html>";
}

// ---- Folder listing ----

void CMainFrame::ShowFolder(scan::TreeItem item) {
    // The tree is being rebuilt while a scan runs; its items mean nothing yet.
    if (scanRunning_ || !tree_.Exists(item) || item == scan::kTreeRoot) return;
    // Kept even when the request can't be served yet. If B is chosen while A is being listed, this
    // becomes B and the stop flag is set; as A's listing ends, ListFolder sees the difference and
    // queues an event for B.
    lastRequested_ = item;
    if (listingRunning_) {
        if (item != listingFolder_) RequestStop();
        return;
    }
    busy_ = true;
    previewView_->ShowSaveButton(false);
    previewView_->ShowBackButton(false);
    ListFolder(item);
    // A stop that ended this listing must not carry over to the next job.
    job_->stopFlag = false;
    previewView_->ShowBackButton(true);
    previewView_->ShowSaveButton(!openFailed_);
    busy_ = false;
    // A close takes precedence: a save still waiting is not started once the frame is going.
    if (closePending_) {
        CloseNow();
        return;
    }
    // A save asked for during the listing runs now.
    if (saveJob_->savePending()) StartSave();
}

void CMainFrame::StartSave() { saveJob_->StartSave(); }

void CMainFrame::ListFolder(scan::TreeItem folder) {
    listingRunning_ = true;
    listView_->Clear();
    previewView_->SetCaption("", wxNullBitmap);
    listingFolder_ = folder;
    // The item shown before belongs to the folder left behind.
    previewView_->ShowNoItem();

    const int image = tree_.GetImage(folder);
    const wxBitmap icon = artwork::FolderImage(image);
    const wxString text(tree_.GetText(folder));
    previewView_->ShowNotice(kWaitNotice);
    calendarFolder_ = image == 1;
    listView_->ShowFolderCaption(text, icon, calendarFolder_, image);
    // Cards and the planner want the room the grid leaves to the preview.
    SetContactsLayout(image == 11 || image == 1);

    itemCount_ = 0;
    listView_->SetBeingFilled(true);
    previewView_->ShowBusy(true);
    if (listing_) {
        job_->stopFlag = false;
        pump_.Reset();
        listing_->ListFolderItems(folder, listView_, image, false, L"");
        // The pane holds no item until one is chosen: say how to choose.
        previewView_->ShowNotice(listView_->RowCount() + listView_->CardCount() > 0 ? kClickNotice : wxString());
    }
    // A listing cut short (Stop, a save asked for, another folder) says so:
    // its count is not the folder's.
    const bool complete = !job_->stopFlag;
    listView_->RecalculateLayout();
    itemCount_ = listView_->UpdateCaptionCount(complete);
    previewView_->SetCaption(CVardentListView::CountCaption(text, itemCount_, complete), icon);

    listView_->SetBeingFilled(false);
    previewView_->ShowBusy(false);
    listingRunning_ = false;
    if (lastRequested_ != folder) {
        wxCommandEvent ev(EVT_UWM_SHOW_FOLDER, uwm::kShowFolder);
        ev.SetExtraLong(static_cast<long>(lastRequested_));
        GetEventHandler()->AddPendingEvent(ev);
    }
}

// ---- Item preview ----

void CMainFrame::PreviewItem(const ItemSelection& sel) {
    // An item is chosen: the hint to choose one has done its work.
    if (previewView_->Notice() == kClickNotice) previewView_->ShowNotice("");
    previewView_->SetHeader(wxString(sel.from), wxString(sel.subject), sel.kind);
    previewView_->SetDate(wxString(sel.date));
    // A scan replaces the parser and a listing still walks it: the item is
    // shown once they are done and the row is chosen again.
    if (!job_->parser() || job_->openFailed() || scanRunning_ || saveRunning_ || listingRunning_ || previewRunning_)
        return;
    previewRunning_ = true;
    folderView_->tree()->Disable();
    listView_->EnableGrid(false);
    prepare::ItemPreparer preparer(job_->parser()->store);
    preparer.preview = &previewView_->sink();
    std::filesystem::path file;
    try {
        file = preparer.PrepareItem(sel.dataBid, sel.subBid);
    } catch (const std::exception& e) {
        wxLogDebug("preview: %s", e.what());
    }
    // The attachments are read from the built file, whatever the body shows.
    previewView_->UseMessageFile(file);
    folderView_->tree()->Enable();
    listView_->EnableGrid(true);
    if (listView_->list()->IsShown()) listView_->list()->SetFocus();
    previewRunning_ = false;
    if (closePending_) CloseNow();
}

// ---- Help, About, close ----

void CMainFrame::OpenHelp() {
    std::error_code ec;
    std::filesystem::path file = helpFolder_ / kHelpFileName.ToStdWstring();
    if (!std::filesystem::exists(file, ec)) file = ProgramFolder() / kHelpFileName.ToStdWstring();
    if (!std::filesystem::exists(file, ec)) {
        prompt_.ShowMessage((kHelpFileName + kHelpMissingSuffix).ToStdWstring());
        return;
    }
    // Within the screen it opens on, however small.
    const int display = wxDisplay::GetFromWindow(this);
    wxSize size(760, 600);
    size.DecTo(wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea().GetSize() * 9 / 10);
    auto* help = new wxFrame(this, wxID_ANY, "Morvane for OST to PST - Help", wxDefaultPosition, size,
                             wxDEFAULT_FRAME_STYLE, "help");
    auto* html = new wxHtmlWindow(help);
    html->LoadFile(wxFileName(wxString(file.native())));
    html->Bind(wxEVT_HTML_LINK_CLICKED, [this](wxHtmlLinkEvent& e) {
        const wxString href = e.GetLinkInfo().GetHref();
        if (href.StartsWith("#"))
            e.Skip();  // the window scrolls to its own anchors
        else
            launch(href);
    });
    help->Show();
}

void CMainFrame::ShowAbout() {
    CAboutDlg dlg(this, launch);
    dlg.ShowModal();
}

void CMainFrame::OnClose(wxCloseEvent& e) {
    if (closeConfirmed_ || !e.CanVeto()) {
        CloseNow();
        return;
    }
    if (!prompt_.AskYesNo(kCloseQuestion.ToStdWstring())) {
        e.Veto();
        return;
    }
    RequestStop();
    // A save on the stack ends first; it closes the frame when it returns.
    if (busy_ || saveRunning_) {
        closePending_ = true;
        e.Veto();
        if (progress_ && progress_->IsShown()) progress_->ShowStopping();
        return;
    }
    CloseNow();
}

void CMainFrame::CloseNow() {
    // Set first, so a later close event skips the question.
    closeConfirmed_ = true;
    if (progress_) {
        progress_->shown = false;
        progress_->Destroy();
        // Cleared so that a second call doesn't destroy the window again.
        progress_ = nullptr;
    }
    // Destroy only queues a top-level window for deletion in idle time, so callers still on the
    // stack can return through a live frame. The wake-up brings that idle pass on without waiting
    // for further input.
    Destroy();
    wxWakeUpIdle();
}
