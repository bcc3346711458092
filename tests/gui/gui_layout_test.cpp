// The desktop program as a user meets it, driven with real clicks and keys:
// the preview pane keeps its buttons and body at every window size and
// after every folder switch, the columns follow the window, one row stays
// selected, the keyboard works right after a scan, a listing cut short says
// so, and the pane never shows an item of another folder.
#include <wx/uiaction.h>

#include <wx/display.h>

#include <cstdlib>
#include <set>

#include "app/save_job.h"
#include "tests/gui/gui_support.h"
#include "views/app_ids.h"
#include "views/planner_view.h"
#include "views/saving_dialog.h"

using namespace gui_test;
using testing_support::ScratchDir;
using testing_support::StorePath;

namespace {

std::string U8(const wxString& s) { return s.ToStdString(wxConvUTF8); }

// Folders of ost4k-calendar.ost.
constexpr uint64_t kInbox = 0x2182, kCalendar = 0x8182, kContacts = 0x8162, kSentItems = 0x21c2;

class GuiLayout : public FrameTest {
protected:
    // Clicks the folder's label in the tree and waits until it is listed.
    bool ClickFolder(uint64_t nid) {
        scan::CVardentPstParser* parser = frame->scanJob().parser();
        if (parser == nullptr) return false;
        const long row = parser->folderTable.FindNid(nid);
        if (row < 0) return false;
        const scan::TreeItem item = parser->folderTable.treeItem[static_cast<size_t>(row)];
        wxTreeCtrl* tree = frame->folderView()->tree();
        const wxTreeItemId id = frame->folderView()->ControlItem(item);
        tree->EnsureVisible(id);
        Settle(60);
        wxRect label;
        if (!tree->GetBoundingRect(id, label, true)) return false;
        const wxString name = tree->GetItemText(id);
        wxUIActionSimulator sim;
        sim.MouseMove(tree->ClientToScreen(label.GetPosition() + wxPoint(std::min(label.width / 2, 20), label.height / 2)));
        sim.MouseClick();
        const bool listed = WaitFor([&] {
            return frame->listView()->Caption().StartsWith(name) && !frame->listingRunning() && !frame->busy();
        });
        // Apart from the next click, or the two make a double click.
        Settle(450);
        return listed;
    }

    // Clicks the row shown at `display` and waits for its preview.
    bool ClickRow(long display) {
        wxListCtrl* list = frame->listView()->list();
        list->EnsureVisible(display);
        Settle(30);
        wxRect cell;
        if (!list->GetSubItemRect(display, CVardentListView::kColSubject, cell)) return false;
        wxUIActionSimulator sim;
        sim.MouseMove(list->ClientToScreen(cell.GetPosition() + wxPoint(20, cell.height / 2)));
        sim.MouseClick();
        const wxString subject = frame->listView()->CellText(display, CVardentListView::kColSubject);
        const bool shown = WaitFor([&] {
            return frame->previewView()->HeaderSubject() == subject && !frame->previewRunning();
        }, 20000);
        Settle(450);
        return shown;
    }

    // Next clicked with the mouse.
    void ClickNext() {
        const wxRect next = page().nextButton()->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(next.GetPosition() + wxPoint(next.width / 2, next.height / 2));
        Settle(50);
        sim.MouseClick();
    }

    std::vector<long> SelectedRows() {
        std::vector<long> rows;
        wxListCtrl* list = frame->listView()->list();
        for (long i = 0; i < list->GetItemCount(); ++i)
            if (list->GetItemState(i, wxLIST_STATE_SELECTED) != 0) rows.push_back(i);
        return rows;
    }

