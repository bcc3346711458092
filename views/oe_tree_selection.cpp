#include "views/oe_tree_selection.h"

#include <wx/button.h>
#include <wx/utils.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/text.h"

const wchar_t* const CDlgOETreeSelection::kNothingSelected = L"Please select folder";

namespace {
// The folder id travels with its tree item.
class FolderData : public wxTreeItemData {
public:
    explicit FolderData(uint64_t id) : id(id) {}
    uint64_t id;
};
}  // namespace

CDlgOETreeSelection::CDlgOETreeSelection(wxWindow* parent, IUserPrompt& prompt, const std::wstring& storePath)
    : wxDialog(parent, wxID_ANY, "Select Outlook Express Folder", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      prompt_(prompt) {
    Build();
    handler_.storePath = platform::PathFromWide(storePath);
    const bool connected = handler_.Connect(model_);
    if (connected) handler_.FillTree(export_::kOeRootFolder, scan::kTreeRoot);
    ShowFolders(connected, handler_.errorText + L"\n" + handler_.detailText);
}

CDlgOETreeSelection::CDlgOETreeSelection(wxWindow* parent, IUserPrompt& prompt,
                                         const export_::ImapAccountSettings& account, const std::string& password)
    : wxDialog(parent, wxID_ANY, "Select Outlook Express Folder", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      prompt_(prompt),
      imap_(std::make_unique<export_::ImapFolderHandler>()) {
    Build();
    imap_->settings = account;
    imap_->SetPassword(password);
    wxBusyCursor wait;
    const bool connected = imap_->Connect(model_);
    if (connected) imap_->FillTree(0, scan::kTreeRoot);
    ShowFolders(connected, imap_->errorText);
}

void CDlgOETreeSelection::Build() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    tree_ = new wxTreeCtrl(this, kTree, wxDefaultPosition, wxSize(340, 300),
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
    top->Add(tree_, 1, wxEXPAND | wxALL, 8);
    // Why the store cannot be shown, when it cannot.
    error_ = new wxStaticText(this, wxID_ANY, "");
    top->Add(error_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryAccept()) EndModal(wxID_OK);
    }, wxID_OK);
}

void CDlgOETreeSelection::ShowFolders(bool connected, const std::wstring& why) {
    const wxTreeItemId root = tree_->AddRoot("");
    if (connected) {
        AddChildren(scan::kTreeRoot, root);
    } else {
        error_->SetLabel(why);
        error_->Wrap(340);
        error_->SetForegroundColour(*wxRED);
        Fit();
    }
    CentreOnParent();
}

void CDlgOETreeSelection::AddChildren(scan::TreeItem from, const wxTreeItemId& to) {
    for (scan::TreeItem child : model_.Children(from)) {
        // The tree control owns the FolderData and deletes it with the item.
        const wxTreeItemId item = tree_->AppendItem(to, model_.GetText(child), -1, -1, new FolderData(model_.GetItemData(child)));
        AddChildren(child, item);
        // Comes after the recursion, since an item can be expanded only once it has children.
        if (model_.IsExpanded(child) && tree_->ItemHasChildren(item)) tree_->Expand(item);
    }
}

bool CDlgOETreeSelection::TryAccept() {
    const wxTreeItemId sel = tree_->GetSelection();
    if (!sel.IsOk() || sel == tree_->GetRootItem()) {
        prompt_.ShowMessage(kNothingSelected);
        return false;
    }
    auto* data = static_cast<FolderData*>(tree_->GetItemData(sel));
    folderId = data ? static_cast<int32_t>(data->id) : 0;
    folderName = tree_->GetItemText(sel).ToStdWstring();
    if (imap_) folderWire = imap_->FolderWire(static_cast<uint32_t>(folderId));
    return true;
}
