// Stale versions after the node index's root is lost: the page scan finds
// the current node records and older ones on stale index pages, and blocks
// whose space later blocks took in part. A folder is named by a context
// proven to be its own, its newest; never by another folder's context that
// now lies where its older one was.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <random>

#include "export/folder_items.h"
#include "scan/scan_job.h"
#include "tests/built_stores.h"
#include "tests/damage_kit.h"
#include "tests/save_measure.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kInbox = 0x8082, kCalendar = 0x80C2;

// A user's store: an Inbox (8 messages) with a subfolder "SubInbox" (2), a
// Calendar (3), Contacts (2) and Sent Items (2). The writer numbers the
// folders in this order: the Inbox 0x8082, SubInbox 0x80A2, the Calendar
// 0x80C2, Contacts 0x80E2, Sent Items 0x8102.
fs::path WriteUsersStore(const fs::path& dir) {
    auto w = engine::MakePstWriter(engine::pst::PstSettings{});
    std::wstring err;
    fs::create_directories(dir / "writer");
    EXPECT_TRUE(w->Open(dir / "writer", L"user.pst", err));
    ShapedStore s;
    s.ansi = false;
    s.maxAttachments = 2;
    std::mt19937 rng(5);
    const struct {
        const wchar_t* path;
        int count;
        engine::FolderClass cls;
    } folders[] = {{L"Inbox", 8, engine::FolderClass::Note},
                   {L"Inbox\\SubInbox", 2, engine::FolderClass::Note},
                   {L"Calendar", 3, engine::FolderClass::Appointment},
                   {L"Contacts", 2, engine::FolderClass::Contact},
                   {L"Sent Items", 2, engine::FolderClass::Note}};
    for (const auto& f : folders) {
        EXPECT_TRUE(w->CreateFolder(f.path, f.cls, err));
        for (int i = 0; i < f.count; ++i) EXPECT_TRUE(w->AddItem(ShapedMail(s, f.path, i, rng), {}, err));
    }
    fs::path file;
    std::wstring name;
    EXPECT_TRUE(w->Close(file, name, err));
    return file;
}

struct Scan {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    SilentPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    scan::FolderTable& table() { return job.parser()->folderTable; }
    long Row(uint64_t nid) { return table().FindNid(nid); }
};

// The Inbox's node entry is gone, and so is the index's root; a stale index
// page still names the Inbox's older context, whose space the Calendar's
// context (an older version of it, shorter) took since, leaving the Inbox's
// old trailer behind it. Saying "Calendar" there would hide the Inbox's
// mail behind an empty planner: the Inbox is shown under its own name or
// the name an orphan row gets, and the Calendar keeps its own.
TEST(RecoveryVersions, AFolderIsNeverNamedByAnotherFoldersContext) {
    ScratchDir dir;
    const fs::path written = WriteUsersStore(dir.path());
    RelayoutOptions o;
    o.ansi = false;
    o.droppedNodes = {kInbox};
    OlderVersion v;
    v.nid = kInbox;
    v.overwrittenBy = kCalendar;
    v.overEdit = [](std::vector<uint8_t>& heap) { SetPcInt32(heap, 0x3602, 1); };
    o.olderVersions.push_back(v);
    WriteFileBytes(dir / "user.pst", RelayoutStore(ReadFileBytes(written), o));
    WriteDamagedCopy(dir / "user.pst", dir / "damaged.pst", Damage::ZeroNodeRoot);

    {
        Scan s;
        ASSERT_TRUE(s.job.RunScan(dir / "damaged.pst", true));
        const long inbox = s.Row(kInbox), calendar = s.Row(kCalendar);
        ASSERT_GE(inbox, 0);
        ASSERT_GE(calendar, 0);
        const std::wstring& name = s.table().name[static_cast<size_t>(inbox)];
        EXPECT_TRUE(name == L"Inbox" || name == L"Orphan Folder_1") << platform::WideToUtf8(name);
        EXPECT_NE(s.table().containerClass[static_cast<size_t>(inbox)], L"IPF.Appointment");
        EXPECT_EQ(s.table().name[static_cast<size_t>(calendar)], L"Calendar");
        EXPECT_EQ(s.table().contentCount[static_cast<size_t>(calendar)], 3u);
        for (size_t r = 0; r < s.table().size(); ++r)
            if (r != static_cast<size_t>(calendar)) EXPECT_NE(s.table().name[r], L"Calendar") << r;
        // SubInbox keeps its place under the Inbox's row.
        const long sub = s.Row(0x80A2);
        ASSERT_GE(sub, 0);
        EXPECT_EQ(s.table().parentNid[static_cast<size_t>(sub)], kInbox);
    }

    // What the user gets: the Inbox's eight messages in one folder, which
    // is not the Calendar's; the Calendar's three in "Calendar".
    const std::vector<SavedMail> pristine = SaveEverything(written, false);
    std::map<std::wstring, std::wstring> folderOf;  // subject -> pristine folder
    for (const SavedMail& m : pristine) folderOf[m.subject] = m.folder;
    std::map<std::wstring, std::map<std::wstring, int>> got;  // saved folder -> pristine folder -> files
    for (const SavedMail& m : SaveEverything(dir / "damaged.pst", true)) ++got[m.folder][folderOf[m.subject]];
    EXPECT_EQ(got[L"Calendar"], (std::map<std::wstring, int>{{L"Calendar", 3}}));
    EXPECT_EQ(got[L"Orphan Folder_1"].empty() ? got[L"Inbox"] : got[L"Orphan Folder_1"],
              (std::map<std::wstring, int>{{L"Inbox", 8}}));
    EXPECT_EQ(got[L"SubInbox"], (std::map<std::wstring, int>{{L"SubInbox", 2}}));
}