    // The notice beside the buttons, whole (on two lines if need be).
    void ExpectNoticeWhole() {
        CVardentMailPreviewView* pv = frame->previewView();
        if (pv->Notice().empty()) return;
        wxStaticText* notice = pv->noticeControl();
        wxString shown = notice->GetLabel();
        shown.Replace("\n", " ");
        EXPECT_EQ(shown, pv->Notice());
        const wxArrayString lines = wxSplit(notice->GetLabel(), '\n', 0);
        EXPECT_LE(lines.size(), 2u);
        for (const wxString& line : lines) EXPECT_LE(notice->GetTextExtent(line).x, notice->GetSize().x) << U8(line);
        EXPECT_GE(notice->GetSize().y, static_cast<int>(lines.size()) * notice->GetCharHeight());
        wxRect r = notice->GetRect();
        for (wxWindow* p = notice->GetParent(); p != pv; r = p->GetRect(), p = p->GetParent())
            EXPECT_TRUE(wxRect(p->GetClientSize()).Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }

    // The preview pane as it stands: the strip at its bottom, both buttons
    // whole inside it and inside the window, the header above the body,
    // the body above the strip and not squeezed to nothing.
    void ExpectPaneWhole(const std::string& where) {
        SCOPED_TRACE(where);
        Settle(80);
        CVardentMailPreviewView* pv = frame->previewView();
        const wxSize pane = pv->GetClientSize();
        EXPECT_GE(pane.y, pv->MinimumHeight());
        const wxRect strip = pv->ButtonStripRect();
        EXPECT_EQ(strip.x, 0);
        EXPECT_EQ(strip.width, pane.x);
        EXPECT_EQ(strip.GetBottom(), pane.y - 1);
        const wxRect frameClient(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
        for (int id : {1526, 1527}) {
            wxWindow* button = pv->FindWindow(id);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->IsShownOnScreen()) << id;
            const wxRect r = button->GetRect();
            EXPECT_GE(r.height, 24) << id;
            EXPECT_TRUE(wxRect(wxPoint(0, 0), strip.GetSize()).Contains(r)) << id;
            EXPECT_TRUE(frameClient.Contains(button->GetScreenRect())) << id;
        }
        ExpectNoticeWhole();
        const wxRect body = pv->BodyRect();
        // A few lines of the body; two beside a row of attachments.
        EXPECT_GE(body.height, pv->attachmentList()->IsShown() ? 30 : 60);
        EXPECT_LE(body.GetBottom(), strip.GetTop());
        const wxRect header = pv->HeaderRect();
        if (pv->itemMode()) {
            EXPECT_LE(header.GetBottom(), body.GetTop());
            // Subject, From with the date, To (and the attachments): each
            // line drawn whole inside the header, above its bottom rule.
            pv->Refresh();
            pv->Update();
            const std::vector<wxRect> lines = pv->HeaderLineRects();
            EXPECT_GE(lines.size(), 5u);
            for (const wxRect& line : lines) {
                EXPECT_GE(line.y, 0);
                EXPECT_LE(line.GetBottom(), header.height - 3) << line.y << " in " << header.height;
                EXPECT_LE(line.GetRight(), header.width) << line.x;
            }
            if (pv->attachmentList()->IsShown()) {
                EXPECT_LE(pv->attachmentList()->GetRect().GetBottom(), header.height - 3);
            }
        }
    }
};

}  // namespace

// Listing a calendar, then the Inbox (and contacts, then the Inbox again)
// at the smallest window and up to a large screen: the Back/Save strip is
// always at the pane's bottom with both buttons whole, and the body keeps
// its height. The list shows more rows as the window grows.
TEST_F(GuiLayout, ThePreviewKeepsItsButtonsAndBodyAtEverySizeAndAfterEveryFolderSwitch) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    const struct {
        wxSize size;
        int rowsAtLeast;  // rows of the item list in view
    } sizes[] = {{{700, 500}, 3}, {{800, 560}, 4}, {{1024, 768}, 8}, {{1366, 850}, 11}, {{1920, 1080}, 15}};
    for (const auto& s : sizes) {
        const std::string at = std::to_string(s.size.x) + "x" + std::to_string(s.size.y);
        frame->SetSize(s.size);
        Settle(150);
        ExpectPaneWhole(at + " after the scan");
        ASSERT_TRUE(ClickFolder(kCalendar));
        ExpectPaneWhole(at + " calendar");
        ASSERT_TRUE(ClickFolder(kInbox));
        ExpectPaneWhole(at + " inbox after the calendar");
        ASSERT_TRUE(ClickFolder(kContacts));
        ExpectPaneWhole(at + " contacts");
        ASSERT_TRUE(ClickFolder(kInbox));
        ExpectPaneWhole(at + " inbox after contacts");
        ASSERT_TRUE(ClickRow(0));
        ExpectPaneWhole(at + " an item shown");
        wxListCtrl* list = frame->listView()->list();
        // An item with an attachment: its row shows, whole.
        long withFile = -1;
        for (long i = 0; i < list->GetItemCount() && withFile < 0; ++i)
            if (frame->listView()->CellText(i, CVardentListView::kColSubject) == "text file attachment") withFile = i;
        ASSERT_GE(withFile, 0);
        ASSERT_TRUE(ClickRow(withFile));
        ExpectPaneWhole(at + " an item with an attachment");
        EXPECT_TRUE(frame->previewView()->attachmentList()->IsShown()) << at;
        EXPECT_EQ(frame->previewView()->AttachmentNames().size(), 1u) << at;
        EXPECT_GE(list->GetCountPerPage(), s.rowsAtLeast) << at;
        // From a common window up, every column in view: nothing to scroll
        // sideways for, the subject not squeezed.
        if (s.size.x >= 1024) {
            int columns = 0;
            for (int c = 0; c < list->GetColumnCount(); ++c) columns += list->GetColumnWidth(c);
            EXPECT_LE(columns, list->GetClientSize().x) << at;
            EXPECT_GE(list->GetColumnWidth(CVardentListView::kColSubject), 150) << at;
        }
        std::printf("[ %s ] %d list rows in view, preview %d px high, body %d px\n", at.c_str(),
                    list->GetCountPerPage(), frame->previewView()->GetClientSize().y,
                    frame->previewView()->BodyRect().height);
    }
}

