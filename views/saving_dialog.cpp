#include "views/saving_dialog.h"

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <wx/sizer.h>

#include "export/oe_store.h"
#include "views/oe_tree_selection.h"

namespace {
const wchar_t* const kIpmHelp = L"Select this option to remove \"IPM_SUBTREE\" from folder hierarchy";
const wchar_t* const kSplitHelp = L"Use dropdown list to split the new output pst file.";
const wchar_t* const kPrefixHelp =
    L"Select \"Attach prefix to store name\" option to add prefix to store name that will be visible in Ms Outlook.";
const wchar_t* const kPstBrowse = L"Click Browse and select a location to save PST file";
const wchar_t* const kOeBrowse = L"Click Browse and select Outlook Express folders to save Items";
const wchar_t* const kPstFirst = L"Save data in new PST file(s).";
// The mail store is a Maildir, not Outlook Express's DBX files; where it is
// shows in the dialog.
const wchar_t* const kOeFirst = L"Save data in the mail store: the Maildir folder named below.";
const wchar_t* const kOeFirstImap = L"Save data in the mail store: the IMAP account named below.";
}  // namespace

const wchar_t* const CSavingDialog::kSecurityItems[3] = {
    L"TLS (port 993)", L"STARTTLS (port 143)", L"Plain text, not protected (port 143)"};

// The position in this list is what ends up in options.splitIndex, so the order matters: 0 is no
// splitting and 6 is the last size.
const wchar_t* const CSavingDialog::kSplitItems[7] = {
    L"Do not split file",    L"Split file after 1gb",   L"Split file after 1.5 gb", L"Split file after 2gb",
    L"Split file after 2.5gb", L"Split file after 3gb", L"Split file after 3.5gb"};

