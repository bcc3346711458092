// The GUI tests' entry point: one wx application for the whole process, a
// private home for the settings and WebKit's caches, and an alarm so that a
// dialog nobody answers cannot hang the run.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/image.h>
#include <wx/log.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/brenlo_app.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName(CBrenloExchengeMigrationApp::kProfileName);
        SetVendorName(CBrenloExchengeMigrationApp::kRegistryKey);
        SetAppDisplayName(CBrenloExchengeMigrationApp::kDisplayName);
        CBrenloExchengeMigrationApp::InstallConfig();
        wxInitAllImageHandlers();
        return true;
    }
};

void OnAlarm(int) { _exit(124); }

// A failed wx assertion fails the running test instead of opening a dialog.
void OnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " (" << msg << ") in " << func << " at " << file << ":" << line;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::signal(SIGALRM, OnAlarm);
    alarm(280);

    // A private home: settings and WebKit's caches.
    const std::string home =
        (std::filesystem::temp_directory_path() / ("morvane-gui-test-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // The single-instance lock is per user; every test run (and every
    // engineer's on a shared machine) keeps its own.
    std::filesystem::create_directories(home + "/lock");
    setenv(CBrenloExchengeMigrationApp::kLockFolderVariable, (home + "/lock").c_str(), 1);

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(OnWxAssert);
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