// The tree column starts at 215 pixels and, on a wide window, grows until
// the folders' names show whole; once the user drags its edge, the width is
// the user's.
TEST_F(GuiLayout, TheTreeColumnGrowsWithTheWindowUntilTheNamesShow) {
    frame->SetSize(1024, 768);
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    Settle(100);
    EXPECT_GE(frame->mainSplitter()->GetSashPosition(), 215);
    frame->SetSize(1920, 1080);
    Settle(200);
    wxTreeCtrl* tree = frame->folderView()->tree();
    const int room = tree->GetClientSize().x;
    size_t checked = 0;
    for (const ShownItem& item : ShownTree(tree)) {
        if (item.depth == 0) continue;  // the store's path, not a folder name
        wxRect label;
        if (!tree->GetBoundingRect(item.id, label, true)) continue;  // under a collapsed folder
        EXPECT_LE(label.GetRight(), room) << item.text;
        ++checked;
    }
    EXPECT_GT(checked, 30u);
    std::printf("[ tree ] %d px wide at 1920, %zu labels checked\n", frame->mainSplitter()->GetSashPosition(), checked);

    // Dragged narrower by the user: kept when the window changes size.
    wxSplitterWindow* split = frame->mainSplitter();
    const int before = split->GetSashPosition();
    const wxPoint bar = split->ClientToScreen(wxPoint(before + split->GetSashSize() / 2, split->GetClientSize().y / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(bar);
    Settle(50);
    sim.MouseDown();
    for (int dx = 10; dx <= 80; dx += 10) {
        sim.MouseMove(bar - wxPoint(dx, 0));
        Settle(20);
    }
    sim.MouseUp();
    Settle(200);
    const int dragged = split->GetSashPosition();
    EXPECT_LT(dragged, before - 40);
    frame->SetSize(1600, 900);
    Settle(200);
    EXPECT_EQ(split->GetSashPosition(), dragged);
}

// At a common window the tree column widens (up to a third of the window)
// until the folders' names of a store such as this show whole; where the
// column is narrower than a name (dragged so, or a deeper tree), the
// pointer resting on the name shows it whole as the tree's tooltip, and a
// name shown whole gets none.
TEST_F(GuiLayout, AFolderNameTooLongForTheTreeColumnShowsWholeUnderThePointer) {
    frame->SetSize(1024, 768);
    ASSERT_TRUE(ScanStore(StorePath("enron.pst").string()));
    Settle(200);
    wxTreeCtrl* tree = frame->folderView()->tree();
    auto labels = [&] {
        std::vector<std::pair<ShownItem, wxRect>> out;
        for (const ShownItem& item : ShownTree(tree)) {
            wxRect label;
            if (item.depth > 0 && tree->GetBoundingRect(item.id, label, true)) out.emplace_back(item, label);
        }
        return out;
    };
    const int room = tree->GetClientSize().x;
    size_t checked = 0;
    for (const auto& [item, label] : labels()) {
        EXPECT_LE(label.GetRight(), room) << item.text << " at " << frame->mainSplitter()->GetSashPosition();
        ++checked;
    }
    EXPECT_GE(checked, 8u);
    std::printf("[ tree ] %d px wide at 1024\n", frame->mainSplitter()->GetSashPosition());

    // Narrower, as a user may drag it.
    frame->mainSplitter()->SetSashPosition(170);
    Settle(200);
    size_t cut = 0, whole = 0;
    for (const auto& [item, label] : labels()) {
        const bool isCut = label.GetRight() >= tree->GetClientSize().x;
        if ((isCut && cut > 0) || (!isCut && whole > 0)) continue;  // one of each
        (isCut ? cut : whole)++;
        wxUIActionSimulator sim;
        // Away first, so the pointer's arrival on the item is news to the tree.
        sim.MouseMove(tree->ClientToScreen(wxPoint(tree->GetClientSize().x / 2, tree->GetClientSize().y - 5)));
        Settle(80);
        sim.MouseMove(tree->ClientToScreen(label.GetPosition() + wxPoint(10, label.height / 2)));
        const wxString name = wxString::FromUTF8(item.text);
        if (isCut) {
            EXPECT_TRUE(WaitFor([&] { return tree->GetToolTipText() == name; }, 3000)) << item.text;
        } else {
            Settle(300);
            EXPECT_TRUE(tree->GetToolTipText().empty()) << item.text << ": " << tree->GetToolTipText();
        }
    }
    EXPECT_EQ(cut, 1u);
    EXPECT_EQ(whole, 1u);
}

// Three clicks and two Down keys: one row highlighted each time, the one
// last chosen. Sorting keeps the previewed item selected, wherever it went,
// and the preview on it.
TEST_F(GuiLayout, OneRowStaysSelectedAndSortingKeepsThePreviewedItem) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    ASSERT_TRUE(ClickFolder(kInbox));
    CVardentListView* view = frame->listView();
    ASSERT_GE(view->RowCount(), 8u);
    for (long row : {0L, 2L, 4L}) {
        ASSERT_TRUE(ClickRow(row));
        EXPECT_EQ(SelectedRows(), std::vector<long>{row});
    }
    wxUIActionSimulator sim;
    for (long expected : {5L, 6L}) {
        sim.Char(WXK_DOWN);
        ASSERT_TRUE(WaitFor([&] {
            return frame->previewView()->HeaderSubject() == view->CellText(expected, CVardentListView::kColSubject) &&
                   !frame->previewRunning();
        }, 20000));
        EXPECT_EQ(SelectedRows(), std::vector<long>{expected});
    }
    const wxString previewed = frame->previewView()->HeaderSubject();
    const ItemRow before = view->DisplayedRow(6);
    for (int column : {CVardentListView::kColSubject, CVardentListView::kColDate, CVardentListView::kColSubject}) {
        view->SortByColumn(column);
        Settle(200);
        const std::vector<long> selected = SelectedRows();
        ASSERT_EQ(selected.size(), 1u) << column;
        EXPECT_EQ(view->DisplayedRow(static_cast<size_t>(selected[0])).nid, before.nid) << column;
        EXPECT_EQ(view->PreviewedDisplayRow(), selected[0]);
        EXPECT_EQ(frame->previewView()->HeaderSubject(), previewed) << column;
    }
    // The keys go on from the item where it now is.
    const long at = SelectedRows()[0];
    ASSERT_LT(at + 1, static_cast<long>(view->RowCount()));
    sim.Char(WXK_DOWN);
    ASSERT_TRUE(WaitFor([&] {
        return frame->previewView()->HeaderSubject() == view->CellText(at + 1, CVardentListView::kColSubject) &&
               !frame->previewRunning();
    }, 20000));
    EXPECT_EQ(SelectedRows(), std::vector<long>{at + 1});
}

// Tab on the source page moves between the controls a user works, never
// onto the Step badges; Enter in the path field goes on as Next.
TEST_F(GuiLayout, TheKeyboardWorksOnTheSourcePage) {
    CPelkoSelectEDBFileDlgMorvane& p = page();
    // The page's controls, and the web link in the status bar.
    const std::set<wxWindow*> workable = {p.pathEdit(), p.FindWindow(ids::kBrowse), p.standardButton(),
                                          p.advancedButton(), p.nextButton(), frame->FindWindow(ids::kStatusLink)};
    p.pathEdit()->SetFocus();
    Settle(50);
    wxUIActionSimulator sim;
    std::set<wxWindow*> visited;
    for (int i = 0; i < 6; ++i) {
        sim.Char(WXK_TAB);
        Settle(40);
        wxWindow* focus = wxWindow::FindFocus();
        ASSERT_NE(focus, nullptr) << i;
        EXPECT_TRUE(workable.count(focus) == 1) << "Tab " << i << " stopped on a " << wxString(focus->GetClassInfo()->GetClassName());
        visited.insert(focus);
    }
    EXPECT_GE(visited.size(), 3u);

    p.pathEdit()->SetFocus();
    p.pathEdit()->SetValue(wxString::FromUTF8(StorePath("enron.pst").string()));
    Settle(50);
    sim.Char(WXK_RETURN);
    EXPECT_TRUE(WaitFor([&] { return frame->wizardStep() == 2 && !frame->scanRunning() && frame->scanJob().parser(); },
                        30000));
}

// Next clicked with the mouse, and right after the scan Ctrl+S asks for
// the saving options, with no click into the window first.
TEST_F(GuiLayout, CtrlSWorksRightAfterAScan) {
    page().pathEdit()->SetValue(wxString::FromUTF8(StorePath("enron.pst").string()));
    Settle(50);
    ClickNext();
    ASSERT_TRUE(WaitFor([&] { return frame->wizardStep() == 2 && !frame->scanRunning() && frame->scanJob().parser(); },
                        30000));
    Settle(200);

    int asked = 0;
    frame->saveJob().runOptions = [&](CSavingDialog&) {
        ++asked;
        return false;
    };
    for (scan::TreeItem t : frame->scanJob().parser()->folderTable.treeItem)
        if (t != scan::kTreeRoot) frame->treeModel().SetCheck(t, true);
    wxUIActionSimulator sim;
    sim.Char('s', wxMOD_CONTROL);
    EXPECT_TRUE(WaitFor([&] { return asked == 1; }, 5000));
    EXPECT_TRUE(prompt.messages.empty());
}

// Stop in the middle of a listing, and a save asked for in the middle of
// one: both captions say the listing stopped (the count is not the
// folder's); a click on the folder lists it all.
TEST_F(GuiLayout, AListingCutShortSaysSoInBothCaptions) {
    ASSERT_TRUE(ScanStore(StorePath("enron.pst").string()));
    scan::CVardentPstParser* parser = frame->scanJob().parser();
    // The folder with the most items.
    size_t best = 0;
    for (size_t i = 1; i < parser->folderTable.size(); ++i)
        if (parser->folderTable.contentCount[i] > parser->folderTable.contentCount[best]) best = i;
    const uint64_t nid = parser->folderTable.nid[best];
    const wxString name(parser->folderTable.name[best]);
    ASSERT_GE(parser->folderTable.contentCount[best], 20u);
    ASSERT_TRUE(ClickFolder(nid));
    const size_t all = frame->listView()->RowCount();
    const wxString full = wxString::Format("%s (%zu )", name, all);
    EXPECT_EQ(frame->listView()->Caption(), full);

    CVardentListView* view = frame->listView();
    frame->SetPumpInterval(0);
    int saveAsked = 0;
    frame->saveJob().runOptions = [&](CSavingDialog&) {
        ++saveAsked;
        return false;
    };
    for (scan::TreeItem t : parser->folderTable.treeItem)
        if (t != scan::kTreeRoot) frame->treeModel().SetCheck(t, true);
    // The Stop tool, then Ctrl+S, each once a few rows are in.
    for (int how : {0, 1}) {
        SCOPED_TRACE(how == 0 ? "stop" : "save");
        bool interrupted = false;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (interrupted || !frame->listingRunning() || view->RowCount() < 3) return;
            interrupted = true;
            if (how == 0) {
                wxCommandEvent stop(wxEVT_TOOL, ids::Cmd(32871));
                view->GetEventHandler()->ProcessEvent(stop);
            } else {
                wxCommandEvent save(wxEVT_MENU, ids::kSave);
                frame->GetEventHandler()->ProcessEvent(save);
            }
        });
        timer.Start(1);
        frame->ShowFolder(parser->folderTable.treeItem[best]);
        ASSERT_TRUE(WaitFor([&] { return !frame->listingRunning() && !frame->busy(); }));
        timer.Stop();
        ASSERT_TRUE(interrupted);
        const size_t shown = view->RowCount();
        EXPECT_LT(shown, all);
        const wxString stopped =
            wxString::Format("%s (%zu ) - listing stopped, click the folder to list it all", name, shown);
        EXPECT_EQ(view->Caption(), stopped);
        EXPECT_EQ(frame->previewView()->Caption(), stopped);
    }
    EXPECT_EQ(saveAsked, 1);
    frame->SetPumpInterval(15);
    ASSERT_TRUE(ClickFolder(nid));
    EXPECT_EQ(view->RowCount(), all);
    EXPECT_EQ(view->Caption(), full);
    EXPECT_EQ(frame->previewView()->Caption(), full);
}