// A folder whose current record and an older one (on a stale index page
// earlier in the file) both survive is shown as its newest context says:
// here its count, which was 5 when the older page was written.
TEST(RecoveryVersions, AFolderIsShownAsItsNewestRecordSays) {
    ScratchDir dir;
    const fs::path written = WriteUsersStore(dir.path());
    RelayoutOptions o;
    o.ansi = false;
    OlderVersion v;
    v.nid = kInbox;
    v.edit = [](std::vector<uint8_t>& heap) { SetPcInt32(heap, 0x3602, 5); };
    o.olderVersions.push_back(v);
    o.rewrittenLast = false;
    WriteFileBytes(dir / "user.pst", RelayoutStore(ReadFileBytes(written), o));
    WriteDamagedCopy(dir / "user.pst", dir / "damaged.pst", Damage::ZeroNodeRoot);
    Scan s;
    ASSERT_TRUE(s.job.RunScan(dir / "damaged.pst", true));
    const long inbox = s.Row(kInbox);
    ASSERT_GE(inbox, 0);
    EXPECT_EQ(s.table().name[static_cast<size_t>(inbox)], L"Inbox");
    EXPECT_EQ(s.table().contentCount[static_cast<size_t>(inbox)], 8u);
}

}  // namespace

namespace {

// The node indexes of the user's store with message nodes read again since
// they arrived: their older, unread contexts still lie where they were, a
// stale index page naming them (some of that space taken since).
// Returns the relaid store; `rewritten` gets the nodes with older versions.
std::vector<uint8_t> WithOlderMessages(const fs::path& written, bool someTaken, bool foldersFirst,
                                       std::set<uint64_t>* rewritten = nullptr) {
    std::vector<uint64_t> messages;
    {
        store::PstStore st;
        EXPECT_TRUE(st.OpenStore(written));
        st.CollectFolders();
        for (size_t i = 0; i < st.folderNodes().size(); ++i)
            st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t, uint64_t nid, uint64_t) { messages.push_back(nid); });
    }
    EXPECT_EQ(messages.size(), 17u);
    RelayoutOptions o;
    o.ansi = false;
    o.foldersFirst = foldersFirst;
    o.rewrittenLast = false;
    for (size_t i = 0; i < messages.size(); i += 2) {
        OlderVersion v;
        v.nid = messages[i];
        v.edit = [](std::vector<uint8_t>& heap) { EditPcInt32(heap, 0x0E07, [](uint32_t f) { return f & ~1u; }); };
        v.kept = !someTaken || i % 4 == 0;
        o.olderVersions.push_back(v);
        if (rewritten) rewritten->insert(messages[i]);
    }
    return RelayoutStore(ReadFileBytes(written), o);
}

