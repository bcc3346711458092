#include "app/brenlo_app.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/utils.h>

#include "views/app_ids.h"
#include "app/main_frame.h"
#include "app/wx_user_prompt.h"
#include "platform/process.h"

const wxString CBrenloExchengeMigrationApp::kProfileName = "Morvane for Outlook";
const wxString CBrenloExchengeMigrationApp::kDisplayName = "Morvane for OST to PST";
const wxString CBrenloExchengeMigrationApp::kRegistryKey = "Brenlo for Ost to PST kk5tdefrgbv";
const wxString CBrenloExchengeMigrationApp::kAnotherInstanceText = "Another instance of program is running";

wxString CBrenloExchengeMigrationApp::InstanceName() {
#ifdef __WINDOWS__
    // The named mutex itself, in the global namespace: one copy per machine,
    // whichever session started it.
    return "Global\\{71993500-DCC6-49b5-9C61-DE9452108ABC}";
#else
    // A lock file in the home folder, one per user.
    return "{71993500-DCC6-49b5-9C61-DE9452108ABC}-" + wxGetUserId();
#endif
}

bool CBrenloExchengeMigrationApp::TakeInstanceGuard(wxSingleInstanceChecker& checker, IUserPrompt& prompt) {
    if (!checker.Create(InstanceName()) || checker.IsAnotherRunning()) {
        if (wxTheApp) wxTheApp->SetAppDisplayName(kDisplayName);
        prompt.ShowMessage(kAnotherInstanceText.ToStdWstring());
        return false;
    }
    return true;
}

void CBrenloExchengeMigrationApp::InstallConfig() {
    // Under Windows this is HKCU\Software\<key>\<profile>; elsewhere a file
    // named after the profile in the user's home.
    delete wxConfigBase::Set(new wxConfig(kProfileName, kRegistryKey));
}

bool CBrenloExchengeMigrationApp::OnInit() {
    // A save builds one item after another in memory.
    platform::KeepHeapForLargeItems();
    SetAppName(kProfileName);
    checker_ = std::make_unique<wxSingleInstanceChecker>();
    CWxUserPrompt prompt;
    if (!TakeInstanceGuard(*checker_, prompt)) return false;
    SetVendorName(kRegistryKey);
    InstallConfig();
    SetAppDisplayName(kDisplayName);
    wxInitAllImageHandlers();

    auto* frame = new CMainFrame;
    // Without a window manager "maximised" means nothing; start at the
    // screen's size so the window fills it either way.
    const wxRect area = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
    frame->SetSize(area);
    frame->Maximize(true);
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}

int CBrenloExchengeMigrationApp::OnExit() {
    delete wxConfigBase::Set(nullptr);
    checker_.reset();
    return wxApp::OnExit();
}
