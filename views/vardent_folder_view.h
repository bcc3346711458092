#pragma once

#include <wx/panel.h>
#include <wx/treectrl.h>

#include <unordered_map>

#include "scan/folder_tree_model.h"

// The folder tree pane: a caption band and a tree with check boxes drawn
// from the core's tree model. The model holds the truth (the save reads its
// checks); the control only shows it. A click on a folder's label, or
// releasing Up or Down, asks the frame to list the folder.
class CVardentFolderView : public wxPanel {
public:
    CVardentFolderView(wxWindow* parent, scan::FolderTreeModel& model);

    // Draws the model again from scratch (after a scan, or when the model
    // changed behind the view's back).
    void Rebuild();
    // Rebuilds when the model changed since the last drawing.
    void SyncIfChanged();
    void Clear();

    // Gives every descendant of the item the check state; the item itself
    // is left as it is.
    void SetSubtreeCheck(scan::TreeItem item, bool checked);
    // What a click on the item's check box does.
    void ToggleCheck(scan::TreeItem item);

    wxTreeCtrl* tree() { return tree_; }
    // The width that shows every label of the expanded tree whole.
    int WantedWidth() const;
    wxTreeItemId ControlItem(scan::TreeItem item) const;
    scan::TreeItem ModelItem(const wxTreeItemId& id) const;
    // The state image the control shows for the item (artwork::StateImage).
    int ShownState(scan::TreeItem item) const;

private:
    void AddChildren(scan::TreeItem parent, const wxTreeItemId& parentId);
    void RefreshStates();
    int StateFor(scan::TreeItem item) const;
    bool AnyDescendantChecked(scan::TreeItem item) const;
    void OnTreeLeftDown(wxMouseEvent& e);
    void OnTreeKeyDown(wxKeyEvent& e);
    void OnTreeKeyUp(wxKeyEvent& e);
    void PostShowFolder(scan::TreeItem item, bool send);

    scan::FolderTreeModel& model_;
    wxTreeCtrl* tree_ = nullptr;
    std::unordered_map<scan::TreeItem, wxTreeItemId> ids_;
    bool changed_ = false;
    bool ownChange_ = false;
};
