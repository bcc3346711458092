#pragma once

#include <string>

// The message boxes the core raises itself. The GUI shows dialogs, the
// command line prints, tests record.
class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // An OK message box.
    virtual void ShowMessage(const std::wstring& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::wstring& text) = 0;
    // The folder chooser ("Select the Saving Location"): the chosen folder,
    // or empty when the user cancelled. Without a chooser, nothing is chosen.
    virtual std::wstring ChooseFolder(const std::wstring& /*title*/) { return {}; }
    // Whether there is anyone to choose a folder (a window to show the
    // chooser in). Without, a destination that is too long cannot be
    // changed, and the folder that needs it is refused instead.
    virtual bool CanChooseFolder() const { return false; }
};
