#pragma once

#include <wx/app.h>
#include <wx/snglinst.h>

#include <memory>

#include "sinks/user_prompt.h"

class CMainFrame;

// The application object: one instance per user, the settings root, the
// main frame shown maximised.
class CBrenloExchengeMigrationApp : public wxApp {
public:
    static const wxString kProfileName;   // where the settings live
    static const wxString kDisplayName;   // what message boxes show
    static const wxString kRegistryKey;
    static const wxString kAnotherInstanceText;

    bool OnInit() override;
    int OnExit() override;

    // The guard's name: the program's GUID plus the user, since working
    // folders and settings are per user and one user must not lock out
    // another.
    static wxString InstanceName();
    // Where the guard's lock lives: a place of the user's own that does not
    // change with $HOME or $TMPDIR (so a copy started with another home
    // still meets the first). The variable below moves it, for tests.
    static wxString InstanceLockFolder();
    static const char* const kLockFolderVariable;
    // Takes the guard; when another instance holds it, says so and returns
    // false.
    static bool TakeInstanceGuard(wxSingleInstanceChecker& checker, IUserPrompt& prompt);
    // The settings root, with "ApplicationLook" under "Settings".
    static void InstallConfig();
    // Started with a store's path alone (a file opened with the program from
    // Explorer or the desktop's file manager): the path goes into the source
    // page's field, where the user still chooses the scan and presses Next.
    // Anything else on the command line is left alone.
    static void TakeStoreArgument(CMainFrame& frame, const wxArrayString& args);
    // The window's icon: the program's own icon resource on Windows, the
    // product mark drawn at run time elsewhere.
    static void SetProgramIcon(CMainFrame& frame);

private:
    std::unique_ptr<wxSingleInstanceChecker> checker_;
};

wxDECLARE_APP(CBrenloExchengeMigrationApp);
