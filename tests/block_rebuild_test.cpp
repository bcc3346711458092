// Rebuilding from blocks: with every node-index page gone (stale copies
// too), folders come back from their property contexts and hierarchy
// tables, messages from theirs, placed by their folder's contents table,
// with the subnodes that are provably theirs and nothing else.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/pst/pst_writer.h"
#include "export/folder_items.h"
#include "export/folder_listing.h"
#include "platform/text.h"
#include "render/class_mapping.h"
#include "store/property_context.h"
#include "store/pst_store.h"
#include "tests/damage_kit.h"
#include "tests/engine_props.h"
#include "tests/save_measure.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {


struct Spec {
    std::wstring subject;
    std::wstring to;            // one To recipient, or none
    std::wstring attachment;    // a file name, or none
    bool longBody = false;      // a body too long for the heap
};

engine::Message Make(const Spec& s, int i) {
    engine::Message m;
    const uint64_t when = 133100000000000000ull + uint64_t(i) * 600000000ull;
    m.props.push_back(Str(0x001A, L"IPM.Note"));
    m.props.push_back(Str(0x0037, s.subject));
    m.props.push_back(Str(0x0C1A, L"Ann"));
    m.props.push_back(Str(0x0C1F, L"ann@example.com"));
    m.props.push_back(Prop(0x0E06, 0x0040, U64(when)));
    m.props.push_back(Prop(0x0E07, 0x0003, U32(1)));
    m.props.push_back(Str(0x1035, L"<m" + std::to_wstring(i) + L"@rebuild.test>"));
    std::wstring body = L"Body of " + s.subject + L"\r\n";
    if (s.longBody)
        for (int k = 0; k < 400; ++k) body += L"More of " + s.subject + L", line " + std::to_wstring(k) + L"\r\n";
    m.props.push_back(Str(0x1000, body));
    if (!s.to.empty()) {
        engine::Recipient r;
        r.props.push_back(Prop(0x0C15, 0x0003, U32(1)));
        r.props.push_back(Str(0x3001, s.to));
        r.props.push_back(Str(0x3002, L"SMTP"));
        r.props.push_back(Str(0x3003, L"x@example.com"));
        m.recipients.push_back(std::move(r));
    }
    if (!s.attachment.empty()) {
        engine::Attachment a;
        a.props.push_back(Prop(0x3705, 0x0003, U32(1)));
        a.props.push_back(Str(0x3704, s.attachment));
        a.props.push_back(Str(0x3707, s.attachment));
        std::vector<uint8_t> data(500 + i);
        for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k ^ i);
        a.props.push_back(Prop(0x3701, 0x0102, std::move(data)));
        m.attachments.push_back(std::move(a));
    }
    return m;
}

// Inbox: messages with recipients of their own, long bodies, attachments.
// Twins: two messages alike in everything the message's context tells of
// its subnodes (the same To, both with an attachment), so neither subnode
// tree can be proven to be either one's.
fs::path WriteStore(const fs::path& dir) {
    auto w = engine::MakePstWriter();
    std::wstring err;
    EXPECT_TRUE(w->Open(dir, L"rebuild.pst", err));
    int i = 0;
    EXPECT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, nullptr, err));
    for (const Spec& s : {Spec{L"plain", L"", L"", false}, Spec{L"to bob", L"Bob", L"", true},
                          Spec{L"to carol", L"Carol", L"carol.txt", false}, Spec{L"to dan", L"Dan", L"dan.bin", true}})
        EXPECT_TRUE(w->AddItem(Make(s, i++), {}, err));
    EXPECT_TRUE(w->CreateFolder(L"Twins", engine::FolderClass::Note, nullptr, err));
    for (const Spec& s : {Spec{L"twin one", L"Eve", L"one.txt", false}, Spec{L"twin two", L"Eve", L"two.txt", false},
                          Spec{L"third", L"Fay", L"", false}})
        EXPECT_TRUE(w->AddItem(Make(s, i++), {}, err));
    fs::path file;
    std::wstring name;
    EXPECT_TRUE(w->Close(file, name, err));
    return file;
}

