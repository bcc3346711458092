#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/save_driver.h"
#include "export/save_types.h"

class CMainFrame;
class CSavingDialog;
class wxDialog;

// The frame's save command: checks, the saving options, the save driver
// under the progress window, and the completion chosen by the output.
class CSaveJob {
public:
    static const wchar_t* const kNothingChecked;
    static const wchar_t* const kScanRunning;
    static const wchar_t* const kAborted;
    static const wchar_t* const kMailStoreDone;

    explicit CSaveJob(CMainFrame& frame) : frame_(frame) {}

    void StartSave();

    // Shows the options dialog; true on OK. Tests answer it themselves.
    std::function<bool(CSavingDialog&)> runOptions;
    // Shows a completion dialog modally. Tests look at it instead.
    std::function<void(wxDialog&)> showCompletion;
    // The mail store the mail-store output and its picker use; empty for
    // the default ($MAILDIR, else ~/Maildir).
    std::wstring mailStorePath;
    // Or the mail store in an IMAP account: where and who are settings
    // ("Settings/Imap..."); the password is kept here, for the session only.
    bool imapChosen = false;
    export_::ImapAccountSettings imapSettings;
    // The engine program; empty for the one beside ours. Tests give a
    // stand-in.
    std::filesystem::path enginePath;
    ~CSaveJob();

    bool saveRunning() const { return saveRunning_; }
    bool savePending() const { return savePending_; }
    // What the last save handed over, wrote and reported.
    const export_::SaveOptions& lastOptions() const { return lastOptions_; }
    const std::wstring& savedDestination() const { return savedDestination_; }
    const std::vector<std::wstring>& savedPstFiles() const { return pstFiles_; }
    const std::vector<std::wstring>& savedStoreNames() const { return storeNames_; }
    const std::vector<std::filesystem::path>& savedFiles() const { return savedFiles_; }
    export_::SaveOutcome lastOutcome() const { return outcome_; }
    // The account of the last save: what was saved and what not, and why.
    const export_::SaveAccount& lastAccount() const { return account_; }
    uint64_t itemsSaved() const { return itemsSaved_; }
    int saves() const { return saves_; }

private:
    void Report(const export_::SaveOptions& o);
    void LoadImapSettings();
    void KeepImapSettings();

    CMainFrame& frame_;
    bool saveRunning_ = false;
    bool savePending_ = false;
    export_::SaveOptions lastOptions_;
    std::wstring savedDestination_;
    std::vector<std::wstring> pstFiles_, storeNames_;
    std::vector<std::filesystem::path> savedFiles_;
    export_::SaveOutcome outcome_ = export_::SaveOutcome::Done;
    export_::SaveAccount account_;
    uint64_t itemsSaved_ = 0;
    std::wstring mailStoreError_;
    int saves_ = 0;
    bool imapLoaded_ = false;
    bool toImap_ = false;  // the last save went to the account
    std::string imapPassword_;
};
