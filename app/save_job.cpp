#include "app/save_job.h"

#include "app/main_frame.h"

#include "export/oe_store.h"
#include "platform/text.h"

#include <wx/config.h>
#include "views/completion_dialogs.h"
#include "views/dlg_disp_progress.h"
#include "views/saving_dialog.h"
#include "views/vardent_folder_view.h"
#include "views/vardent_list_view.h"
#include "views/vardent_mail_preview_view.h"

const wchar_t* const CSaveJob::kNothingChecked = L"Please select folder(s) to save.";
const wchar_t* const CSaveJob::kScanRunning = L"Please stop the current process.";
const wchar_t* const CSaveJob::kAborted = L"Saving process aborted by user.";
const wchar_t* const CSaveJob::kMailStoreDone =
    L"Data have been saved successfully. Open Outlook Express to check the data.";

void CSaveJob::StartSave() {
    CMainFrame& f = frame_;
    scan::CVardentPstParser* parser = f.job_->parser();
    if (parser == nullptr) return;
    if (f.scanRunning_) {
        f.prompt_.ShowMessage(kScanRunning);
        return;
    }
    pstFiles_.clear();
    storeNames_.clear();
    if (saveRunning_) return;
    {
        export_::SaveDriver probe(*parser, *f.progress_, f.prompt_);
        if (!probe.AnyFolderChecked(f.job_->rootItem())) {
            f.prompt_.ShowMessage(kNothingChecked);
            return;
        }
    }
    // A listing on the stack stops, and runs the save when it has returned.
    f.job_->stopFlag = true;
    if (f.busy_) {
        savePending_ = true;
        return;
    }
    savePending_ = false;

    // The mail store's place is a setting (the dialog's Browse beside it
    // changes it); none means $MAILDIR, else ~/Maildir.
    if (mailStorePath.empty()) {
        wxString configured;
        if (wxConfigBase::Get()->Read("Settings/MailStore", &configured)) mailStorePath = configured.ToStdWstring();
    }
    LoadImapSettings();
    CSavingDialog dlg(&f, f.prompt_);
    dlg.mailStorePath = mailStorePath;
    dlg.imapChosen = imapChosen;
    dlg.imapSettings = imapSettings;
    dlg.imapPassword = imapPassword_;
    const bool ok = runOptions ? runOptions(dlg) : dlg.ShowModal() == wxID_OK;
    if (!ok) {
        f.job_->stopFlag = false;
        return;
    }
    const export_::SaveOptions options = dlg.options;
    lastOptions_ = options;
    // The account's choice is kept for the next saves, its password for
    // this session only.
    toImap_ = !options.toOutlook() && options.primaryFormat() && dlg.imapChosen;
    if (!options.toOutlook() && options.primaryFormat()) {
        imapChosen = dlg.imapChosen;
        if (imapChosen) {
            imapSettings = dlg.imapSettings;
            std::fill(imapPassword_.begin(), imapPassword_.end(), '\0');
            imapPassword_ = dlg.imapPassword;
        }
        KeepImapSettings();
    }
    std::fill(dlg.imapPassword.begin(), dlg.imapPassword.end(), '\0');
    // A mail store chosen in the dialog is kept for the next saves.
    if (dlg.mailStorePath != mailStorePath) {
        mailStorePath = dlg.mailStorePath;
        if (wxConfigBase* config = wxConfigBase::Get()) {
            config->Write("Settings/MailStore", wxString(mailStorePath));
            config->Flush();
        }
    }

    f.folderView_->Enable(false);
    f.otherItemView_->Enable(false);
    f.listView_->Enable(false);
    saveRunning_ = f.saveRunning_ = true;
    // Nothing of the scan's (or an earlier save's) lines shows on the save.
    f.progress_->Reset();
    f.progress_->shown = true;
    f.progress_->SetTitle("Saving Process...");
    f.progress_->CentreOnParent();
    f.progress_->Show();
    f.previewView_->ShowBackButton(false);
    f.previewView_->ShowSaveButton(false);

    f.job_->stopFlag = false;
    savedDestination_ = options.destinationPath;
    {
        export_::SaveDriver driver(*parser, *f.progress_, f.prompt_);
        driver.oeStore.storePath = mailStorePath;
        if (toImap_) {
            driver.toImapAccount = true;
            driver.imapAccount.settings = imapSettings;
            driver.imapAccount.chosenFolder = dlg.imapFolder;
            driver.imapAccount.SetPassword(imapPassword_);
        }
        driver.engine.enginePath = enginePath;
        outcome_ = driver.SaveSelectedFolders(options);
        // The engine's reports of the PST files it wrote.
        pstFiles_ = driver.engine.savedPstFiles;
        storeNames_ = driver.engine.savedStoreNames;
        savedFiles_ = driver.savedFiles;
        itemsSaved_ = driver.itemsSaved;
        account_ = driver.account;
        mailStoreError_ = toImap_ ? driver.imapAccount.errorText : driver.oeStore.errorText;
    }
    f.progress_->shown = false;
    f.progress_->Hide();
    f.previewView_->ShowBackButton(true);
    f.previewView_->ShowSaveButton(true);

    // A close confirmed meanwhile ends the program once the save is out of
    // the way, without a report.
    if (!f.closePending_) Report(options);

    ++saves_;
    saveRunning_ = f.saveRunning_ = false;
    f.folderView_->Enable(true);
    f.otherItemView_->Enable(true);
    f.listView_->Enable(true);
    f.listView_->Refresh();
    f.job_->stopFlag = false;
    if (f.closePending_) f.CloseNow();
}