TEST(BlockRebuild, EveryNodePageGoneStillSavesMessagesInTheirFolders) {
    ScratchDir dir;
    const fs::path store = WriteStore(dir.path());
    const fs::path copy = dir / "zeroed.pst";
    WriteDamagedCopy(store, copy, Damage::ZeroAllNodePages);

    {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    SilentPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    ASSERT_TRUE(job.RunScan(copy, false));
    EXPECT_TRUE(job.switchedToAdvanced());
    scan::CVardentPstParser& p = *job.parser();
    ASSERT_TRUE(p.rebuild.ran);
    const long inbox = [&] {
        for (size_t r = 0; r < p.folderTable.size(); ++r)
            if (p.folderTable.name[r] == L"Inbox") return static_cast<long>(r);
        return -1L;
    }();
    ASSERT_GE(inbox, 0);
    // Its parent cannot be told from blocks alone: it sits under the orphans.
    EXPECT_EQ(p.folderTable.parentNid[static_cast<size_t>(inbox)], 1u);

    // Listed like page-scan items: red, "Lost/Deleted".
    struct Rows final : IItemListSink {
        void Clear() override { rows.clear(); }
        void AddRow(const ItemRow& r) override { rows.push_back(r); }
        void AddContactCard(const std::wstring&) override {}
        void AddAppointment(const PlannerAppointment&) override {}
        void RecalculateLayout() override {}
        size_t RowCount() const override { return rows.size(); }
        std::vector<ItemRow> rows;
    } rows;
    export_::FolderListing lister(p);
    lister.ListFolderItems(p.folderTable.treeItem[static_cast<size_t>(inbox)], &rows, render::kFolderImageMail, false,
                           L"");
    std::set<std::wstring> subjects;
    for (const auto& r : rows.rows) {
        EXPECT_TRUE(r.lost);
        subjects.insert(r.subject);
    }
    EXPECT_EQ(subjects, (std::set<std::wstring>{L"plain", L"to bob", L"to carol", L"to dan"}));
    }  // the scan's parser holds the store open until here

    // Saved: every message, in its own folder's name; those whose subnodes
    // are proven whole, the twins without what cannot be told apart, and
    // nothing carried over from another message.
    const auto pristine = SaveEverything(store, false);
    ASSERT_EQ(pristine.size(), 7u);
    const SaveMeasure m = CompareSaves(pristine, SaveEverything(copy, true));
    EXPECT_EQ(m.saved, 7u);
    EXPECT_EQ(m.ownFolder, 7u);
    EXPECT_EQ(m.foreign, 0u);
    EXPECT_EQ(m.extra, 0u);
    EXPECT_EQ(m.intact, 5u);  // all but the twins
}