// An item shown, then another folder clicked: the pane shows no item (no
// header, no body) until a row of the new folder is chosen.
TEST_F(GuiLayout, SwitchingFoldersLeavesNoItemOfTheOldFolderInThePreview) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    ASSERT_TRUE(ClickFolder(kInbox));
    ASSERT_TRUE(ClickRow(0));
    CVardentMailPreviewView* pv = frame->previewView();
    ASSERT_TRUE(pv->itemMode());
    ASSERT_FALSE(pv->DocumentShown().empty());
    ASSERT_TRUE(ClickFolder(kSentItems));
    EXPECT_FALSE(pv->itemMode());
    EXPECT_TRUE(pv->DocumentShown().empty());
    EXPECT_TRUE(pv->HeaderRect().IsEmpty());
    EXPECT_TRUE(pv->HeaderSubject().empty());
    EXPECT_TRUE(pv->AttachmentNames().empty());
    ASSERT_TRUE(ClickRow(0));
    EXPECT_TRUE(pv->itemMode());
}

// A folder whose name ends in .ost is refused on the page, not reported
// as a store another program holds.
TEST_F(GuiLayout, AFolderNamedLikeAStoreIsRefusedOnThePage) {
    ScratchDir dir;
    const auto folder = dir / "mail.ost";
    std::filesystem::create_directories(folder);
    page().pathEdit()->SetValue(wxString::FromUTF8(folder.string()));
    Settle(50);
    ClickNext();
    Settle(300);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], U8(CPelkoSelectEDBFileDlgMorvane::kBadPathText));
    EXPECT_EQ(frame->wizardStep(), 0);
    EXPECT_TRUE(page().IsShown());
    EXPECT_EQ(frame->scanJob().parser(), nullptr);
}

