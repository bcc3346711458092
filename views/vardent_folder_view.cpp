#include "views/vardent_folder_view.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include "views/app_ids.h"
#include "views/artwork.h"

namespace {

// The model's handle rides along with each control item.
class ModelItemData : public wxTreeItemData {
public:
    // The tree control owns this object once it is attached and deletes it with its item, so
    // nothing here frees it.
    explicit ModelItemData(scan::TreeItem item) : item(item) {}
    scan::TreeItem item;
};

constexpr int kCaptionHeight = 21;

}  // namespace

CVardentFolderView::CVardentFolderView(wxWindow* parent, scan::FolderTreeModel& model)
    : wxPanel(parent, wxID_ANY), model_(model) {
    auto* caption = new wxPanel(this, ids::kFolderCaption, wxDefaultPosition, wxSize(-1, kCaptionHeight));
    caption->SetBackgroundColour(wxColour(213, 228, 242));
    tree_ = new wxTreeCtrl(this, ids::kFolderTree, wxDefaultPosition, wxDefaultSize,
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
    // The best width is that of the widest shown label, not a guess.
    tree_->SetQuickBestSize(false);
    tree_->AssignImageList(artwork::NewFolderImageList());
    tree_->AssignStateImageList(artwork::NewStateImageList(tree_));
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(caption, 0, wxEXPAND);
    box->Add(tree_, 1, wxEXPAND);
    SetSizer(box);

    model_.onChange = [this] {
        if (!ownChange_) changed_ = true;
    };
    tree_->Bind(wxEVT_LEFT_DOWN, &CVardentFolderView::OnTreeLeftDown, this);
    // A quick second click on a box is a double click here; it is still a
    // click on the box.
    tree_->Bind(wxEVT_LEFT_DCLICK, &CVardentFolderView::OnTreeLeftDown, this);
    tree_->Bind(wxEVT_KEY_DOWN, &CVardentFolderView::OnTreeKeyDown, this);
    tree_->Bind(wxEVT_KEY_UP, &CVardentFolderView::OnTreeKeyUp, this);
    // Space must never reach the control's own handling.
    tree_->Bind(wxEVT_CHAR, [](wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_SPACE) e.Skip();
    });
}

int CVardentFolderView::WantedWidth() const {
    tree_->InvalidateBestSize();
    // Room for the vertical scroll bar as well, which a long tree shows.
    return tree_->GetBestSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, tree_) + 8;
}

// The map must go with the items, or RefreshStates would use ids of deleted ones.
void CVardentFolderView::Clear() {
    tree_->DeleteAllItems();
    ids_.clear();
}

void CVardentFolderView::SyncIfChanged() {
    if (changed_) Rebuild();
}

void CVardentFolderView::Rebuild() {
    // Lowered before drawing, so a change reported while drawing still leads to another rebuild.
    changed_ = false;
    tree_->Freeze();
    Clear();
    // An invalid parent id tells AddChildren to create the root item.
    AddChildren(scan::kTreeRoot, wxTreeItemId());
    RefreshStates();
    tree_->Thaw();
    // Expand after all items exist, parents before children: expanding an
    // item with no children yet is lost.
    for (scan::TreeItem item : model_.DisplayOrder())
        if (model_.IsExpanded(item)) {
            // A model item that AddChildren did not draw has no control item, hence the check.
            const wxTreeItemId id = ControlItem(item);
            if (id.IsOk() && tree_->ItemHasChildren(id)) tree_->Expand(id);
        }
    tree_->Enable(model_.IsEnabled());
}

void CVardentFolderView::AddChildren(scan::TreeItem parent, const wxTreeItemId& parentId) {
    for (scan::TreeItem child : model_.Children(parent)) {
        const wxString text(model_.GetText(child));
        wxTreeItemId id;
        if (!parentId.IsOk())
            id = tree_->AddRoot(text, model_.GetImage(child), model_.GetSelectedImage(child), new ModelItemData(child));
        else
            id = tree_->AppendItem(parentId, text, model_.GetImage(child), model_.GetSelectedImage(child),
                                   new ModelItemData(child));
        if (model_.IsBold(child)) tree_->SetItemBold(id, true);
        ids_[child] = id;
        AddChildren(child, id);
        // A tree control has one root; a second top-level item would need a
        // hidden root, and the scan only ever inserts one.
        if (!parentId.IsOk()) break;
    }
}

wxTreeItemId CVardentFolderView::ControlItem(scan::TreeItem item) const {
    auto it = ids_.find(item);
    return it == ids_.end() ? wxTreeItemId() : it->second;
}