// With the root gone, the page scan finds each such message's current
// record and its older one: the folder lists it once, as its current
// version, and the save writes it once.
TEST(RecoveryVersions, EachMessageIsListedAndSavedOnce) {
    ScratchDir dir;
    const fs::path written = WriteUsersStore(dir.path());
    WriteFileBytes(dir / "user.pst", WithOlderMessages(written, false, false));
    WriteDamagedCopy(dir / "user.pst", dir / "damaged.pst", Damage::ZeroNodeRoot);
    {
        Scan s;
        ASSERT_TRUE(s.job.RunScan(dir / "damaged.pst", true));
        std::map<uint64_t, int> listed;
        std::map<uint64_t, uint64_t> bidOf;
        export_::ForEachFolderItem(*s.job.parser(), kInbox, [&](const export_::FolderItem& it) {
            ++listed[it.nid];
            bidOf[it.nid] = it.bidData;
        });
        EXPECT_EQ(listed.size(), 8u);
        for (const auto& [nid, n] : listed) EXPECT_EQ(n, 1) << std::hex << nid;
        // The current versions: the relaid store's index names them.
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(dir / "user.pst"));
        st.CollectFolders();
        st.ForEachMessage(kInbox, [&](uint64_t d, uint64_t n, uint64_t) { EXPECT_EQ(bidOf[n], d) << std::hex << n; });
    }
    const std::vector<SavedMail> pristine = SaveEverything(written, false);
    const SaveMeasure m = CompareSaves(pristine, SaveEverything(dir / "damaged.pst", true));
    EXPECT_EQ(m.saved, 17u);
    EXPECT_EQ(m.extra, 0u);
    EXPECT_EQ(m.ownFolder, 17u);
}

// Cut short with its index pages at the end, the folders' contexts and
// tables at the start: the stale index page still names older versions,
// some of whose space is taken since. Every message whose current blocks
// survive is saved once, in its own folder (named by its context and its
// parent's hierarchy row), and each message read since it arrived keeps
// its attachments: the subnode tree its records name is the node's own.
// (The others' trees only likeness can tell, which look-alikes defeat.)
TEST(RecoveryVersions, ACutStoreSavesTheCurrentVersionsInTheirFolders) {
    ScratchDir dir;
    const fs::path written = WriteUsersStore(dir.path());
    std::set<uint64_t> rewritten;
    WriteFileBytes(dir / "user.pst", WithOlderMessages(written, true, true, &rewritten));
    const DamageReport report = WriteDamagedCopy(dir / "user.pst", dir / "cut.pst", Damage::CutTwoThirds);
    std::vector<PristineNode> whole;
    for (const PristineNode& n : PristineNodes(dir / "user.pst")) {
        bool all = true;
        for (const auto& [off, len] : n.extents) all = all && report.Untouched(off, len);
        if (all) whole.push_back(n);
    }
    ASSERT_GE(whole.size(), 8u);
    const std::vector<SavedMail> pristine = SaveEverything(written, false);
    const std::vector<SavedMail> saved = SaveEverything(dir / "cut.pst", true);
    const SaveMeasure m = CompareSaves(pristine, saved);
    EXPECT_GE(m.saved, whole.size());
    EXPECT_EQ(m.extra, 0u);
    EXPECT_EQ(m.foreign, 0u);
    EXPECT_EQ(m.ownFolder, m.saved);
    size_t checked = 0;
    for (const PristineNode& n : whole) {
        if (!rewritten.count(n.nid)) continue;
        ++checked;
        size_t files = 0;
        for (const SavedMail& d : saved)
            if (d.subject == n.mail.subject) {
                ++files;
                EXPECT_EQ(d.attachments, n.mail.attachments) << platform::WideToUtf8(d.subject);
            }
        EXPECT_EQ(files, 1u) << platform::WideToUtf8(n.mail.subject);
    }
    EXPECT_GE(checked, 4u);
}

}  // namespace