// The source page at the smallest window and at a common one: the path
// field has room for a path, every help text shows whole, and both halves
// stay between the blue rules.
TEST_F(GuiLayout, TheSourcePageFitsItsTextsAndGivesThePathRoom) {
    const struct {
        wxSize size;
        int pathAtLeast;
    } sizes[] = {{{700, 500}, 180}, {{1024, 768}, 400}, {{1920, 1080}, 450}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.size.x);
        frame->SetSize(s.size);
        Settle(120);
        CPelkoSelectEDBFileDlgMorvane& p = page();
        EXPECT_GE(p.pathEdit()->GetSize().x, s.pathAtLeast);
        const int width = p.GetClientSize().x;
        for (int id : {ids::kStandardText, ids::kAdvancedText, ids::kPathLabel, ids::kModeLabel}) {
            auto* label = dynamic_cast<wxStaticText*>(p.FindWindow(id));
            ASSERT_NE(label, nullptr) << id;
            const wxRect r = label->GetRect();
            EXPECT_GE(r.height, label->GetBestSize().y) << id;
            EXPECT_GE(r.width, label->GetBestSize().x) << id;
            EXPECT_GT(r.x, 37) << id;
            EXPECT_LT(r.GetRight(), width - 36) << id;
        }
        // Every help text, joined again, is the whole text.
        wxString help = p.FindWindow(ids::kStandardText)->GetLabel();
        help.Replace("\n", " ");
        EXPECT_EQ(help, CPelkoSelectEDBFileDlgMorvane::kStandardHelp);
        EXPECT_LT(p.nextButton()->GetRect().GetRight(), width - 36);
    }
}