// An invalid id gives kTreeRoot, which ToggleCheck and PostShowFolder both ignore.
scan::TreeItem CVardentFolderView::ModelItem(const wxTreeItemId& id) const {
    if (!id.IsOk()) return scan::kTreeRoot;
    auto* data = dynamic_cast<ModelItemData*>(tree_->GetItemData(id));
    return data ? data->item : scan::kTreeRoot;
}

bool CVardentFolderView::AnyDescendantChecked(scan::TreeItem item) const {
    for (scan::TreeItem child : model_.Children(item))
        if (model_.GetCheck(child) || AnyDescendantChecked(child)) return true;
    return false;
}

// The item's own check wins: a ticked folder shows as checked even when a child is not. An
// unticked folder with one ticked grandchild shows as partial.
int CVardentFolderView::StateFor(scan::TreeItem item) const {
    if (model_.GetCheck(item)) return artwork::kStateChecked;
    // An unchecked folder with something ticked below it shows that.
    return AnyDescendantChecked(item) ? artwork::kStatePartial : artwork::kStateUnchecked;
}

// Gives -1 for an item that is not drawn.
int CVardentFolderView::ShownState(scan::TreeItem item) const {
    const wxTreeItemId id = ControlItem(item);
    return id.IsOk() ? tree_->GetItemState(id) : -1;
}

// Goes over the whole tree because one tick can alter the boxes of descendants and also the
// partial state of ancestors.
void CVardentFolderView::RefreshStates() {
    for (const auto& [item, id] : ids_) {
        const int s = StateFor(item);
        if (tree_->GetItemState(id) != s) tree_->SetItemState(id, s);
    }
}

void CVardentFolderView::SetSubtreeCheck(scan::TreeItem item, bool checked) {
    ownChange_ = true;
    // Children first, each child's own subtree before the child itself.
    for (scan::TreeItem child : model_.Children(item)) {
        SetSubtreeCheck(child, checked);
        model_.SetCheck(child, checked);
    }
    ownChange_ = false;
}

// The new state is the opposite of the item's own check, so a click on a partial box ticks the
// folder and everything below it.
void CVardentFolderView::ToggleCheck(scan::TreeItem item) {
    if (!model_.Exists(item) || item == scan::kTreeRoot) return;
    const bool now = !model_.GetCheck(item);
    SetSubtreeCheck(item, now);
    // SetSubtreeCheck leaves the flag lowered, so it is raised again for the item itself.
    ownChange_ = true;
    model_.SetCheck(item, now);
    ownChange_ = false;
    RefreshStates();
}

// With send the frame handles the event before this returns; otherwise a copy is queued for later.
// The model handle travels in the extra long.
void CVardentFolderView::PostShowFolder(scan::TreeItem item, bool send) {
    wxWindow* frame = wxGetTopLevelParent(this);
    if (!frame || item == scan::kTreeRoot) return;
    wxCommandEvent ev(EVT_UWM_SHOW_FOLDER, uwm::kShowFolder);
    ev.SetExtraLong(static_cast<long>(item));
    if (send)
        frame->GetEventHandler()->ProcessEvent(ev);
    else
        frame->GetEventHandler()->AddPendingEvent(ev);
}

void CVardentFolderView::OnTreeLeftDown(wxMouseEvent& e) {
    int flags = 0;
    const wxTreeItemId id = tree_->HitTest(e.GetPosition(), flags);
    // Needed for clicks on the box, where the control's own handling, which would take the focus,
    // is not reached.
    tree_->SetFocus();
    if (id.IsOk() && (flags & wxTREE_HITTEST_ONITEMSTATEICON)) {
        ToggleCheck(ModelItem(id));
        return;  // the box is ours: the control neither selects nor toggles
    }
    e.Skip();
    // Queued, so the control can finish its own handling of the click first.
    if (id.IsOk() && (flags & wxTREE_HITTEST_ONITEMLABEL)) PostShowFolder(ModelItem(id), false);
}

// Space acts on release, in OnTreeKeyUp, so holding it down toggles only once.
void CVardentFolderView::OnTreeKeyDown(wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_SPACE) return;
    e.Skip();
}

void CVardentFolderView::OnTreeKeyUp(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    const wxTreeItemId sel = tree_->GetSelection();
    if (key == WXK_SPACE) {
        if (sel.IsOk()) ToggleCheck(ModelItem(sel));
        return;
    }
    if (key == WXK_UP || key == WXK_DOWN) {
        // Listing on release means that holding an arrow key lists just the folder where it stops.
        // The frame handles this at once, and the focus call after it brings the keyboard back to
        // the tree.
        if (sel.IsOk()) PostShowFolder(ModelItem(sel), true);
        tree_->SetFocus();
        return;
    }
    tree_->SetFocus();
    e.Skip();
}
