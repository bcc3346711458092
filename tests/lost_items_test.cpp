// Lost items that share data blocks: an item is its node and its blocks
// together, so stale copies of one node are listed once and distinct nodes
// sharing a reference-counted block are never merged.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "export/folder_items.h"
#include "export/folder_listing.h"
#include "export/save_driver.h"
#include "render/class_mapping.h"
#include "scan/scan_job.h"
#include "tests/mini_store.h"
#include "tests/recording_sinks.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class QuietPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring&) override {}
    bool AskYesNo(const std::wstring&) override { return false; }
};

class Rows final : public IItemListSink {
public:
    void Clear() override { rows.clear(); }
    void AddRow(const ItemRow& r) override { rows.push_back(r); }
    void AddContactCard(const std::wstring&) override {}
    void AddAppointment(const PlannerAppointment&) override {}
    void RecalculateLayout() override {}
    size_t RowCount() const override { return rows.size(); }
    std::vector<ItemRow> rows;
};

struct Scanned {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    QuietPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    scan::CVardentPstParser& p() { return *job.parser(); }
    long Row(uint64_t nid) { return p().folderTable.FindNid(nid); }
};

// Inbox 0x8082 holds one indexed message with two stale copies of its entry;
// three more messages are named only by stale pages: two of them are
// distinct nodes on one shared block, the third has three stale copies.
// Two folders 0x80A2 and 0x80C2 are gone, and their one message each
// shares the block of the first lost pair.
MiniStore SharedBlocks() {
    MiniStore s;
    s.folders = {{0x122, 0, L"", 0, L""},
                 {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                 {0x8082, 0x8022, L"Inbox", 1, L"IPF.Note"}};
    s.messages = {{0x200024, 0x8082, L"indexed", true, -1, 2},
                  {0x200044, 0x8082, L"shared", false},
                  {0x200064, 0x8082, L"", false, 1},
                  {0x200084, 0x8082, L"copied", false, -1, 3},
                  {0x2000A4, 0x80A2, L"", false, 1},
                  {0x2000C4, 0x80C2, L"", false, 1}};
    return s;
}

TEST(LostItems, NodesSharingABlockAreDistinctAndStaleCopiesListOnce) {
    MiniStore mini = SharedBlocks();
    ScratchDir dir;
    WriteFileBytes(dir / "shared.pst", mini.Build());
    Scanned s;
    ASSERT_TRUE(s.job.RunScan(dir / "shared.pst", true));
    const long inbox = s.Row(0x8082);
    ASSERT_GE(inbox, 0);

    // The items of the folder, node by node.
    std::map<uint64_t, int> seen;
    std::map<uint64_t, uint64_t> bidOf;
    std::vector<uint64_t> handedOut;
    export_::ForEachFolderItem(s.p(), 0x8082, [&](const export_::FolderItem& it) {
        ++seen[it.nid];
        bidOf[it.nid] = it.bidData;
        handedOut.push_back(it.bidData);
        // A step that throws loses only its own item, and its block is
        // still recorded as saved.
        if (it.nid == 0x200024) throw std::runtime_error("bad item");
    });
    EXPECT_EQ(seen, (std::map<uint64_t, int>{{0x200024, 1}, {0x200044, 1}, {0x200064, 1}, {0x200084, 1}}));
    EXPECT_EQ(bidOf[0x200044], bidOf[0x200064]);  // the case that used to merge
    // The walk records each item's data block as it hands it out, the
    // index's item first; the next walk starts afresh.
    EXPECT_EQ(s.p().savedMessageBids, handedOut);
    export_::ForEachFolderItem(s.p(), 0x8082, [](const export_::FolderItem&) {});
    EXPECT_EQ(s.p().savedMessageBids, handedOut);

    Rows rows;
    export_::FolderListing lister(s.p());
    lister.ListFolderItems(s.p().folderTable.treeItem[static_cast<size_t>(inbox)], &rows, render::kFolderImageMail,
                           false, L"");
    ASSERT_EQ(rows.rows.size(), 4u);
    EXPECT_FALSE(rows.rows[0].lost);
    EXPECT_EQ(rows.rows[0].subject, L"indexed");
    std::map<std::wstring, int> subjects;
    for (size_t i = 1; i < rows.rows.size(); ++i) {
        EXPECT_TRUE(rows.rows[i].lost);
        ++subjects[rows.rows[i].subject];
    }
    EXPECT_EQ(subjects, (std::map<std::wstring, int>{{L"shared", 2}, {L"copied", 1}}));

    // The gone folders' messages share one block, yet each folder gets an
    // orphan row of its own.
    const long orphan = s.Row(0x80A2), orphan2 = s.Row(0x80C2);
    ASSERT_GE(orphan, 0);
    ASSERT_GE(orphan2, 0);
    EXPECT_EQ(s.p().folderTable.name[static_cast<size_t>(orphan)], L"Orphan Folder_1");
    EXPECT_EQ(s.p().folderTable.name[static_cast<size_t>(orphan2)], L"Orphan Folder_2");

    // The save writes one file per node.
    s.tree.SetCheck(s.p().folderTable.treeItem[static_cast<size_t>(inbox)], true);
    s.tree.SetCheck(s.p().folderTable.treeItem[static_cast<size_t>(orphan)], true);
    s.tree.SetCheck(s.p().folderTable.treeItem[static_cast<size_t>(orphan2)], true);
    RecordingStatusSink saveStatus;
    export_::SaveDriver driver(s.p(), saveStatus, s.prompt);
    ScratchDir out;
    export_::SaveOptions o;
    o.destinationPath = out.path().wstring();
    o.removeIpmSubtree = true;
    ASSERT_EQ(driver.SaveSelectedFolders(o), export_::SaveOutcome::Done);
    EXPECT_EQ(driver.itemsSaved, 6u);
}

}  // namespace