// A subnode tree holding a value its message's heap does not name is
// another node's: with that other message's context gone and the first
// message's own tree gone too, the one tree left alike in recipients and
// attachments must still not be taken.
TEST(BlockRebuild, ATreeWithValuesTheHeapDoesNotNameIsAnothersTree) {
    ScratchDir dir;
    fs::path store;
    {
        auto w = engine::MakePstWriter();
        std::wstring err;
        ASSERT_TRUE(w->Open(dir.path(), L"values.pst", err));
        ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, nullptr, err));
        ASSERT_TRUE(w->AddItem(Make(Spec{L"short one", L"Gil", L"short.txt", false}, 1), {}, err));
        ASSERT_TRUE(w->AddItem(Make(Spec{L"long one", L"Gil", L"long.txt", true}, 2), {}, err));
        std::wstring name;
        ASSERT_TRUE(w->Close(store, name, err));
    }
    // The short message's subnode block and the long message's context.
    std::vector<std::pair<uint64_t, uint64_t>> gone;
    {
        store::PstStore st(dir / "work");
        ASSERT_TRUE(st.OpenStore(store));
        st.CollectFolders();
        for (size_t i = 0; i < st.folderNodes().size(); ++i)
            st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t data, uint64_t, uint64_t sub) {
                store::PropertyList props;
                store::BlockStartList starts;
                store::ReadNodeProperties(st, data, props, store::SubnodeList{}, starts);
                const std::wstring subject = props.GetString(0x0037);
                const uint64_t bid = subject == L"short one" ? sub : subject == L"long one" ? data : 0;
                uint64_t off = 0, size = 0;
                if (bid != 0 && st.FindBlock(bid, off, size)) gone.push_back({off, (size + 16 + 63) / 64 * 64});
            });
    }
    ASSERT_EQ(gone.size(), 2u);
    const fs::path copy = dir / "zeroed.pst";
    WriteDamagedCopy(store, copy, Damage::ZeroAllNodePages);
    std::vector<uint8_t> bytes = ReadFileBytes(copy);
    for (const auto& [off, len] : gone) std::fill(bytes.begin() + off, bytes.begin() + off + len, 0);
    WriteFileBytes(copy, bytes);

    const auto pristine = SaveEverything(store, false);
    const auto damaged = SaveEverything(copy, true);
    bool shortSaved = false;
    for (const SavedMail& m : damaged) {
        if (m.subject != L"short one") continue;
        shortSaved = true;
        for (const auto& a : m.attachments) EXPECT_NE(a.first, L"long.txt");
    }
    EXPECT_TRUE(shortSaved);
    EXPECT_EQ(CompareSaves(pristine, damaged).foreign, 0u);
}

// Messages alike in everything their contexts tell of their subnodes (one
// To, one attachment each) but for the Message-ID their transport headers
// carry, the headers being long enough to live in a subnode. With every
// node page gone, each message's own id proves its own tree, though the
// look-alike could take it by likeness; a copy of a message (the same id)
// with a tree of its own (the block index counts one reference to each)
// proves neither of the two, and keeps nothing of the other's.
TEST(BlockRebuild, TransportHeadersTellLookAlikesApartByTheirMessageIds) {
    auto mail = [](const std::wstring& subject, const std::wstring& id, int i) {
        engine::Message m = Make(Spec{subject, L"Eve", subject + L".txt", false}, i);
        for (auto& p : m.props)
            if (p.id == 0x1035) p = Str(0x1035, id);
        std::wstring headers = L"From: Ann <ann@example.com>\r\nTo: Eve <x@example.com>\r\nSubject: " + subject +
                               L"\r\nMessage-ID: " + id + L"\r\n";
        // Enough relay lines that the headers leave the heap for a subnode.
        for (int k = 0; k < 40; ++k)
            headers += L"Received: from relay" + std::to_wstring(k) + L".example.com by mx.example.com; " +
                       L"Mon, 1 Jan 2024 10:00:00 +0000\r\n";
        m.props.push_back(Str(0x007D, headers));
        return m;
    };
    const struct {
        const char* name;
        std::vector<std::pair<std::wstring, std::wstring>> messages;  // subject, Message-ID
        std::set<std::wstring> intact;  // subjects saved with their own attachment
    } cases[] = {
        {"two ids", {{L"first", L"<first@ids.test>"}, {L"second", L"<second@ids.test>"}}, {L"first", L"second"}},
        {"a copy",
         {{L"first", L"<first@ids.test>"}, {L"second", L"<second@ids.test>"}, {L"copy", L"<first@ids.test>"}},
         {L"second"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        fs::path store;
        {
            // Each message's subnodes numbered on their own, as some
            // writers do: the trees of the two look-alikes name the same
            // value ids, and only the headers tell them apart.
            engine::pst::PstSettings local;
            local.storeWideSubnodeIds = false;
            auto w = engine::MakePstWriter(local);
            std::wstring err, name;
            ASSERT_TRUE(w->Open(dir.path(), L"ids.pst", err));
            ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, nullptr, err));
            int i = 0;
            for (const auto& [subject, id] : c.messages) ASSERT_TRUE(w->AddItem(mail(subject, id, i++), {}, err));
            ASSERT_TRUE(w->Close(store, name, err));
        }
        const fs::path copy = dir / "zeroed.pst";
        WriteDamagedCopy(store, copy, Damage::ZeroAllNodePages);
        const auto pristine = SaveEverything(store, false);
        ASSERT_EQ(pristine.size(), c.messages.size()) << c.name;
        const auto damaged = SaveEverything(copy, true);
        std::set<std::wstring> intact;
        for (const SavedMail& d : damaged)
            for (const SavedMail& p : pristine)
                if (p.subject == d.subject && !p.attachments.empty() && p.attachments == d.attachments &&
                    p.body == d.body)
                    intact.insert(d.subject);
        EXPECT_EQ(intact, c.intact) << c.name;
        // By subject: a file without its headers lacks the date they gave.
        std::multiset<std::wstring> subjects, want;
        for (const SavedMail& d : damaged) subjects.insert(d.subject);
        for (const auto& [subject, id] : c.messages) want.insert(subject);
        EXPECT_EQ(subjects, want) << c.name;
        EXPECT_EQ(CompareSaves(pristine, damaged).foreign, 0u) << c.name;
    }
}