// The window's own size, for when it is not maximised: inside the screen's
// work area, most of it, never below the minimum.
TEST_F(GuiLayout, TheWindowOpensAtASizeForItsScreen) {
    frame->PlaceOnScreen();
    Settle(50);
    const wxRect area = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
    const wxRect r = frame->GetRect();
    EXPECT_TRUE(area.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    EXPECT_GE(r.width, std::min(area.width, 700));
    EXPECT_GE(r.height, std::min(area.height, 500));
    EXPECT_GE(r.width, area.width * 3 / 4);
    EXPECT_GE(r.height, area.height * 3 / 4);
}

// The month view names the month it shows.
TEST_F(GuiLayout, TheMonthViewNamesItsMonth) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    ASSERT_TRUE(ClickFolder(kCalendar));
    CVardentListView* view = frame->listView();
    view->RunCommand(32876);
    CPlannerView* planner = view->planner();
    planner->Refresh();
    ASSERT_TRUE(WaitFor([&] { return !planner->ShownTitle().empty(); }, 5000));
    EXPECT_EQ(planner->ShownTitle(), planner->RangeText());
    const wxDateTime middle = planner->RangeStart() + wxDateSpan::Days(15);
    EXPECT_EQ(planner->ShownTitle(), middle.Format("%B %Y"));
    // At the smallest window the weeks keep their height and scroll: what
    // is drawn overlaps nothing and lies below the title and week days.
    frame->SetSize(700, 500);
    Settle(200);
    view->RunCommand(32876);
    planner->Refresh();
    Settle(200);
    const auto rects = planner->ShownRects();
    size_t drawn = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].IsEmpty()) continue;
        ++drawn;
        EXPECT_GE(rects[i].y, 52) << i;
        EXPECT_LE(rects[i].GetBottom(), planner->GetClientSize().y) << i;
        for (size_t j = i + 1; j < rects.size(); ++j)
            if (!rects[j].IsEmpty()) {
                EXPECT_FALSE(rects[i].Intersects(rects[j])) << i << " and " << j;
            }
    }
    EXPECT_GT(drawn, 0u);
    EXPECT_GT(planner->GetVirtualSize().y, planner->GetClientSize().y);
    // Another view draws no month title.
    view->RunCommand(32875);
    planner->Refresh();
    EXPECT_TRUE(WaitFor([&] { return planner->ShownTitle().empty(); }, 5000));
}

