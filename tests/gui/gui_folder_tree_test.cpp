// The folder tree's check boxes and keys, driven with real clicks and key
// presses: the model (which the save reads) and what the control shows.
#include <wx/uiaction.h>

#include "tests/gui/gui_support.h"

using namespace gui_test;
using testing_support::StorePath;

namespace {

class GuiFolderTree : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_TRUE(ScanStore(StorePath("enron.pst").string()));
        view = frame->folderView();
        tree = view->tree();
        model = &frame->treeModel();
        tree->SetFocus();
    }

    // A folder with subfolders whose parent is a folder too (not the store).
    scan::TreeItem NestedFolderWithChildren() {
        for (scan::TreeItem t : model->DisplayOrder()) {
            const scan::TreeItem parent = model->GetParent(t);
            if (!model->Children(t).empty() && parent != scan::kTreeRoot && model->GetParent(parent) != scan::kTreeRoot)
                return t;
        }
        return 0;
    }

    // Clicks the item's check box: found by hit-testing along its row.
    bool ClickBox(scan::TreeItem item) {
        const wxTreeItemId id = view->ControlItem(item);
        tree->EnsureVisible(id);
        Settle(30);
        wxRect row;
        if (!tree->GetBoundingRect(id, row, true)) return false;
        const int y = row.y + row.height / 2;
        for (int x = 0; x < row.x + row.width; ++x) {
            int flags = 0;
            if (tree->HitTest(wxPoint(x, y), flags) == id && (flags & wxTREE_HITTEST_ONITEMSTATEICON)) {
                wxUIActionSimulator sim;
                sim.MouseMove(tree->ClientToScreen(wxPoint(x + 3, y)));
                sim.MouseClick();
                // Apart from the next click, or the two make a double click.
                Settle(450);
                return true;
            }
        }
        return false;
    }

    bool SubtreeChecked(scan::TreeItem item, bool checked) {
        for (scan::TreeItem c : model->Children(item))
            if (model->GetCheck(c) != checked || !SubtreeChecked(c, checked)) return false;
        return true;
    }

    CVardentFolderView* view = nullptr;
    wxTreeCtrl* tree = nullptr;
    scan::FolderTreeModel* model = nullptr;
};

}  // namespace

TEST_F(GuiFolderTree, TickingAFolderTicksItsSubtreeAndMarksItsParentPartly) {
    const scan::TreeItem folder = NestedFolderWithChildren();
    ASSERT_NE(folder, 0u) << "enron.pst has no nested folder with subfolders";
    const scan::TreeItem parent = model->GetParent(folder);
    ASSERT_FALSE(model->GetCheck(folder));

    ASSERT_TRUE(ClickBox(folder));
    EXPECT_TRUE(model->GetCheck(folder));
    EXPECT_TRUE(SubtreeChecked(folder, true));
    EXPECT_EQ(view->ShownState(folder), artwork::kStateChecked);
    for (scan::TreeItem c : model->Children(folder)) EXPECT_EQ(view->ShownState(c), artwork::kStateChecked);
    // The parent's own choice is unchanged; it shows that something below is ticked.
    EXPECT_FALSE(model->GetCheck(parent));
    EXPECT_EQ(view->ShownState(parent), artwork::kStatePartial);
    // A click on the box neither selects nor lists the folder.
    EXPECT_NE(tree->GetSelection(), view->ControlItem(folder));
    EXPECT_TRUE(frame->listView()->Caption().empty());

    // Clearing one subfolder leaves the folder ticked.
    const scan::TreeItem child = model->Children(folder).front();
    ASSERT_TRUE(ClickBox(child));
    EXPECT_FALSE(model->GetCheck(child));
    EXPECT_TRUE(model->GetCheck(folder));
    EXPECT_EQ(view->ShownState(parent), artwork::kStatePartial);

    // Clearing the folder clears its whole subtree; the parent shows plain again.
    ASSERT_TRUE(ClickBox(folder));
    EXPECT_FALSE(model->GetCheck(folder));
    EXPECT_TRUE(SubtreeChecked(folder, false));
    EXPECT_EQ(view->ShownState(parent), artwork::kStateUnchecked);
}

TEST_F(GuiFolderTree, TheStoreItemTicksAndClearsEveryFolder) {
    const scan::TreeItem root = frame->scanJob().rootItem();
    ASSERT_TRUE(model->GetCheck(root));
    ASSERT_TRUE(ClickBox(root));
    EXPECT_FALSE(model->GetCheck(root));
    EXPECT_TRUE(SubtreeChecked(root, false));
    ASSERT_TRUE(ClickBox(root));
    EXPECT_TRUE(model->GetCheck(root));
    EXPECT_TRUE(SubtreeChecked(root, true));
    for (const auto& s : ShownTree(tree)) EXPECT_EQ(tree->GetItemState(s.id), artwork::kStateChecked) << s.text;
}

TEST_F(GuiFolderTree, SpaceTogglesTheSelectedFolderAndItsSubtree) {
    const scan::TreeItem folder = NestedFolderWithChildren();
    ASSERT_NE(folder, 0u);
    tree->SelectItem(view->ControlItem(folder));
    tree->SetFocus();
    Settle(30);
    wxUIActionSimulator sim;
    sim.Char(WXK_SPACE);
    ASSERT_TRUE(WaitFor([&] { return model->GetCheck(folder); }, 5000));
    EXPECT_TRUE(SubtreeChecked(folder, true));
    // The control's own Space handling never ran: the selection is unchanged.
    EXPECT_EQ(tree->GetSelection(), view->ControlItem(folder));
    sim.Char(WXK_SPACE);
    ASSERT_TRUE(WaitFor([&] { return !model->GetCheck(folder); }, 5000));
    EXPECT_TRUE(SubtreeChecked(folder, false));
}

TEST_F(GuiFolderTree, ReleasingDownListsTheNewlySelectedFolder) {
    const auto shown = ShownTree(tree);
    ASSERT_GE(shown.size(), 3u);
    tree->SelectItem(shown[1].id);
    tree->SetFocus();
    Settle(30);
    wxUIActionSimulator sim;
    sim.Char(WXK_DOWN);
    ASSERT_TRUE(WaitFor([&] { return !frame->listView()->Caption().empty() && !frame->listingRunning(); }, 60000));
    EXPECT_NE(tree->GetSelection(), shown[1].id);
    // The caption is the folder's text, with its item count once listed.
    EXPECT_TRUE(frame->listView()->Caption() == tree->GetItemText(tree->GetSelection()) ||
                frame->listView()->Caption().StartsWith(tree->GetItemText(tree->GetSelection()) + " ("))
        << frame->listView()->Caption();
}