// Messages alike in recipients, each with a body long enough for a subnode:
// the value ids their heaps name tell their trees apart when the store
// numbers them across the whole store, as Outlook does; numbered within each
// message, the trees look alike and neither is taken.
TEST(BlockRebuild, ValueIdsTellLongBodiesOfLookAlikesApart) {
    const struct {
        bool storeWide;
        size_t intact;
    } cases[] = {{true, 3}, {false, 0}};
    for (const auto& c : cases) {
        ScratchDir dir;
        fs::path store;
        {
            engine::pst::PstSettings s;
            s.storeWideSubnodeIds = c.storeWide;
            auto w = engine::MakePstWriter(s);
            std::wstring err, name;
            ASSERT_TRUE(w->Open(dir.path(), L"long.pst", err));
            ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, nullptr, err));
            int i = 0;
            for (const wchar_t* subject : {L"long one", L"long two", L"long three"})
                ASSERT_TRUE(w->AddItem(Make(Spec{subject, L"Gus", L"", true}, i++), {}, err));
            ASSERT_TRUE(w->Close(store, name, err));
        }
        const fs::path copy = dir / "zeroed.pst";
        WriteDamagedCopy(store, copy, Damage::ZeroAllNodePages);
        const auto pristine = SaveEverything(store, false);
        ASSERT_EQ(pristine.size(), 3u);
        const SaveMeasure m = CompareSaves(pristine, SaveEverything(copy, true));
        EXPECT_EQ(m.saved, 3u) << c.storeWide;
        EXPECT_EQ(m.intact, c.intact) << c.storeWide;
        EXPECT_EQ(m.foreign, 0u) << c.storeWide;
    }
}

TEST(BlockRebuild, DoesNotRunWhenNodeRecordsReachEverything) {
    ScratchDir dir;
    const fs::path store = WriteStore(dir.path());
    for (Damage d : {Damage::None, Damage::ZeroNodeRoot}) {
        const fs::path copy = dir / "copy.pst";
        WriteDamagedCopy(store, copy, d);
        scan::FolderTreeModel tree;
        RecordingStatusSink status;
        SilentPrompt prompt;
        scan::ScanJob job(tree, status, prompt);
        ASSERT_TRUE(job.RunScan(copy, true));
        EXPECT_FALSE(job.parser()->rebuild.ran) << DamageName(d);
    }
}

}  // namespace

