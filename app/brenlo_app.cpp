#include "app/brenlo_app.h"

#include "platform/temp_paths.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/utils.h>

#include "views/app_ids.h"
#include "app/main_frame.h"
#include "app/source_page.h"
#include "app/wx_user_prompt.h"
#include "platform/process.h"
#include "platform/temp_paths.h"
#include "views/artwork.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef __WINDOWS__
#include <sys/stat.h>
#include <unistd.h>
#endif

const wxString CBrenloExchengeMigrationApp::kProfileName = "Morvane for Outlook";
const wxString CBrenloExchengeMigrationApp::kDisplayName = "Morvane for OST to PST";
const wxString CBrenloExchengeMigrationApp::kRegistryKey = "Brenlo for Ost to PST kk5tdefrgbv";
const wxString CBrenloExchengeMigrationApp::kAnotherInstanceText = "Another instance of program is running";
const char* const CBrenloExchengeMigrationApp::kLockFolderVariable = "MORVANE_INSTANCE_LOCK_DIR";

wxString CBrenloExchengeMigrationApp::InstanceName() {
#ifdef __WINDOWS__
    // The named mutex itself, in the global namespace: one copy per machine,
    // whichever session started it.
    return "Global\\{71993500-DCC6-49b5-9C61-DE9452108ABC}";
#else
    // A lock file, one per user.
    return "{71993500-DCC6-49b5-9C61-DE9452108ABC}-" + wxGetUserId();
#endif
}

wxString CBrenloExchengeMigrationApp::InstanceLockFolder() {
#ifdef __WINDOWS__
    return "";  // a named mutex needs no folder
#else
    // Tests run many copies side by side, each with a lock of its own.
    if (const char* dir = std::getenv(kLockFolderVariable); dir != nullptr && *dir == '/') return wxString::FromUTF8(dir);
    // The lock belongs to the user, not to a home or temporary folder a
    // second copy might be given: the user's runtime folder, else a private
    // folder of ours in /tmp. Either must be a real folder of the user's,
    // closed to others, or someone else could hold the lock for them.
    const uid_t uid = ::getuid();
    auto privateFolder = [uid](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
    };
    const std::string runtime = "/run/user/" + std::to_string(uid);
    if (privateFolder(runtime)) return wxString::FromUTF8(runtime);
    const std::filesystem::path own = std::filesystem::path("/tmp") / ("morvane-" + std::to_string(uid));
    if (platform::MakePrivateFolder(own)) return wxString::FromUTF8(own.string());
    return "";  // the home folder, as a last resort
#endif
}

bool CBrenloExchengeMigrationApp::TakeInstanceGuard(wxSingleInstanceChecker& checker, IUserPrompt& prompt) {
    if (!checker.Create(InstanceName(), InstanceLockFolder()) || checker.IsAnotherRunning()) {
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

void CBrenloExchengeMigrationApp::TakeStoreArgument(CMainFrame& frame, const wxArrayString& args) {
    if (args.size() != 2 || args[1].empty() || args[1].StartsWith("-")) return;
    frame.sourcePage()->pathEdit()->SetValue(args[1]);
}

void CBrenloExchengeMigrationApp::SetProgramIcon(CMainFrame& frame) {
#ifdef __WXMSW__
    // Every size the resource holds, so the title bar and the taskbar each
    // get theirs.
    frame.SetIcons(wxIconBundle("appicon", nullptr));
#else
    wxIcon icon;
    icon.CopyFromBitmap(artwork::AboutPicture());
    frame.SetIcon(icon);
#endif
}

bool CBrenloExchengeMigrationApp::OnInit() {
    // A save builds one item after another in memory.
    platform::KeepHeapForLargeItems();
    SetAppName(kProfileName);
    checker_ = std::make_unique<wxSingleInstanceChecker>();
    CWxUserPrompt prompt;
    if (!TakeInstanceGuard(*checker_, prompt)) return false;
    // What a run that was killed left in the private folder goes now.
    platform::RemoveLeftoversOfEndedRuns();
    SetVendorName(kRegistryKey);
    InstallConfig();
    SetAppDisplayName(kDisplayName);
    wxInitAllImageHandlers();

    auto* frame = new CMainFrame;
    SetProgramIcon(*frame);
    TakeStoreArgument(*frame, argv.GetArguments());
    frame->PlaceOnScreen();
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
