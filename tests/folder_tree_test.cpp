// The folder tree: the tree model's sorting, and the quick and advanced
// builds over little stores made in the test.
#include <gtest/gtest.h>

#include "scan/scan_job.h"
#include "tests/mini_store.h"
#include "tests/recording_sinks.h"

using namespace testing_support;
using scan::FolderTreeModel;
using scan::kTreeRoot;
using scan::TreeItem;

namespace {

TEST(FolderTreeModel, SortedSiblingsIgnoreCaseAndKeepEqualsInOrder) {
    FolderTreeModel t;
    const TreeItem top = t.InsertItem(kTreeRoot, L"store", 9, 9);
    const TreeItem b = t.InsertItem(top, L"beta", 1, 1);
    const TreeItem a = t.InsertItem(top, L"Alpha", 1, 1);
    const TreeItem c = t.InsertItem(top, L"CHARLIE", 1, 1);
    const TreeItem b2 = t.InsertItem(top, L"Beta", 2, 2);
    const TreeItem last = t.InsertItem(top, L"aaa", 1, 1, FolderTreeModel::Insert::Last);
    EXPECT_EQ(t.Children(top), (std::vector<TreeItem>{a, b, b2, c, last}));
    EXPECT_EQ(t.GetChild(top), a);
    EXPECT_EQ(t.GetNextSibling(b), b2);
    EXPECT_EQ(t.GetNextSibling(last), 0u);
    EXPECT_EQ(t.GetParent(a), top);
    const TreeItem inner = t.InsertItem(b, L"inner", 1, 1);
    EXPECT_EQ(t.Depth(inner), 2);
    EXPECT_EQ(t.DisplayOrder(), (std::vector<TreeItem>{top, a, b, inner, b2, c, last}));
    t.DeleteItem(b);
    EXPECT_FALSE(t.Exists(inner));
    EXPECT_EQ(t.Count(), 5u);
    t.DeleteItem(kTreeRoot);
    EXPECT_EQ(t.Count(), 0u);
}

class RecordingPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

// Scans a mini store and keeps everything for inspection.
struct Scanned {
    ScratchDir dir;
    FolderTreeModel tree;
    RecordingStatusSink status;
    RecordingPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    bool Run(MiniStore& s, bool advanced) {
        WriteFileBytes(dir / "mini.pst", s.Build());
        return job.RunScan(dir / "mini.pst", advanced);
    }
    scan::CVardentPstParser& p() { return *job.parser(); }
    long Row(const std::wstring& name) {
        for (size_t i = 0; i < p().folderTable.size(); ++i)
            if (p().folderTable.name[i] == name) return static_cast<long>(i);
        return -1;
    }
    TreeItem Item(const std::wstring& name) {
        const long r = Row(name);
        return r < 0 ? 0 : p().folderTable.treeItem[static_cast<size_t>(r)];
    }
    std::wstring ParentText(const std::wstring& name) { return tree.GetText(tree.GetParent(Item(name))); }
};

MiniStore Basic() {
    MiniStore s;
    s.folders = {{0x122, 0, L"", 0, L""},
                 {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                 {0x8082, 0x8022, L"inbox", 2, L"IPF.Note"},
                 {0x80A2, 0x8022, L"Calendar", 0, L"IPF.Appointment"},
                 {0x80C2, 0x8082, L"Zeta", 0, L"IPF.Note"},
                 {0x80E2, 0x8082, L"alpha", 0, L"IPF.Contact"}};
    s.messages = {{0x200024, 0x8082, L"one"}, {0x200044, 0x8082, L"two"}};
    return s;
}

TEST(FolderTree, StandardScanBuildsTheTreeWithWellKnownRows) {
    MiniStore s = Basic();
    Scanned sc;
    ASSERT_TRUE(sc.Run(s, false));
    EXPECT_FALSE(sc.job.switchedToAdvanced());
    auto& t = sc.p().folderTable;
    // The root folder has no name, so it yields no row; Deleted Items is
    // missing, so it is added under the IPM subtree's NID.
    EXPECT_EQ(sc.Row(L""), -1);
    const long del = sc.Row(L"Deleted Items");
    ASSERT_GE(del, 0);
    EXPECT_EQ(t.nid[del], 0x8062u);
    EXPECT_EQ(t.parentNid[del], 0x8022u);
    EXPECT_EQ(t.containerClass[del], L"IPF.NOTE");
    EXPECT_EQ(sc.Row(L"IPM_SUBTREE"), -1);  // 0x8022 exists

    // Siblings sorted without regard to case, not in row order.
    const TreeItem top = sc.Item(L"Top of Personal Folders");
    std::vector<std::wstring> names;
    for (TreeItem c : sc.tree.Children(top)) names.push_back(sc.tree.GetText(c));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Calendar", L"Deleted Items", L"inbox"}));
    names.clear();
    for (TreeItem c : sc.tree.Children(sc.Item(L"inbox"))) names.push_back(sc.tree.GetText(c));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Zeta"}));

    EXPECT_TRUE(sc.tree.IsBold(sc.Item(L"inbox")));
    EXPECT_FALSE(sc.tree.IsBold(sc.Item(L"Calendar")));
    EXPECT_EQ(sc.tree.GetImage(sc.Item(L"Calendar")), 1);
    EXPECT_EQ(sc.tree.GetImage(sc.Item(L"alpha")), 11);
    EXPECT_EQ(sc.tree.GetImage(sc.Item(L"Top of Personal Folders")), 10);
    // The top of the store and its ancestors are expanded; its children are
    // expanded only because children were inserted under them.
    EXPECT_TRUE(sc.tree.IsExpanded(top));
    EXPECT_TRUE(sc.tree.IsExpanded(sc.job.rootItem()));
    EXPECT_TRUE(sc.tree.IsExpanded(sc.Item(L"inbox")));
    EXPECT_FALSE(sc.tree.IsExpanded(sc.Item(L"Calendar")));
    EXPECT_TRUE(sc.tree.GetCheck(sc.job.rootItem()));
    ASSERT_FALSE(sc.status.step.empty());
    EXPECT_EQ(sc.status.step.back(), L"Step 1 of 6...");
}

TEST(FolderTree, ParentCyclesStayOutAndLowerCaseSubtreeExpands) {
    scan::CVardentPstParser parser;
    FolderTreeModel tree;
    parser.tree = &tree;
    parser.rootItem = tree.InsertItem(kTreeRoot, L"store", 9, 9);
    auto& t = parser.folderTable;
    t.Append(L"ipm_subtree", L"", 0x10, 0x999, 0);  // parent unknown: a root
    t.Append(L"child", L"", 0x20, 0x10, 3);
    t.Append(L"A", L"", 0x30, 0x40, 0);  // A under B, B under A
    t.Append(L"B", L"", 0x40, 0x30, 0);
    t.Append(L"grandchild", L"", 0x50, 0x20, 0);
    EXPECT_EQ(parser.CollectRootFolders(), (std::vector<size_t>{0}));
    parser.InsertRoots(parser.CollectRootFolders());
    parser.ExpandAll();
    EXPECT_EQ(tree.Count(), 4u);  // store, ipm_subtree, child, grandchild
    EXPECT_EQ(t.treeItem[2], kTreeRoot);
    EXPECT_EQ(t.treeItem[3], kTreeRoot);
    EXPECT_TRUE(tree.IsExpanded(t.treeItem[0]));
    EXPECT_TRUE(tree.IsBold(t.treeItem[1]));
    EXPECT_EQ(tree.Depth(t.treeItem[4]), 3);
}

TEST(FolderTree, AStoreWithoutFoldersGetsNoWellKnownRows) {
    MiniStore s;
    s.messages = {{0x200024, 0x8082, L"lonely"}};
    Scanned sc;
    ASSERT_TRUE(sc.Run(s, false));
    // Nothing found: the job switched to the advanced scan, which found the
    // message; its folder is gone, so it sits in an orphan folder, and the
    // well-known rows come with the table that is no longer empty.
    EXPECT_TRUE(sc.job.switchedToAdvanced());
    ASSERT_EQ(sc.prompt.messages.size(), 1u);
    EXPECT_EQ(sc.prompt.messages[0], scan::kSwitchToAdvancedText);
    EXPECT_GE(sc.Row(L"Orphan Folder_1"), 0);

    MiniStore empty;
    Scanned sc2;
    ASSERT_TRUE(sc2.Run(empty, true));
    EXPECT_EQ(sc2.p().folderTable.size(), 0u);
    EXPECT_EQ(sc2.tree.GetChild(sc2.job.rootItem()), 0u);
}

TEST(FolderTree, AdvancedScanAddsLostAndOrphanFolders) {
    MiniStore s = Basic();
    // A folder only a stale index page names, under the store's root: it
    // becomes a root row; it has no count but a message names it.
    s.folders.push_back({0x8102, 0x122, L"Lost and found", 0, L"", false});
    s.messages.push_back({0x200064, 0x8102, L"in the lost folder", false});
    // Two folders whose blocks are gone, with messages: two orphan folders.
    s.folders.push_back({0x8122, 0x8022, L"gone", 5, L"", false, false});
    s.messages.push_back({0x200084, 0x8122, L"orphan a", false});
    s.messages.push_back({0x2000A4, 0x8122, L"orphan b", false});
    s.messages.push_back({0x2000C4, 0x8142, L"orphan c", false});
    Scanned sc;
    ASSERT_TRUE(sc.Run(s, true));
    auto& t = sc.p().folderTable;

    const long lost = sc.Row(L"Lost and found");
    ASSERT_GE(lost, 0);
    EXPECT_EQ(t.parentNid[lost], 0u);
    EXPECT_EQ(t.contentCount[lost], 1u);
    EXPECT_EQ(t.containerClass[lost], L"IPF.NOTE");
    EXPECT_TRUE(sc.tree.IsBold(sc.Item(L"Lost and found")));
    EXPECT_EQ(sc.tree.GetParent(sc.Item(L"Lost and found")), sc.job.rootItem());

    const long orphans = sc.Row(L"Orphan Folder(s)");
    ASSERT_GE(orphans, 0);
    EXPECT_EQ(t.nid[orphans], 1u);
    const long o1 = sc.Row(L"Orphan Folder_1"), o2 = sc.Row(L"Orphan Folder_2");
    ASSERT_GE(o1, 0);
    ASSERT_GE(o2, 0);
    EXPECT_EQ(sc.Row(L"Orphan Folder_3"), -1);
    EXPECT_EQ(t.nid[o1], 0x8122u);
    EXPECT_EQ(t.nid[o2], 0x8142u);
    EXPECT_EQ(t.parentNid[o1], 1u);
    EXPECT_EQ(t.contentCount[o1], 10u);
    EXPECT_EQ(sc.ParentText(L"Orphan Folder_2"), L"Orphan Folder(s)");

    // The quick rows are still there and the tree was rebuilt.
    EXPECT_EQ(sc.ParentText(L"inbox"), L"Top of Personal Folders");
    EXPECT_EQ(sc.status.step, (std::vector<std::wstring>{L"", L"Step 1 of 6...", L"Step 2 of 6...",
                                                         L"Step 3 of 6...", L"Step 4 of 6...", L"Step 5 of 6...",
                                                         L"Step 6 of 6...", L""}));
    EXPECT_EQ(sc.status.detail.back(), L"");

    // The lost folder's block is found through the scan's records too.
    uint64_t off, size;
    EXPECT_FALSE(sc.p().store.FindBlock(0x7FFFF0, off, size));
}

TEST(FolderTree, AdvancedScanWithoutOrphansLeavesNoOrphanRow) {
    MiniStore s = Basic();
    Scanned sc;
    ASSERT_TRUE(sc.Run(s, true));
    EXPECT_EQ(sc.Row(L"Orphan Folder(s)"), -1);
    // Folders the index already had are not added twice.
    EXPECT_EQ(sc.p().folderTable.size(), 6u);
}

TEST(FolderTree, StopDuringStepOneEmptiesTheStepLines) {
    MiniStore s = Basic();
    ScratchDir dir;
    WriteFileBytes(dir / "mini.pst", s.Build());
    scan::CVardentPstParser parser;
    ASSERT_TRUE(parser.OpenStore(dir / "mini.pst"));
    FolderTreeModel tree;
    RecordingStatusSink status;
    parser.SetStatusSink(&status);
    StopAfter stop{3};
    parser.SetStopCallback(&StopAfter::Callback, &stop);
    parser.rootItem = tree.InsertItem(kTreeRoot, L"store", 9, 9);
    EXPECT_TRUE(parser.ScanStore(&tree, true));
    EXPECT_EQ(status.step.back(), L"");
    EXPECT_EQ(status.detail.back(), L"");
    EXPECT_LT(parser.folderTable.size(), 6u);
    for (const auto& t : status.step) EXPECT_NE(t, L"Step 2 of 6...");
}

}  // namespace

namespace {

// The store's root folder found only by the page scan becomes a root row;
// a lost folder directly under it becomes a root too.
TEST(FolderTree, TheStoreRootFolderFoundByThePageScanIsARoot) {
    MiniStore s;
    s.folders = {{0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                 {0x122, 0x122, L"Store Root", 0, L"", false},
                 {0x8102, 0x122, L"Stray", 0, L"", false}};
    Scanned sc;
    ASSERT_TRUE(sc.Run(s, true));
    auto& t = sc.p().folderTable;
    const long root = sc.Row(L"Store Root"), stray = sc.Row(L"Stray");
    ASSERT_GE(root, 0);
    ASSERT_GE(stray, 0);
    EXPECT_EQ(t.parentNid[root], 0u);
    EXPECT_EQ(t.parentNid[stray], 0u);
    EXPECT_EQ(sc.tree.GetParent(sc.Item(L"Store Root")), sc.job.rootItem());
    EXPECT_EQ(sc.tree.GetParent(sc.Item(L"Stray")), sc.job.rootItem());
    // The quick row keeps its parent, which now has a row of its own.
    EXPECT_EQ(sc.ParentText(L"Top of Personal Folders"), L"Store Root");
}

}  // namespace