// Sample stores with every node page gone, each showing one way the blocks
// alone still prove a folder: many stale versions of a folder's context and
// contents table (the latest versions tell), the compressed rows of a 4 KB
// store's tables (read only when no other block has switched the store's
// encoding), a search folder whose table holds another folder's rows. Every
// message of the named folder is saved into a folder of that name, and no
// message of another folder joins it; only a message that another folder
// holds too, alike in every column the tables keep, stays out (placing it
// would be a guess).
TEST(BlockRebuild, SampleStoresKeepTheirFoldersFromBlocksAlone) {
    const struct {
        const char* store;
        const wchar_t* folder;
    } cases[] = {
        {"enron.pst", L"TW-Commercial Group"},
        {"enron.pst", L"Personal"},
        {"ost4k-pdf.ost", L"United States holidays"},
        {"ost4k-calendar.ost", L"Calendar"},
        {"ost4k-calendar.ost", L"United States holidays"},
    };
    ScratchDir dir;
    std::map<std::string, std::pair<std::vector<SavedMail>, std::vector<SavedMail>>> saves;
    for (const auto& c : cases) {
        auto& [pristine, damaged] = saves[c.store];
        if (pristine.empty()) {
            const fs::path own = dir / (std::string("pristine-") + c.store);
            WriteFileBytes(own, ReadFileBytes(StorePath(c.store)));
            const fs::path copy = dir / (std::string("zeroed-") + c.store);
            WriteDamagedCopy(own, copy, Damage::ZeroAllNodePages);
            pristine = SaveEverything(own, false);
            damaged = SaveEverything(copy, true);
        }
        // By subject: a rebuilt file may lack a date or message id that came
        // from transport headers (the measure counts those apart).
        std::multiset<std::wstring> want, got;
        for (const SavedMail& m : pristine)
            if (m.folder == c.folder) want.insert(m.subject);
        for (const SavedMail& m : damaged)
            if (m.folder == c.folder) got.insert(m.subject);
        ASSERT_FALSE(want.empty()) << c.store;
        std::set<std::wstring> elsewhere;  // subjects other folders hold too
        for (const SavedMail& m : pristine)
            if (m.folder != c.folder) elsewhere.insert(m.subject);
        const std::string where = std::string(c.store) + " " + platform::WideToUtf8(c.folder);
        for (const auto& k : got) EXPECT_EQ(got.count(k), want.count(k)) << where;
        for (const auto& k : want)
            if (!got.count(k)) EXPECT_TRUE(elsewhere.count(k)) << where << " lacks " << platform::WideToUtf8(k);
        EXPECT_GE(got.size() + 1, want.size()) << where;
        EXPECT_EQ(CompareSaves(pristine, damaged).foreign, 0u) << c.store;
    }
}

// Sample stores whose every message, with every node page gone, is saved
// whole, as the pristine store saves it: one keeps an empty attachment
// table on every message (a message without attachments still gets its own
// tree: its headers, its recipients); one holds an older version of a
// message's tree beside the current one, both with the message's own
// headers (the newest is taken), and an older version of its context (the
// same message, so its Message-ID still proves the tree); an ANSI store,
// whose tables' row index keeps 2-byte row numbers, its folder told by its
// contents table; a store with two copies of one message sharing one
// subnode tree, the block index counting a reference from each (the
// store's other folders, alike in their counts, cannot be told apart).
TEST(BlockRebuild, SampleStoresSavedWholeFromBlocksAlone) {
    const struct {
        const char* store;
        size_t messages, ownFolder;
    } cases[] = {{"gopst-support.pst", 17, 17},
                 {"pstsdk-sample1-unicode.pst", 1, 1},
                 {"pstsdk-sample2-ansi.pst", 1, 1},
                 {"tghanem-nested.pst", 6, 2}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const fs::path own = dir / "pristine.pst";
        WriteFileBytes(own, ReadFileBytes(StorePath(c.store)));
        const fs::path copy = dir / "zeroed.pst";
        WriteDamagedCopy(own, copy, Damage::ZeroAllNodePages);
        const auto pristine = SaveEverything(own, false);
        ASSERT_EQ(pristine.size(), c.messages) << c.store;
        const SaveMeasure m = CompareSaves(pristine, SaveEverything(copy, true));
        EXPECT_EQ(m.saved, c.messages) << c.store;
        EXPECT_EQ(m.ownFolder, c.ownFolder) << c.store;
        EXPECT_EQ(m.intact, c.messages) << c.store;
        EXPECT_EQ(m.extra, 0u) << c.store;
        EXPECT_EQ(m.foreign, 0u) << c.store;
    }
}
