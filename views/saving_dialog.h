#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "export/imap_client.h"
#include "export/save_types.h"
#include "sinks/user_prompt.h"

// The saving options (dialog 243): the output family and format, where the
// output goes, the PST split size and store name prefix, and the removal
// of IPM_SUBTREE from the saved hierarchy. On OK its fields are the
// SaveOptions of the save.
class CSavingDialog : public wxDialog {
public:
    // Control ids of the dialog template.
    enum : int {
        kTypeGroup = 1104, kOutlook = 1105, kOutlookExpress = 1106, kOutlookText = 1107, kOutlookExpressText = 1136,
        kFormatGroup = 1111, kFirstFormat = 1109, kSecondFormat = 1110, kFirstText = 1112, kSecondText = 1113,
        kDestGroup = 1127, kPathLabel = 1125, kPathEdit = 1120, kBrowse = 1121, kBrowseText = 1126,
        kSplitLabel = 1114, kSplitList = 1115, kSplitText = 1117, kPrefixCheck = 1116, kPrefixLabel = 1118,
        kPrefixEdit = 1119, kPrefixText = 1124, kIpmCheck = 1122, kIpmText = 1123,
        // The mail store's place, with the mail-store output: this
        // computer (a folder) or an IMAP account.
        kStoreLabel = 1150, kStorePath = 1151, kStoreBrowse = 1152, kStoreHere = 1153, kStoreImap = 1154,
        kImapServerLabel = 1155, kImapServer = 1156, kImapUserLabel = 1157, kImapUser = 1158,
        kImapSecurityLabel = 1159, kImapSecurity = 1160, kImapPasswordLabel = 1161, kImapPassword = 1162,
        kImapCaLabel = 1163, kImapCaFile = 1164, kImapCaBrowse = 1165
    };
    static const wchar_t* const kSecurityItems[3];
    static const wchar_t* const kSplitItems[7];

    CSavingDialog(wxWindow* parent, IUserPrompt& prompt);

    // The folder browser (a path, or empty when cancelled) and the mail
    // store's folder picker (true with the folder's id and name on OK).
    // Both default to the real dialogs; tests replace them.
    std::function<std::wstring()> browseFolder;
    std::function<bool(int32_t& folderId, std::wstring& name)> pickMailFolder;
    // The mail store the picker shows and the save writes; empty for the
    // default place. Browse beside it changes it (and empties the folder
    // picked in the store before).
    std::wstring mailStorePath;
    // Asks for the mail store's folder, starting at the current one;
    // empty when cancelled. Tests replace it.
    std::function<std::wstring(const std::wstring& current)> browseMailStore;
    // The place shown: the chosen one, else the default.
    std::wstring MailStorePlace() const;

    // The mail store in an IMAP account instead of on this computer: the
    // account and its password, which the save job keeps for the session
    // only (the fields start from them and, on OK, fill them).
    bool imapChosen = false;
    export_::ImapAccountSettings imapSettings;
    std::string imapPassword;
    // The account's folder picked in the picker, as the server names it.
    std::string imapFolder;
    // The account's folder picker (true with the folder's id, shown name and
    // server name on OK) and the CA file's browser; tests replace them.
    std::function<bool(int32_t& folderId, std::wstring& name, std::string& wire)> pickImapFolder;
    std::function<std::wstring()> browseCaFile;

    // The fields, as the save job hands them on.
    export_::SaveOptions options;

    // The handlers of the controls, public so tests drive them as clicks do.
    void OnOutlookChosen();
    void OnOutlookExpressChosen();
    void OnFirstFormatChosen();
    void OnSecondFormatChosen();
    void OnIpmToggled();
    void OnSplitChanged();
    void OnPrefixToggled();
    void OnBrowse();
    void OnBrowseMailStore();
    void OnStoreHereChosen();
    void OnStoreImapChosen();
    void OnBrowseCaFile();
    // OK: true when the choice passed the checks and the dialog may close.
    bool TryAccept();

    // Fits the dialog into `area` (the screen's work area by default; tests
    // give smaller screens).
    void FitInto(const wxRect& area);

    wxWindow* Control(int id) const { return FindWindow(id); }
    wxString Text(int id) const;
    bool Shown(int id) const;

private:
    static constexpr int kWrapWidth = 560;
    void Relayout();
    void ShowSplitAndPrefix(bool show);
    void ShowDestinationControls();
    void AddMailStorePlace(wxWindow* parent, wxSizer* sizer);
    void ShowMailStorePlace(bool show);
    // The account's fields into imapSettings and imapPassword; false (the
    // reason shown) when one is missing or wrong.
    bool ReadImapFields(bool withPassword);
    void OnOk(wxCommandEvent&);
    void OnCharHook(wxKeyEvent& e);

    IUserPrompt& prompt_;
    wxRect area_;  // empty: the display's work area
    wxScrolledWindow* body_ = nullptr;
    wxStaticBox* typeGroup_ = nullptr;
    wxStaticBox* formatGroup_ = nullptr;
    wxStaticBox* destGroup_ = nullptr;
    wxRadioButton* outlook_ = nullptr;
    wxRadioButton* outlookExpress_ = nullptr;
    wxRadioButton* first_ = nullptr;
    wxRadioButton* second_ = nullptr;
    wxStaticText* outlookText_ = nullptr;
    wxStaticText* outlookExpressText_ = nullptr;
    wxStaticText* firstText_ = nullptr;
    wxStaticText* secondText_ = nullptr;
    wxStaticText* pathLabel_ = nullptr;
    wxTextCtrl* path_ = nullptr;
    wxButton* browse_ = nullptr;
    wxStaticText* browseText_ = nullptr;
    wxStaticText* splitLabel_ = nullptr;
    wxChoice* split_ = nullptr;
    wxStaticText* splitText_ = nullptr;
    wxCheckBox* prefixCheck_ = nullptr;
    wxStaticText* prefixLabel_ = nullptr;
    wxTextCtrl* prefix_ = nullptr;
    wxStaticText* prefixText_ = nullptr;
    wxStaticText* storeLabel_ = nullptr;
    wxTextCtrl* storePath_ = nullptr;
    wxButton* storeBrowse_ = nullptr;
    wxRadioButton* storeHere_ = nullptr;
    wxRadioButton* storeImap_ = nullptr;
    wxTextCtrl* imapServer_ = nullptr;
    wxTextCtrl* imapUser_ = nullptr;
    wxChoice* imapSecurity_ = nullptr;
    wxTextCtrl* imapPassword_ = nullptr;
    wxTextCtrl* imapCaFile_ = nullptr;
    std::vector<wxWindow*> mailStoreControls_;  // the row of the choice
    std::vector<wxWindow*> hereControls_;       // this computer's folder
    std::vector<wxWindow*> imapControls_;       // the account's fields
    std::vector<wxStaticText*> imapLabels_;
    wxWindow* imapIndent_ = nullptr;
    bool imapFieldsLoaded_ = false;
    wxCheckBox* ipm_ = nullptr;
    wxStaticText* ipmText_ = nullptr;
};