// The week's day headings at the smallest window and a common one: each
// drawn whole (a shorter date where the column is narrow, never cut), each
// with its day of the month.
TEST_F(GuiLayout, TheWeekViewsNameEveryDayWhole) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    ASSERT_TRUE(ClickFolder(kCalendar));
    CVardentListView* view = frame->listView();
    CPlannerView* planner = view->planner();
    for (const wxSize size : {wxSize(700, 500), wxSize(1024, 768)}) {
        frame->SetSize(size);
        Settle(200);
        for (int command : {32875, 32874}) {  // week, work week
            SCOPED_TRACE(std::to_string(size.x) + " " + std::to_string(command));
            view->RunCommand(command);
            Settle(100);
            planner->Refresh();
            planner->Update();
            const std::vector<wxString> days = planner->ShownDayHeadings();
            const wxDateTime first = planner->RangeStart();
            ASSERT_EQ(days.size(), static_cast<size_t>((planner->RangeEnd() - first).GetDays()));
            for (size_t i = 0; i < days.size(); ++i) {
                const wxDateTime day = first + wxDateSpan::Days(static_cast<int>(i));
                EXPECT_FALSE(days[i].Contains(wxString::FromUTF8("\u2026")) || days[i].Contains("...")) << U8(days[i]);
                EXPECT_TRUE(days[i].Contains(day.Format("%d"))) << U8(days[i]);
            }
            if (size.x >= 1024) {
                EXPECT_TRUE(days[0].Contains(first.Format("%d/%m"))) << U8(days[0]);
            }
        }
    }
}

