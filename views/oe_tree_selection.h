#pragma once

#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <string>

#include <memory>

#include "export/imap_writer.h"
#include "export/oe_writer.h"
#include "scan/folder_tree_model.h"
#include "sinks/user_prompt.h"

// The mail store's folder picker (dialog 216): the store's folders as the
// store handler lists them; OK takes the selected folder's id and name.
class CDlgOETreeSelection : public wxDialog {
public:
    enum : int { kTree = 1088 };
    static const wchar_t* const kNothingSelected;

    // storePath: the mail store to show; empty for the default place.
    CDlgOETreeSelection(wxWindow* parent, IUserPrompt& prompt, const std::wstring& storePath);
    // The same over an IMAP account's folders.
    CDlgOETreeSelection(wxWindow* parent, IUserPrompt& prompt, const export_::ImapAccountSettings& account,
                        const std::string& password);

    // After OK: the picked folder.
    int32_t folderId = 0;
    std::wstring folderName;
    std::string folderWire;  // an account's folder as the server names it

    wxTreeCtrl* tree() { return tree_; }
    // Why the store could not be shown; empty when it was.
    const std::wstring& errorText() const { return imap_ ? imap_->errorText : handler_.errorText; }
    // OK: true when a folder is selected and the dialog may close.
    bool TryAccept();

private:
    void Build();
    void ShowFolders(bool connected, const std::wstring& why);
    void AddChildren(scan::TreeItem from, const wxTreeItemId& to);

    IUserPrompt& prompt_;
    export_::COEHandler handler_;
    std::unique_ptr<export_::ImapFolderHandler> imap_;
    wxStaticText* error_ = nullptr;
    scan::FolderTreeModel model_;
    wxTreeCtrl* tree_ = nullptr;
};