CSavingDialog::CSavingDialog(wxWindow* parent, IUserPrompt& prompt)
    : wxDialog(parent, wxID_ANY, "Saving Options", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      prompt_(prompt) {
    SetBackgroundColour(wxColour(213, 228, 242));
    // The choices scroll where the screen is too low for them all; OK and
    // Cancel stay in view below them.
    body_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    body_->SetBackgroundColour(GetBackgroundColour());
    body_->SetScrollRate(0, 12);
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto bold = [](wxWindow* w) {
        wxFont f = w->GetFont();
        f.MakeBold();
        w->SetFont(f);
    };
    auto label = [&](wxWindow* parent, int id, const wxString& text = "") {
        return new wxStaticText(parent, id, text);
    };

    // A group box holding two radio buttons side by side, each explained
    // by a line of text below them.
    struct Choice {
        int id;
        wxString text;
        int textId;
        wxRadioButton*& button;
        wxStaticText*& note;
    };
    auto radioPair = [&](const wxString& caption, const Choice& a, const Choice& b) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, body_, caption);
        wxStaticBox* group = box->GetStaticBox();
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        a.button = new wxRadioButton(group, a.id, a.text, wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
        b.button = new wxRadioButton(group, b.id, b.text);
        row->Add(a.button, 0, wxRIGHT, 30);
        row->Add(b.button);
        box->Add(row, 0, wxALL, 4);
        a.note = label(group, a.textId);
        b.note = label(group, b.textId);
        box->Add(a.note, 0, wxALL, 4);
        box->Add(b.note, 0, wxALL, 4);
        return box;
    };

    auto* type = radioPair("Select the output type to save the recovered data",
                           {kOutlook, "Save In Outlook", kOutlookText, outlook_, outlookText_},
                           {kOutlookExpress, "Save In Outlook Express", kOutlookExpressText, outlookExpress_,
                            outlookExpressText_});
    typeGroup_ = type->GetStaticBox();
    top->Add(type, 0, wxEXPAND | wxALL, 8);

    auto* format = radioPair("", {kFirstFormat, "", kFirstText, first_, firstText_},
                             {kSecondFormat, "", kSecondText, second_, secondText_});
    formatGroup_ = format->GetStaticBox();
    formatGroup_->SetId(kFormatGroup);
    top->Add(format, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    auto* dest = new wxStaticBoxSizer(wxVERTICAL, body_, "");
    destGroup_ = dest->GetStaticBox();
    destGroup_->SetId(kDestGroup);
    wxWindow* d = destGroup_;
    AddMailStorePlace(d, dest);
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    pathLabel_ = new wxStaticText(d, kPathLabel, "Saving Path");
    path_ = new wxTextCtrl(d, kPathEdit, "", wxDefaultPosition, wxSize(320, -1), wxTE_READONLY);
    browse_ = new wxButton(d, kBrowse, "Browse");
    browse_->SetToolTip("Select location to save");
    pathRow->Add(pathLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    pathRow->Add(path_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    pathRow->Add(browse_, 0, wxALIGN_CENTER_VERTICAL);
    dest->Add(pathRow, 0, wxEXPAND | wxALL, 4);
    browseText_ = label(d, kBrowseText);
    dest->Add(browseText_, 0, wxALL, 4);

    auto* splitRow = new wxBoxSizer(wxHORIZONTAL);
    splitLabel_ = new wxStaticText(d, kSplitLabel, "Split Option");
    split_ = new wxChoice(d, kSplitList);
    for (const wchar_t* item : kSplitItems) split_->Append(item);
    splitRow->Add(splitLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    splitRow->Add(split_, 0, wxALIGN_CENTER_VERTICAL);
    dest->Add(splitRow, 0, wxALL, 4);
    splitText_ = label(d, kSplitText);
    dest->Add(splitText_, 0, wxALL, 4);

    prefixCheck_ = new wxCheckBox(d, kPrefixCheck, "Attach Prefixes To Store Name");
    dest->Add(prefixCheck_, 0, wxALL, 4);
    auto* prefixRow = new wxBoxSizer(wxHORIZONTAL);
    prefixLabel_ = new wxStaticText(d, kPrefixLabel, "Store Name Prefix");
    prefix_ = new wxTextCtrl(d, kPrefixEdit, "", wxDefaultPosition, wxSize(160, -1));
    prefixRow->Add(prefixLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    prefixRow->Add(prefix_, 0, wxALIGN_CENTER_VERTICAL);
    dest->Add(prefixRow, 0, wxALL, 4);
    prefixText_ = label(d, kPrefixText);
    dest->Add(prefixText_, 0, wxALL, 4);

    ipm_ = new wxCheckBox(d, kIpmCheck, "");
    dest->Add(ipm_, 0, wxALL, 4);
    ipmText_ = label(d, kIpmText);
    dest->Add(ipmText_, 0, wxALL, 4);
    top->Add(dest, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    body_->SetSizer(top);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body_, 1, wxEXPAND);
    outer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);

    // The group captions, choices and field names are bold; the help
    // texts, which would take the boxes' font, stay plain.
    const wxFont plain = GetFont();
    for (wxWindow* w : std::initializer_list<wxWindow*>{typeGroup_, outlook_, outlookExpress_, first_, second_, formatGroup_,
                                                        splitLabel_, prefixCheck_, prefixLabel_, ipm_, pathLabel_, destGroup_,
                                                        storeLabel_})
        bold(w);
    for (wxWindow* w : std::initializer_list<wxWindow*>{outlookText_, outlookExpressText_, firstText_, secondText_,
                                                        browseText_, splitText_, prefixText_, ipmText_, path_, prefix_,
                                                        split_, browse_, storePath_, storeBrowse_, storeHere_, storeImap_})
        w->SetFont(plain);
    for (wxStaticText* l : imapLabels_) bold(l);
    for (wxWindow* w : imapControls_)
        if (dynamic_cast<wxStaticText*>(w) == nullptr) w->SetFont(plain);
    typeGroup_->SetId(kTypeGroup);

    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnOutlookChosen(); }, kOutlook);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnOutlookExpressChosen(); }, kOutlookExpress);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnFirstFormatChosen(); }, kFirstFormat);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnSecondFormatChosen(); }, kSecondFormat);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnIpmToggled(); }, kIpmCheck);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnPrefixToggled(); }, kPrefixCheck);
    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSplitChanged(); }, kSplitList);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, kBrowse);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseMailStore(); }, kStoreBrowse);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnStoreHereChosen(); }, kStoreHere);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnStoreImapChosen(); }, kStoreImap);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseCaFile(); }, kImapCaBrowse);
    Bind(wxEVT_BUTTON, &CSavingDialog::OnOk, this, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, &CSavingDialog::OnCharHook, this);
    // The group boxes know the height of their captions only once shown:
    // sized before, the body came out a line short, scrolled, and the
    // scroll bar's width made the help texts wrap again into lines that
    // were cut.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        if (e.IsShown()) CallAfter([this] { Relayout(); });
        e.Skip();
    });

    browseFolder = [this]() -> std::wstring {
        wxDirDialog dlg(this, "Select the Saving Location", "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        return dlg.ShowModal() == wxID_OK ? dlg.GetPath().ToStdWstring() : std::wstring{};
    };
    pickMailFolder = [this](int32_t& id, std::wstring& name) {
        CDlgOETreeSelection picker(this, prompt_, MailStorePlace());
        if (picker.ShowModal() != wxID_OK) return false;
        id = picker.folderId;
        name = picker.folderName;
        return true;
    };

    pickImapFolder = [this](int32_t& id, std::wstring& name, std::string& wire) {
        CDlgOETreeSelection picker(this, prompt_, imapSettings, imapPassword);
        if (picker.ShowModal() != wxID_OK) return false;
        id = picker.folderId;
        name = picker.folderName;
        wire = picker.folderWire;
        return true;
    };
    browseCaFile = [this]() -> std::wstring {
        wxFileDialog dlg(this, "Select the CA file", "", "", "Certificates (*.pem;*.crt;*.cer)|*.pem;*.crt;*.cer|All files|*",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        return dlg.ShowModal() == wxID_OK ? dlg.GetPath().ToStdWstring() : std::wstring{};
    };

    browseMailStore = [this](const std::wstring& current) -> std::wstring {
        // The store is made when missing, so a new folder is a fine answer.
        wxDirDialog dlg(this, "Select the mail store's folder", wxString(current), wxDD_DEFAULT_STYLE);
        return dlg.ShowModal() == wxID_OK ? dlg.GetPath().ToStdWstring() : std::wstring{};
    };

    // The dialog opens on Outlook and PST; the prefix starts checked.
    prefixCheck_->SetValue(true);
    outlook_->SetValue(true);
    SetSizer(outer);
    OnOutlookChosen();
    CentreOnParent();
}

void CSavingDialog::AddMailStorePlace(wxWindow* parent, wxSizer* sizer) {
    // Where the mail store is, shown with the mail-store output only: a
    // folder on this computer, or an IMAP account.
    auto* kind = new wxBoxSizer(wxHORIZONTAL);
    storeLabel_ = new wxStaticText(parent, kStoreLabel, "Mail Store");
    storeHere_ = new wxRadioButton(parent, kStoreHere, "this computer", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    storeImap_ = new wxRadioButton(parent, kStoreImap, "an IMAP account");
    kind->Add(storeLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    kind->Add(storeHere_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    kind->Add(storeImap_, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(kind, 0, wxEXPAND | wxALL, 4);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* indent = new wxStaticText(parent, wxID_ANY, "");
    storePath_ = new wxTextCtrl(parent, kStorePath, "", wxDefaultPosition, wxSize(320, -1), wxTE_READONLY);
    storeBrowse_ = new wxButton(parent, kStoreBrowse, "Browse");
    storeBrowse_->SetToolTip("Select the mail store's folder");
    row->Add(indent, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(storePath_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(storeBrowse_, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxALL, 4);
    hereControls_ = {indent, storePath_, storeBrowse_};
    imapIndent_ = indent;

    // The account: one row a field, the labels as wide as the others.
    auto field = [&](int labelId, const char* text, wxWindow* control, wxWindow* extra = nullptr) {
        auto* r = new wxBoxSizer(wxHORIZONTAL);
        auto* l = new wxStaticText(parent, labelId, text);
        r->Add(l, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        r->Add(control, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        imapControls_.push_back(l);
        imapControls_.push_back(control);
        imapLabels_.push_back(l);
        if (extra != nullptr) {
            r->Add(extra, 0, wxALIGN_CENTER_VERTICAL);
            imapControls_.push_back(extra);
        }
        sizer->Add(r, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    };
    imapServer_ = new wxTextCtrl(parent, kImapServer, "", wxDefaultPosition, wxSize(320, -1));
    imapServer_->SetHint("mail.example.org, or mail.example.org:993");
    field(kImapServerLabel, "Server", imapServer_);
    imapUser_ = new wxTextCtrl(parent, kImapUser, "", wxDefaultPosition, wxSize(320, -1));
    field(kImapUserLabel, "User", imapUser_);
    imapSecurity_ = new wxChoice(parent, kImapSecurity);
    for (const wchar_t* item : kSecurityItems) imapSecurity_->Append(item);
    imapSecurity_->SetSelection(0);
    field(kImapSecurityLabel, "Security", imapSecurity_);
    imapPassword_ = new wxTextCtrl(parent, kImapPassword, "", wxDefaultPosition, wxSize(320, -1), wxTE_PASSWORD);
    field(kImapPasswordLabel, "Password", imapPassword_);
    imapCaFile_ = new wxTextCtrl(parent, kImapCaFile, "", wxDefaultPosition, wxSize(320, -1), wxTE_READONLY);
    imapCaFile_->SetHint("the system's certificates");
    auto* caBrowse = new wxButton(parent, kImapCaBrowse, "Browse");
    caBrowse->SetToolTip("A file of the certificate authorities a private server's certificate comes from");
    field(kImapCaLabel, "CA File", imapCaFile_, caBrowse);
    mailStoreControls_ = {storeLabel_, storeHere_, storeImap_};
    storeHere_->SetValue(true);
    ShowMailStorePlace(false);
}

std::wstring CSavingDialog::MailStorePlace() const {
    if (!mailStorePath.empty()) return mailStorePath;
    return export_::DefaultMailStorePath().wstring();
}

void CSavingDialog::ShowMailStorePlace(bool show) {
    if (show && !imapFieldsLoaded_) {
        // The fields start from the account the save job remembers.
        imapFieldsLoaded_ = true;
        std::string server = imapSettings.host.find(':') != std::string::npos ? "[" + imapSettings.host + "]"
                                                                               : imapSettings.host;
        if (imapSettings.port != 0) server += ":" + std::to_string(imapSettings.port);
        imapServer_->SetValue(wxString::FromUTF8(server));
        imapUser_->SetValue(wxString::FromUTF8(imapSettings.user));
        imapSecurity_->SetSelection(static_cast<int>(imapSettings.security));
        imapPassword_->SetValue(wxString::FromUTF8(imapPassword));
        imapCaFile_->SetValue(wxString(imapSettings.caFile.wstring()));
        storeImap_->SetValue(imapChosen);
        storeHere_->SetValue(!imapChosen);
    }
    for (wxWindow* w : mailStoreControls_) w->Show(show);
    if (show && firstText_ != nullptr) firstText_->SetLabel(imapChosen ? kOeFirstImap : kOeFirst);
    for (wxWindow* w : hereControls_) w->Show(show && !imapChosen);
    for (wxWindow* w : imapControls_) w->Show(show && imapChosen);
    if (show) {
        storePath_->SetValue(wxString(MailStorePlace()));
        storePath_->SetInsertionPointEnd();
    }
}

void CSavingDialog::OnBrowseMailStore() {
    const std::wstring chosen = browseMailStore ? browseMailStore(MailStorePlace()) : std::wstring{};
    if (chosen.empty() || chosen == MailStorePlace()) return;
    mailStorePath = chosen;
    ShowMailStorePlace(true);
    // A folder picked in the other store is not one of this store's.
    path_->SetValue("");
    options.oeFolderId = 0;
}

void CSavingDialog::OnStoreHereChosen() {
    if (!imapChosen) return;
    imapChosen = false;
    // A folder picked in the account is not one of this computer's.
    path_->SetValue("");
    options.oeFolderId = 0;
    imapFolder.clear();
    ShowMailStorePlace(true);
    Relayout();
}

void CSavingDialog::OnStoreImapChosen() {
    if (imapChosen) return;
    imapChosen = true;
    path_->SetValue("");
    options.oeFolderId = 0;
    imapFolder.clear();
    ShowMailStorePlace(true);
    Relayout();
}

void CSavingDialog::OnBrowseCaFile() {
    const std::wstring chosen = browseCaFile ? browseCaFile() : std::wstring{};
    if (!chosen.empty()) imapCaFile_->SetValue(wxString(chosen));
}

bool CSavingDialog::ReadImapFields(bool withPassword) {
    export_::ImapAccountSettings s;
    const std::string server = imapServer_->GetValue().Strip(wxString::both).ToStdString(wxConvUTF8);
    const std::string user = imapUser_->GetValue().ToStdString(wxConvUTF8);
    if (server.empty()) {
        prompt_.ShowMessage(L"Please provide the IMAP server");
        return false;
    }
    if (user.empty()) {
        prompt_.ShowMessage(L"Please provide the user name of the IMAP account");
        return false;
    }
    // The server as an address would give it: host, [IPv6], optional port.
    std::wstring why;
    std::string encodedUser;
    for (unsigned char c : user) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encodedUser += std::isalnum(c) != 0 ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    if (server.find_first_of("/@ ") != std::string::npos ||
        !export_::ParseImapUrl("imaps://" + encodedUser + "@" + server + "/", s, why)) {
        prompt_.ShowMessage(L"The IMAP server is a name or address, with a port after a colon where it is not the usual one");
        return false;
    }
    const int security = imapSecurity_->GetSelection();
    s.security = security == 1   ? export_::ImapSecurity::StartTls
                 : security == 2 ? export_::ImapSecurity::PlainText
                                 : export_::ImapSecurity::Tls;
    s.caFile = std::filesystem::path(imapCaFile_->GetValue().ToStdWstring());
    const std::string password = imapPassword_->GetValue().ToStdString(wxConvUTF8);
    if (withPassword && password.empty()) {
        prompt_.ShowMessage(L"Please provide the password of the IMAP account");
        return false;
    }
    imapSettings = s;
    imapPassword = password;
    return true;
}

void CSavingDialog::Relayout() {
    // Help texts change with the choice: each is wrapped afresh and the
    // dialog takes the size its contents need.
    for (wxStaticText* t : {outlookText_, outlookExpressText_, firstText_, secondText_, browseText_, splitText_,
                            prefixText_, ipmText_}) {
        wxString text = t->GetLabel();
        text.Replace("\n", " ");
        t->SetLabel(text);
        t->Wrap(kWrapWidth);
    }
    if (GetSizer() == nullptr) return;
    // The field labels share one width, so the fields line up.
    auto textWidth = [](wxStaticText* t) { return t->GetTextExtent(t->GetLabel()).x + 4; };
    int labels = std::max(textWidth(storeLabel_), textWidth(pathLabel_));
    for (wxStaticText* l : imapLabels_) labels = std::max(labels, textWidth(l));
    storeLabel_->SetMinSize(wxSize(labels, -1));
    pathLabel_->SetMinSize(wxSize(labels, -1));
    imapIndent_->SetMinSize(wxSize(labels, -1));
    for (wxStaticText* l : imapLabels_) l->SetMinSize(wxSize(labels, -1));
    wxSize content = body_->GetSizer()->GetMinSize();
    wxRect area = area_;
    if (area.IsEmpty()) {
        const int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
        area = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
    }
    // Room for the buttons and the window's frame.
    const int most = std::max(200, area.height - 110);
    if (content.y > most) content = wxSize(content.x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), most);
    body_->SetMinSize(content);
    body_->FitInside();
    GetSizer()->SetSizeHints(this);
    Layout();
}

void CSavingDialog::FitInto(const wxRect& area) {
    area_ = area;
    Relayout();
}

// Finds a control by id and returns what the user sees in it: the value of a text field, the
// chosen entry of a list, otherwise the label. An unknown id gives an empty string.
wxString CSavingDialog::Text(int id) const {
    wxWindow* w = FindWindow(id);
    if (w == nullptr) return "";
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) return t->GetValue();
    if (auto* c = dynamic_cast<wxChoice*>(w)) return c->GetStringSelection();
    wxString text = w->GetLabel();
    if (dynamic_cast<wxStaticText*>(w) != nullptr) text.Replace("\n", " ");  // undo the wrapping
    return text;
}

bool CSavingDialog::Shown(int id) const {
    wxWindow* w = FindWindow(id);
    // Reports the control's own visible flag, so it can be true before the dialog itself is on
    // screen. An unknown id counts as hidden.
    return w != nullptr && w->IsShown();
}

// These controls matter only for PST output. Hiding them keeps their values, so a typed prefix is
// still there when PST is chosen again within Outlook.
void CSavingDialog::ShowSplitAndPrefix(bool show) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{splitLabel_, split_, splitText_, prefixCheck_, prefixLabel_,
                                                        prefix_, prefixText_})
        w->Show(show);
    if (show) {
        splitText_->SetLabel(kSplitHelp);
        prefixText_->SetLabel(kPrefixHelp);
    }
}

void CSavingDialog::ShowDestinationControls() {
    for (wxWindow* w : std::initializer_list<wxWindow*>{pathLabel_, path_, browse_, ipm_, ipmText_}) w->Show();
}

void CSavingDialog::OnOutlookChosen() {
    options.SetToOutlook(true);
    options.SetPrimaryFormat(true);
    options.removeIpmSubtree = false;
    path_->SetValue("");
    split_->SetSelection(0);
    options.splitIndex = 0;
    outlookText_->SetLabel("Save the recovered data in Microsoft Outlook.");
    outlookText_->Show();
    outlookExpressText_->Hide();
    formatGroup_->SetLabel("Select the MS Outlook format to save the data");
    formatGroup_->Show();
    first_->SetLabel("Save in PST");
    second_->SetLabel("Save in MSG.");
    first_->Show();
    second_->Show();
    first_->SetValue(true);
    firstText_->SetLabel(kPstFirst);
    firstText_->Show();
    secondText_->Hide();
    ShowSplitAndPrefix(true);
    ShowMailStorePlace(false);
    prefixCheck_->SetValue(true);
    prefixLabel_->Enable();
    prefix_->Enable();
    prefixText_->Enable();
    prefix_->SetValue("Prefix");
    ipm_->SetValue(true);
    options.removeIpmSubtree = true;
    ipm_->SetLabel("Remove \"IPM_SUBTREE\" from hierarchy in Outlook");
    ipmText_->SetLabel(kIpmHelp);
    ShowDestinationControls();
    destGroup_->SetLabel("Select location to save PST file(s)");
    browseText_->SetLabel(kPstBrowse);
    browseText_->Show();
    Relayout();
}

void CSavingDialog::OnOutlookExpressChosen() {
    options.SetToOutlook(false);
    options.SetPrimaryFormat(true);
    path_->SetValue("");
    outlookText_->Hide();
    outlookExpressText_->SetLabel("Save the recovered data in Outlook Express.");
    outlookExpressText_->Show();
    formatGroup_->SetLabel("Select the Outlook Express format to save the data");
    formatGroup_->Show();
    first_->SetLabel("Save in OE Store.");
    second_->SetLabel("Save in EML.");
    first_->SetValue(true);
    firstText_->SetLabel(imapChosen ? kOeFirstImap : kOeFirst);
    firstText_->Show();
    secondText_->Hide();
    ShowSplitAndPrefix(false);
    ShowMailStorePlace(true);
    ShowDestinationControls();
    destGroup_->SetLabel("Select Outlook Express folder to save items");
    ipm_->SetLabel("Remove \"IPM_SUBTREE\" from hierarchy in Outlook Express");
    ipmText_->SetLabel(kIpmHelp);
    browseText_->SetLabel(kOeBrowse);
    browseText_->Show();
    Relayout();
}

void CSavingDialog::OnFirstFormatChosen() {
    options.SetPrimaryFormat(true);
    path_->SetValue("");
    if (first_->GetLabel() == "Save in PST" && options.toOutlook()) {
        ShowSplitAndPrefix(true);
        ShowDestinationControls();
    }
    if (options.toOutlook()) {
        outlook_->SetValue(true);
        firstText_->SetLabel(kPstFirst);
        firstText_->Show();
        secondText_->Hide();
        destGroup_->SetLabel("Select location to save PST file(s)");
        browseText_->SetLabel(kPstBrowse);
        browseText_->Show();
        options.storePrefix = prefix_->GetValue().ToStdWstring();
    } else {
        outlookExpress_->SetValue(true);
        ShowMailStorePlace(true);
        firstText_->SetLabel(imapChosen ? kOeFirstImap : kOeFirst);
        firstText_->Show();
        secondText_->Hide();
        destGroup_->SetLabel("Select the Outlook Express folder to save items");
        browseText_->SetLabel(kOeBrowse);
        browseText_->Show();
        options.storePrefix.clear();
    }
    ipmText_->SetLabel(kIpmHelp);
    ipmText_->Show();
    Relayout();
}

void CSavingDialog::OnSecondFormatChosen() {
    options.SetPrimaryFormat(false);
    path_->SetValue("");
    ShowSplitAndPrefix(false);
    ShowMailStorePlace(false);
    ShowDestinationControls();
    firstText_->Hide();
    if (options.toOutlook()) {
        outlook_->SetValue(true);
        secondText_->SetLabel("Save data into MSG files.");
        destGroup_->SetLabel("Select location to save MSG file(s)");
        browseText_->SetLabel("Click Browse and select a location to save MSG file(s)");
    } else {
        outlookExpress_->SetValue(true);
        secondText_->SetLabel("Save data into individual EML files.");
        destGroup_->SetLabel("Select location to save EML file(s)");
        browseText_->SetLabel("Select the desired location to save EML file(s)");
    }
    secondText_->Show();
    browseText_->Show();
    ipmText_->SetLabel(kIpmHelp);
    ipmText_->Show();
    Relayout();
}

void CSavingDialog::OnIpmToggled() { options.removeIpmSubtree = ipm_->GetValue(); }

void CSavingDialog::OnSplitChanged() { options.splitIndex = split_->GetSelection(); }

void CSavingDialog::OnPrefixToggled() {
    const bool on = prefixCheck_->GetValue();
    // Switching the prefix off clears the option at once but leaves the text in the greyed field.
    // Switching it on again copies nothing here; TryAccept reads the field.
    if (!on) options.storePrefix.clear();
    prefixLabel_->Enable(on);
    prefix_->Enable(on);
    prefixText_->Enable(on);
}

void CSavingDialog::OnBrowse() {
    if (options.toOutlook() || !options.primaryFormat()) {
        const std::wstring chosen = browseFolder ? browseFolder() : std::wstring{};
        if (!chosen.empty()) path_->SetValue(chosen);
        return;
    }
    int32_t id = 0;
    std::wstring name;
    if (imapChosen) {
        // The account's folders: its fields must say where and who first.
        std::string wire;
        if (ReadImapFields(true) && pickImapFolder && pickImapFolder(id, name, wire)) {
            options.oeFolderId = id;
            imapFolder = wire;
            path_->SetValue(name);
        } else {
            path_->SetValue("");
            imapFolder.clear();
        }
        return;
    }
    if (pickMailFolder && pickMailFolder(id, name)) {
        options.oeFolderId = id;
        path_->SetValue(name);
    } else {
        path_->SetValue("");
    }
}

bool CSavingDialog::TryAccept() {
    options.destinationPath = path_->GetValue().ToStdWstring();
    options.splitIndex = split_->GetSelection() < 0 ? 0 : split_->GetSelection();
    if (options.destinationPath.empty()) {
        prompt_.ShowMessage(L"Please provide destination folder path");
        return false;
    }
    if (!options.toOutlook() && options.primaryFormat() && imapChosen) {
        if (!ReadImapFields(true)) return false;
        // Plain text only when it is meant: the password and the mail would
        // cross the network as they are.
        if (imapSettings.security == export_::ImapSecurity::PlainText &&
            !prompt_.AskYesNo(L"With plain text the password and every message cross the network unprotected, for "
                              L"anyone on the way to read. Save this way?"))
            return false;
    }
    if (options.toOutlook() && options.primaryFormat() && prefixCheck_->GetValue()) {
        options.storePrefix = prefix_->GetValue().ToStdWstring();
        if (options.storePrefix.empty()) {
            prompt_.ShowMessage(L"Please provide prefix");
            return false;
        }
        if (options.storePrefix.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
            prompt_.ShowMessage(L"Prefix can't contain any of the following characters:\r\n\\/:*?\"<>|");
            return false;
        }
        if (options.storePrefix.size() > 10) {
            prompt_.ShowMessage(L"Prefix cannot be greater than 10 characters");
            return false;
        }
    }
    return true;
}

void CSavingDialog::OnOk(wxCommandEvent&) {
    // On a refusal nothing happens here, so the dialog stays open with its entries for the user to
    // correct.
    if (TryAccept()) EndModal(wxID_OK);
}

void CSavingDialog::OnCharHook(wxKeyEvent& e) {
    // Enter and Escape do not end the dialog; only its buttons and close box do.
    if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER || e.GetKeyCode() == WXK_ESCAPE) return;
    e.Skip();
}