// An appointment's fields beside its body, at the smallest window and a
// common one: every line ends inside the box (long ones wrap; nothing runs
// out of sight past its right edge).
TEST_F(GuiLayout, AnItemsFieldsShowWholeBesideItsBody) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    ASSERT_TRUE(ClickFolder(kCalendar));
    CVardentListView* view = frame->listView();
    CVardentMailPreviewView* pv = frame->previewView();
    for (const wxSize size : {wxSize(700, 500), wxSize(1024, 768)}) {
        frame->SetSize(size);
        Settle(200);
        size_t checked = 0;
        for (size_t i = 0; i < view->RowCount(); ++i) {
            SCOPED_TRACE(std::to_string(size.x) + " row " + std::to_string(i));
            view->SelectDisplayRow(static_cast<long>(i));
            ASSERT_TRUE(WaitFor([&] { return !frame->previewRunning() && pv->ItemTextShown(); }, 20000));
            Settle(150);
            wxTextCtrl* text = pv->itemTextControl();
            const int width = text->GetClientSize().x;
            ASSERT_GT(width, 50);
            for (int line = 0; line < text->GetNumberOfLines(); ++line) {
                const int length = text->GetLineLength(line);
                if (length <= 0) continue;
                const wxPoint end = text->PositionToCoords(text->XYToPosition(length, line));
                EXPECT_LE(end.x, width) << U8(text->GetLineText(line));
                ++checked;
            }
        }
        EXPECT_GT(checked, view->RowCount());
    }
}

// An item with three attachments, one with a long name, from the smallest
// window up: the row shows every attachment inside it, each name keeping
// its extension (shortened in its middle where the row is narrow), and
// whole again once the window is wide enough.
TEST_F(GuiLayout, EveryAttachmentShowsInItsRow) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    ASSERT_TRUE(ClickFolder(kCalendar));
    CVardentListView* view = frame->listView();
    CVardentMailPreviewView* pv = frame->previewView();
    long row = -1;
    for (size_t i = 0; i < view->RowCount() && row < 0; ++i)
        if (view->CellText(static_cast<long>(i), CVardentListView::kColSubject) == "meeting with attachments (jpg, pdf, text)")
            row = static_cast<long>(i);
    ASSERT_GE(row, 0);
    frame->SetSize(700, 500);
    Settle(200);
    view->SelectDisplayRow(row);
    ASSERT_TRUE(WaitFor([&] { return !frame->previewRunning() && pv->AttachmentNames().size() == 3; }, 20000));
    bool allWhole = false;
    for (const wxSize size : {wxSize(700, 500), wxSize(800, 560), wxSize(1024, 768), wxSize(1920, 1080)}) {
        SCOPED_TRACE(size.x);
        frame->SetSize(size);
        Settle(250);
        wxListCtrl* list = pv->attachmentList();
        ASSERT_TRUE(list->IsShownOnScreen());
        ASSERT_EQ(list->GetItemCount(), 3);
        const int room = list->GetClientSize().x;
        bool whole = true;
        for (long i = 0; i < 3; ++i) {
            wxRect r;
            ASSERT_TRUE(list->GetItemRect(i, r));
            EXPECT_GE(r.x, 0) << i;
            EXPECT_LE(r.GetRight(), room) << i;
            const wxString name(pv->AttachmentNames()[static_cast<size_t>(i)]);
            const wxString shown = list->GetItemText(i);
            EXPECT_TRUE(shown.EndsWith(name.AfterLast('.'))) << U8(shown);
            whole = whole && shown == name;
        }
        allWhole = whole;
    }
    EXPECT_TRUE(allWhole);
}

// A notice given while the window keeps its size (the scan's wait notice
// beside the busy animation) at the smallest window: whole, on two lines.
TEST_F(GuiLayout, ANoticeGivenAtTheSmallestWindowShowsWhole) {
    ASSERT_TRUE(ScanStore(StorePath("ost4k-calendar.ost").string()));
    frame->SetSize(700, 500);
    Settle(200);
    CVardentMailPreviewView* pv = frame->previewView();
    pv->ShowBusy(true);
    for (const wxString& text : {CMainFrame::kWaitNotice, CMainFrame::kClickNotice, CMainFrame::kWaitNotice}) {
        SCOPED_TRACE(U8(text));
        pv->ShowNotice(text);
        Settle(150);
        // Too long for one line here, beside the animation.
        if (text == CMainFrame::kWaitNotice) {
            EXPECT_TRUE(pv->noticeControl()->GetLabel().Contains("\n"));
        }
        ExpectNoticeWhole();
    }
    pv->ShowBusy(false);
}