void CSaveJob::Report(const export_::SaveOptions& o) {
    CMainFrame& f = frame_;
    auto show = [this](wxDialog& d) {
        if (showCompletion)
            showCompletion(d);
        else
            d.ShowModal();
    };
    const bool complete = account_.verdict() == export_::SaveAccount::Verdict::Complete;
    const bool anyMet = account_.saved() + account_.refused() + account_.alreadyThere() > 0 || !account_.notes().empty();
    if (f.job_->stopFlag) {
        f.prompt_.ShowMessage(kAborted);
    } else if (outcome_ == export_::SaveOutcome::Failed && account_.folders().empty()) {
        // The output could not be opened: the engine's failure was shown as
        // it happened; the mail store's is shown here.
        if (!o.toOutlook() && o.primaryFormat() && !mailStoreError_.empty()) f.prompt_.ShowMessage(mailStoreError_);
    } else if (outcome_ == export_::SaveOutcome::Cancelled && !anyMet) {
        // The user gave up on the destination before anything was written.
    } else if (!complete) {
        // Not everything was saved: said so, with the reasons, never with
        // a text of success.
        std::wstring where = savedDestination_;
        if (toImap_)
            where = platform::Utf8ToWide(imapSettings.Url());
        else if (!o.toOutlook() && o.primaryFormat())
            where = mailStorePath.empty() ? platform::PathToWide(export_::DefaultMailStorePath()) : mailStorePath;
        CDlgSaveAccount d(&f, where, account_, pstFiles_);
        show(d);
    } else if (o.toOutlook() && o.primaryFormat()) {
        CDlgShowSavingInfo d(&f, savedDestination_, pstFiles_, storeNames_);
        show(d);
    } else if (o.toOutlook()) {
        CDlgNormalShow d(&f, savedDestination_, true);
        show(d);
    } else if (o.primaryFormat()) {
        f.prompt_.ShowMessage(kMailStoreDone);
    } else {
        CDlgNormalShow d(&f, savedDestination_, false);
        show(d);
    }
}

CSaveJob::~CSaveJob() { std::fill(imapPassword_.begin(), imapPassword_.end(), '\0'); }

namespace {
const char* SecurityWord(export_::ImapSecurity s) {
    switch (s) {
        case export_::ImapSecurity::Tls: return "tls";
        case export_::ImapSecurity::StartTls: return "starttls";
        case export_::ImapSecurity::PlainText: return "plain-text";
    }
    return "tls";
}
}  // namespace

void CSaveJob::LoadImapSettings() {
    if (imapLoaded_) return;
    imapLoaded_ = true;
    wxConfigBase* config = wxConfigBase::Get();
    if (config == nullptr) return;
    wxString kind, host, user, security, caFile;
    long port = 0;
    if (config->Read("Settings/MailStoreKind", &kind)) imapChosen = kind == "imap";
    if (config->Read("Settings/ImapServer", &host)) imapSettings.host = host.ToStdString(wxConvUTF8);
    if (config->Read("Settings/ImapPort", &port) && port > 0 && port < 65536)
        imapSettings.port = static_cast<uint16_t>(port);
    if (config->Read("Settings/ImapUser", &user)) imapSettings.user = user.ToStdString(wxConvUTF8);
    if (config->Read("Settings/ImapSecurity", &security))
        imapSettings.security = security == "starttls"     ? export_::ImapSecurity::StartTls
                                : security == "plain-text" ? export_::ImapSecurity::PlainText
                                                           : export_::ImapSecurity::Tls;
    if (config->Read("Settings/ImapCaFile", &caFile)) imapSettings.caFile = std::filesystem::path(caFile.ToStdWstring());
}

void CSaveJob::KeepImapSettings() {
    wxConfigBase* config = wxConfigBase::Get();
    if (config == nullptr) return;
    config->Write("Settings/MailStoreKind", imapChosen ? "imap" : "this-computer");
    if (imapChosen) {
        // Never the password.
        config->Write("Settings/ImapServer", wxString::FromUTF8(imapSettings.host));
        config->Write("Settings/ImapPort", static_cast<long>(imapSettings.port));
        config->Write("Settings/ImapUser", wxString::FromUTF8(imapSettings.user));
        config->Write("Settings/ImapSecurity", SecurityWord(imapSettings.security));
        config->Write("Settings/ImapCaFile", wxString(imapSettings.caFile.wstring()));
    }
    config->Flush();
}
