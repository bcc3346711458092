/*
 * Shows a mail store's folders in a tree and hands back the one picked. The constructor does all
 * the loading: the handler fills model_, and AddChildren copies that into the tree control with
 * each folder's id attached to its item. TryAccept later reads the id and name back from the
 * selected item. If the store cannot be opened the tree stays empty and the reason is shown below
 * it.
 */
#include "views/oe_tree_selection.h"

#include <wx/button.h>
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
    auto* top = new wxBoxSizer(wxVERTICAL);
    tree_ = new wxTreeCtrl(this, kTree, wxDefaultPosition, wxSize(340, 300),
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
    top->Add(tree_, 1, wxEXPAND | wxALL, 8);
    // Why the store cannot be shown, when it cannot.
    auto* error = new wxStaticText(this, wxID_ANY, "");
    top->Add(error, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);

    const wxTreeItemId root = tree_->AddRoot("");
    // Has to be set before Connect, which is given only the model.
    handler_.storePath = platform::PathFromWide(storePath);
    if (handler_.Connect(model_)) {
        handler_.FillTree(export_::kOeRootFolder, scan::kTreeRoot);
        AddChildren(scan::kTreeRoot, root);
    } else {
        error->SetLabel(handler_.errorText + "\n" + handler_.detailText);
        error->Wrap(340);
        error->SetForegroundColour(*wxRED);
        // The dialog was sized while this label was empty, so it must be fitted again to make room
        // for the wrapped text.
        Fit();
    }
    // The event is not skipped, so the dialog's own OK handling does not run and a refused choice
    // leaves the window open.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryAccept()) EndModal(wxID_OK);
    }, wxID_OK);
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
    // The hidden root stands for no folder, so it counts as no selection.
    if (!sel.IsOk() || sel == tree_->GetRootItem()) {
        prompt_.ShowMessage(kNothingSelected);
        return false;
    }
    auto* data = static_cast<FolderData*>(tree_->GetItemData(sel));
    folderId = data ? static_cast<int32_t>(data->id) : 0;
    folderName = tree_->GetItemText(sel).ToStdWstring();
    return true;
}