namespace {

// Every message read since it arrived and none of its older contexts left
// (their space taken), the folders' older contexts still there, all named
// by a stale index page; the store cut short with its index at the end.
// The records the page scan finds satisfy every folder's older count, yet
// lead nowhere: the header's own index being gone, the blocks are read
// again and every message whose current blocks survive is saved, in its
// own folder.
TEST(RecoveryVersions, RecordsThatLeadNowhereStillLeaveTheMessagesToTheBlocks) {
    ScratchDir dir;
    const fs::path written = WriteUsersStore(dir.path());
    std::vector<std::pair<uint64_t, uint32_t>> folders;  // with their message counts
    std::vector<uint64_t> messages;
    {
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(written));
        st.CollectFolders();
        for (size_t i = 0; i < st.folderNodes().size(); ++i) {
            uint32_t n = 0;
            st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t, uint64_t nid, uint64_t) {
                messages.push_back(nid);
                ++n;
            });
            if (n > 0) folders.push_back({st.folderNodes().nid[i], n});
        }
    }
    RelayoutOptions o;
    o.ansi = false;
    o.foldersFirst = true;
    o.rewrittenLast = false;
    for (uint64_t nid : messages) {
        OlderVersion v;
        v.nid = nid;
        v.kept = false;
        o.olderVersions.push_back(v);
    }
    for (const auto& [nid, n] : folders) {
        OlderVersion v;
        v.nid = nid;
        v.edit = [n = n](std::vector<uint8_t>& heap) { SetPcInt32(heap, 0x3602, n - 1); };
        o.olderVersions.push_back(v);
    }
    WriteFileBytes(dir / "user.pst", RelayoutStore(ReadFileBytes(written), o));
    const DamageReport report = WriteDamagedCopy(dir / "user.pst", dir / "cut.pst", Damage::CutTwoThirds);
    size_t bound = 0;
    for (const PristineNode& n : PristineNodes(dir / "user.pst")) {
        bool all = true;
        for (const auto& [off, len] : n.extents) all = all && report.Untouched(off, len);
        bound += all ? 1 : 0;
    }
    ASSERT_GE(bound, 8u);
    const SaveMeasure m = CompareSaves(SaveEverything(written, false), SaveEverything(dir / "cut.pst", true));
    EXPECT_GE(m.saved, bound);
    EXPECT_EQ(m.ownFolder, m.saved);
    EXPECT_EQ(m.extra, 0u);
    EXPECT_EQ(m.foreign, 0u);
}

}  // namespace

namespace {

// A store whose own index is sound but for one message's entry (so the
// blocks are read again for it): a copy of another message's context lies
// in the file with a higher id (made and deleted since), alike in subject,
// time and class. The index's entry is that message as it is now; the copy
// never stands for it, and the message whose entry is gone is still found.
TEST(RecoveryVersions, AStrayCopyNeverStandsForANodeTheStoresOwnIndexHolds) {
    ScratchDir dir;
    const fs::path written = WriteUsersStore(dir.path());
    std::vector<std::pair<uint64_t, uint64_t>> inbox;  // nid, data block
    {
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(written));
        st.CollectFolders();
        st.ForEachMessage(kInbox, [&](uint64_t d, uint64_t n, uint64_t) { inbox.push_back({n, d}); });
    }
    ASSERT_EQ(inbox.size(), 8u);
    RelayoutOptions o;
    o.ansi = false;
    o.droppedNodes = {inbox[5].first};
    OlderVersion stray;
    stray.nid = inbox[2].first;
    stray.edit = [](std::vector<uint8_t>& heap) { EditPcInt32(heap, 0x0E07, [](uint32_t f) { return f ^ 1u; }); };
    o.strays.push_back(stray);
    WriteFileBytes(dir / "user.pst", RelayoutStore(ReadFileBytes(written), o));
    std::map<uint64_t, uint64_t> current;  // nid -> data block, as the relaid index holds them
    {
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(dir / "user.pst"));
        st.CollectFolders();
        st.ForEachMessage(kInbox, [&](uint64_t d, uint64_t n, uint64_t) { current[n] = d; });
    }
    ASSERT_EQ(current.size(), 7u);

    Scan s;
    ASSERT_TRUE(s.job.RunScan(dir / "user.pst", true));
    ASSERT_TRUE(s.job.parser()->rebuild.ran);
    std::map<uint64_t, int> listed;
    std::map<uint64_t, uint64_t> bidOf;
    size_t rows = 0;
    export_::ForEachFolderItem(*s.job.parser(), kInbox, [&](const export_::FolderItem& it) {
        ++rows;
        ++listed[it.nid];
        bidOf[it.nid] = it.bidData;
    });
    const uint64_t copied = inbox[2].first;
    EXPECT_EQ(listed[copied], 1);
    EXPECT_EQ(bidOf[copied], current[copied]);
    // The message whose entry is gone comes back from its blocks, once.
    EXPECT_EQ(rows, 8u);
}

}  // namespace
