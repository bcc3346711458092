#pragma once

#include <wx/frame.h>
#include <wx/splitter.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/wx_user_prompt.h"
#include "export/folder_listing.h"
#include "scan/folder_tree_model.h"
#include "scan/scan_job.h"

class CDlgDispProgress;
class CPelkoSelectEDBFileDlgMorvane;
class CVardentFolderView;
class CVardentListView;
class CVardentMailPreviewView;
class CBannerBar;
class CSaveJob;
struct ItemSelection;

// How often the stop callback ran during the last job, for the logs.
struct PumpStats {
    uint64_t calls = 0;
    uint64_t pumps = 0;
    double maxGapMs = 0;  // longest time between two stop checks
    std::chrono::steady_clock::time_point last{};
    void Reset() { *this = PumpStats{}; }
};

// The program's only top-level window: menus, banner, status bar, the panes
// behind the source page, the progress window, and the wizard with its jobs.
// Everything runs on this thread; a job's loops call PumpAndCheckStop, which
// lets the window's events run nested inside the job.
class CMainFrame : public wxFrame {
public:
    static const wxString kTitle;
    static const wxString kBusyText;
    static const wxString kCloseQuestion;
    static const wxString kWaitNotice;
    static const wxString kClickNotice;
    static const wxString kHelpFileName;
    static const wxString kHelpMissingSuffix;
    static const wxString kHomepage;

    CMainFrame();
    ~CMainFrame() override;

    // The stop callback of every parser loop (user data: the frame).
    static unsigned char PumpAndCheckStop(void* frame);

    // The wizard.
    int wizardStep() const { return step_; }
    void SetWizardStep(int step) { step_ = step; }
    void OnNextCommand();
    void OnBackCommand();
    void StartScan();
    void ShowFolder(scan::TreeItem item);
    // The save command (Ctrl+S, the preview's Save, Next on the results).
    void StartSave();
    CSaveJob& saveJob() { return *saveJob_; }
    bool saveRunning() const { return saveRunning_; }
    // The item preview job: the selected row's header, then the item read,
    // built and shown in the preview pane.
    void PreviewItem(const ItemSelection& selection);
    bool previewRunning() const { return previewRunning_; }
    bool calendarFolder() const { return calendarFolder_; }

    // Where message boxes go; tests put a recorder here.
    IUserPrompt& Prompt() { return prompt_; }
    void SetPrompt(IUserPrompt* prompt) { prompt_.SetTarget(prompt ? prompt : &wxPrompt_); }
    // Opens web pages and mail addresses; tests record instead.
    std::function<void(const wxString&)> launch;

    // The restored size and place for the screen the window is on.
    void PlaceOnScreen();

    void OpenHelp();
    void ShowAbout();
    void ApplyLook(int look);
    int currentLook() const { return currentLook_; }

    // State, for the views and the tests.
    bool busy() const { return busy_; }
    bool scanRunning() const { return scanRunning_; }
    bool listingRunning() const { return listingRunning_; }
    bool openFailed() const { return openFailed_; }
    bool closePending() const { return closePending_; }
    bool stopFlag() const { return job_->stopFlag; }
    void RequestStop() { job_->stopFlag = true; }
    bool contactsLayout() const { return contactsLayout_; }
    bool NextEnabled() const;
    bool BackEnabled() const;
    size_t itemCount() const { return itemCount_; }
    const PumpStats& pumpStats() const { return pump_; }
    // How long a scan or save runs between two turns of the event loop (15
    // ms; tests that act during a short scan make it 0).
    void SetPumpInterval(double ms) { pumpIntervalMs_ = ms; }
    const std::filesystem::path& helpFolder() const { return helpFolder_; }
    // Where the pages and the manual shipped with the program are: the
    // executable's folder unless set.
    std::filesystem::path ProgramFolder() const;
    void SetProgramFolder(const std::filesystem::path& folder) { programFolder_ = folder; }
    void SetHelpFolder(const std::filesystem::path& folder) { helpFolder_ = folder; }

    scan::FolderTreeModel& treeModel() { return tree_; }
    scan::ScanJob& scanJob() { return *job_; }
    CDlgDispProgress* progress() { return progress_; }
    CPelkoSelectEDBFileDlgMorvane* sourcePage() { return sourcePage_; }
    CVardentFolderView* folderView() { return folderView_; }
    CVardentListView* listView() { return listView_; }
    CVardentMailPreviewView* previewView() { return previewView_; }
    wxSplitterWindow* rightSplitter() { return rightSplitter_; }
    wxSplitterWindow* mainSplitter() { return mainSplitter_; }
    CBannerBar* banner() { return banner_; }

private:
    friend class CSaveJob;
    void BuildMenus();
    void BuildStatusBar();
    void BuildPanes();
    void ShowSourcePage(bool show);
    bool RunScan(const wxString& path, bool advanced);
    void OnScanFinished();
    // The page shown in place of the results when the store did not open.
    static std::string OpenFailedPage(const std::wstring& reason);
    void ListFolder(scan::TreeItem item);
    void SetContactsLayout(bool on);
    int ListHeightFor(int height) const;
    void PlaceRightSash(int height);
    int TreeWidthFor(int width) const;
    void PlaceTreeSash(int width);
    void OnSize(wxSizeEvent& e);
    void OnClose(wxCloseEvent& e);
    void CloseNow();
    void PlaceStatusLink();

    CWxUserPrompt wxPrompt_;
    CPromptForwarder prompt_;
    scan::FolderTreeModel tree_;
    std::unique_ptr<scan::ScanJob> job_;
    std::unique_ptr<export_::FolderListing> listing_;
    std::unique_ptr<CSaveJob> saveJob_;

    CBannerBar* banner_ = nullptr;
    wxPanel* panes_ = nullptr;
    wxSplitterWindow* mainSplitter_ = nullptr;
    wxSplitterWindow* leftSplitter_ = nullptr;
    wxSplitterWindow* rightSplitter_ = nullptr;
    CVardentFolderView* folderView_ = nullptr;
    wxPanel* otherItemView_ = nullptr;
    CVardentListView* listView_ = nullptr;
    CVardentMailPreviewView* previewView_ = nullptr;
    CDlgDispProgress* progress_ = nullptr;
    CPelkoSelectEDBFileDlgMorvane* sourcePage_ = nullptr;
    wxWindow* statusLink_ = nullptr;

    int currentLook_ = 0;
    int step_ = 0;
    bool busy_ = false;
    bool scanRunning_ = false;
    bool saveRunning_ = false;
    bool listingRunning_ = false;
    bool previewRunning_ = false;
    bool closePending_ = false;
    bool closeConfirmed_ = false;
    bool openFailed_ = false;
    bool advancedChosen_ = false;
    bool contactsLayout_ = false;
    bool treeSized_ = false;     // the user dragged the tree column's edge
    // The item list's share of the right column: a little over half, so a
    // mail folder shows a good run of rows, until the user drags the bar.
    double listShare_ = 0.55;
    bool calendarFolder_ = false;
    size_t itemCount_ = 0;
    scan::TreeItem listingFolder_ = scan::kTreeRoot;
    scan::TreeItem lastRequested_ = scan::kTreeRoot;
    wxString scanPath_;
    std::filesystem::path helpFolder_;
    std::filesystem::path programFolder_;
    PumpStats pump_;
    double pumpIntervalMs_ = 15.0;
};
