// Folders in a save for Outlook: the store's IPM subtree found by its own
// record and mapped onto the new store's top whatever its name, folders
// outside it kept out of sight (or left out when they hold nothing), and
// each folder with its own properties: exact class, hidden attribute and the
// rest. Read back from the written PST with the store reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "export/output_naming.h"
#include "export/save_driver.h"
#include "platform/text.h"
#include "scan/scan_job.h"
#include "store/heap.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/node_ids.h"
#include "store/property_ids.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class QuietPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring&) override {}
    bool AskYesNo(const std::wstring&) override { return false; }
};

struct Scanned {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    QuietPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    scan::CVardentPstParser& p() { return *job.parser(); }
    std::wstring NameOf(uint64_t nid) {
        const long row = p().folderTable.FindNid(nid);
        return row < 0 ? L"" : p().folderTable.name[static_cast<size_t>(row)];
    }
};

TEST(OutlookFolders, TheIpmSubtreeIsTheOneTheStoreNames) {
    struct Case {
        const char* store;
        const wchar_t* subtree;
        uint64_t nid;  // 0: any folder of that name
    };
    const Case cases[] = {
        {"enron.pst", L"Top of Personal Folders", 0x8022},
        {"pstsdk-sample1-unicode.pst", L"Top of Outlook data file", 0x8022},
        {"tika-testpst.pst", L"Début du fichier de données Outlook", 0x8022},
        {"rubymsg-msg-in-msg.pst", L"Outlook データ ファイルのトップ", 0x8022},
        // No record in an OST: its mailbox's IPM_SUBTREE, not its public
        // folders' one.
        {"ost4k-calendar.ost", L"IPM_SUBTREE", 0x2142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        Scanned s;
        ASSERT_TRUE(s.job.RunScan(StorePath(c.store), false));
        const uint64_t nid = export_::FindIpmSubtree(s.p().store, s.p().folderTable);
        EXPECT_EQ(s.NameOf(nid), c.subtree);
        if (c.nid != 0) {
            EXPECT_EQ(nid, c.nid);
        }
    }
}

TEST(OutlookFolders, PlacesBelowTheSubtreeAndOutsideIt) {
    Scanned s;
    ASSERT_TRUE(s.job.RunScan(StorePath("ost4k-calendar.ost"), false));
    const scan::FolderTable& t = s.p().folderTable;
    const uint64_t ipm = export_::FindIpmSubtree(s.p().store, t);
    std::map<std::wstring, export_::OutlookFolderPlace> removed, kept;
    for (size_t row = 0; row < t.size(); ++row) {
        const std::wstring key = t.name[row] + L"@" + std::to_wstring(t.nid[row]);
        removed[key] = export_::OutlookFolderPath(s.tree, t, t.treeItem[row], true, ipm);
        kept[key] = export_::OutlookFolderPath(s.tree, t, t.treeItem[row], false, ipm);
    }
    const auto at = [&](std::map<std::wstring, export_::OutlookFolderPlace>& m, const wchar_t* name, uint64_t nid) {
        return m.at(std::wstring(name) + L"@" + std::to_wstring(nid));
    };
    // The subtree maps onto the top; what lies below it keeps its path below it.
    EXPECT_TRUE(at(removed, L"IPM_SUBTREE", 0x2142).ipmSubtree);
    EXPECT_TRUE(at(removed, L"IPM_SUBTREE", 0x2142).components.empty());
    EXPECT_EQ(at(removed, L"Birthdays", 0x81e2).components, (std::vector<std::wstring>{L"Calendar", L"Birthdays"}));
    EXPECT_FALSE(at(removed, L"Birthdays", 0x81e2).outside);
    // Without the removal the whole path stays.
    EXPECT_EQ(at(kept, L"Birthdays", 0x81e2).components,
              (std::vector<std::wstring>{L"Root - Mailbox", L"IPM_SUBTREE", L"Calendar", L"Birthdays"}));
    // Outside the subtree: the mailbox's other folders, the public folders
    // and their own IPM_SUBTREE, by their whole path.
    for (const auto& [name, nid] : std::vector<std::pair<const wchar_t*, uint64_t>>{
             {L"Finder", 0x20e2}, {L"Views", 0x2122}, {L"Root - Mailbox", 0x20a2}, {L"IPM_SUBTREE", 0x2022},
             {L"Organization Forms", 0x2082}}) {
        SCOPED_TRACE(platform::WideToUtf8(name));
        EXPECT_TRUE(at(removed, name, nid).outside);
        EXPECT_TRUE(at(kept, name, nid).outside);
    }
    EXPECT_EQ(at(removed, L"Organization Forms", 0x2082).components,
              (std::vector<std::wstring>{L"Root - Public", L"NON_IPM_SUBTREE", L"EFORMS REGISTRY", L"Organization Forms"}));
}

// What the written PST holds of the folders: found by the store reader, by
// their names from the root.
struct PstFolder {
    uint64_t nid = 0;
    std::wstring path;
    store::PropertyList props;
};

std::map<std::wstring, PstFolder> ReadFolders(const fs::path& pst) {
    store::PstStore st;
    EXPECT_TRUE(st.OpenStore(pst));
    st.CollectFolders();
    const store::FolderNodes& f = st.folderNodes();
    std::map<uint64_t, std::wstring> names;
    std::map<uint64_t, uint64_t> parents;
    std::map<std::wstring, PstFolder> out;
    for (size_t i = 0; i < f.size(); ++i) {
        store::MessageRecord r = store::ReadMessageWhole(st, f.dataBid[i], f.subBid[i]);
        names[f.nid[i]] = r.props.GetString(store::tag::kDisplayName);
        parents[f.nid[i]] = f.parentNid[i];
        PstFolder pf;
        pf.nid = f.nid[i];
        pf.props = std::move(r.props);
        out[std::to_wstring(f.nid[i])] = std::move(pf);
    }
    std::map<std::wstring, PstFolder> byPath;
    for (auto& [key, pf] : out) {
        std::wstring path;
        for (uint64_t n = pf.nid; n != store::kNidRootFolder && path.size() < 4096; n = parents[n])
            path = L"/" + names[n] + path;
        pf.path = path;
        byPath[path] = std::move(pf);
    }
    return byPath;
}

fs::path SavePst(const char* store, const fs::path& dest) {
    Scanned s;
    EXPECT_TRUE(s.job.RunScan(StorePath(store), false));
    for (scan::TreeItem t : s.p().folderTable.treeItem)
        if (t != scan::kTreeRoot) s.tree.SetCheck(t, true);
    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    export_::SaveOptions o;
    o.format = export_::OutputFormat::Pst;
    o.removeIpmSubtree = true;
    o.destinationPath = platform::PathToWide(dest);
    fs::create_directories(dest);
    EXPECT_EQ(driver.SaveSelectedFolders(o), export_::SaveOutcome::Done);
    // Every outside folder that holds nothing says so in the account.
    size_t leftOut = 0;
    for (const export_::FolderAccount& f : driver.account.folders())
        leftOut += f.notice.find(L"outside the IPM subtree") != std::wstring::npos;
    EXPECT_GT(leftOut, 0u);
    for (const auto& e : fs::directory_iterator(dest))
        if (e.path().extension() == ".PST") return e.path();
    return {};
}

TEST(OutlookFolders, ThePstKeepsEachFolderWhereAndAsItWas) {
    ScratchDir out;
    const fs::path pst = SavePst("ost4k-calendar.ost", out / "dest");
    ASSERT_FALSE(pst.empty());
    auto folders = ReadFolders(pst);
    const std::wstring top = L"/Top of Personal Folders";
    // The root's name is there, empty, as Outlook writes it: a string
    // record with no value on the heap.
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(pst));
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(store::kNidRootFolder, bidData, bidSub);
    store::MemorySink sink;
    st.ReadBlock(bidData, sink);
    const std::vector<uint8_t>& block = sink.data();
    bool named = false;
    for (const store::PcRecord& r : store::ReadPcRecords(block.data(), block.size()))
        if (r.id == store::tag::kDisplayName) named = r.type == store::kPtypString && r.value == 0;
    EXPECT_TRUE(named);

    // The mailbox's folders right below the new top, with their classes
    // exactly and hidden where they were hidden.
    struct Want {
        const wchar_t* path;
        const wchar_t* cls;
        bool hidden;
    };
    const Want wants[] = {
        {L"/Calendar/Birthdays", L"IPF.Appointment.Birthday", false},
        {L"/Contacts/Recipient Cache", L"IPF.Contact.RecipientCache", true},
        {L"/Contacts/GAL Contacts", L"IPF.Contact.GalContacts", true},
        {L"/Quick Step Settings", L"IPF.Configuration", true},
        {L"/Conversation Action Settings", L"IPF.Configuration", true},
        {L"/Yammer Root", L"IPF", true},
        {L"/Inbox", L"IPF.Note", false},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(platform::WideToUtf8(w.path));
        const auto it = folders.find(top + w.path);
        ASSERT_NE(it, folders.end());
        EXPECT_EQ(it->second.props.GetString(store::tag::kContainerClass), w.cls);
        const store::PropertyRecord* hidden = it->second.props.FindProperty(0x10F4);
        EXPECT_EQ(hidden != nullptr && it->second.props.GetInt32(0x10F4) != 0, w.hidden);
    }
    // A folder without a class stays without one.
    ASSERT_TRUE(folders.count(top + L"/Conversation History"));
    EXPECT_EQ(folders[top + L"/Conversation History"].props.FindProperty(store::tag::kContainerClass), nullptr);
    // Nothing of the source's own top, nor of what lay outside its IPM
    // subtree, became a folder in sight; empty outside folders are left out.
    for (const auto& [path, f] : folders) {
        SCOPED_TRACE(platform::WideToUtf8(path));
        EXPECT_EQ(path.find(L"IPM_SUBTREE"), std::wstring::npos);
        EXPECT_EQ(path.find(L"Root - Mailbox"), std::wstring::npos);
        EXPECT_EQ(path.find(L"Root - Public"), std::wstring::npos);
    }
}

TEST(OutlookFolders, OutsideFoldersWithItemsStayOutOfSight) {
    ScratchDir out;
    const fs::path pst = SavePst("javalibpst-dist-list.pst", out / "dest");
    ASSERT_FALSE(pst.empty());
    const auto folders = ReadFolders(pst);
    // Its free/busy folder holds an item: it is kept, below the root, not
    // below the top; the empty views folders are not there at all.
    EXPECT_TRUE(folders.count(L"/Freebusy Data"));
    EXPECT_FALSE(folders.count(L"/Top of Personal Folders/Freebusy Data"));
    for (const wchar_t* gone : {L"/IPM_VIEWS", L"/IPM_COMMON_VIEWS", L"/Top of Personal Folders/Search Root",
                                L"/Top of Personal Folders/IPM_VIEWS", L"/Top of Personal Folders/Top of Personal Folders"})
        EXPECT_FALSE(folders.count(gone)) << platform::WideToUtf8(gone);
}

TEST(OutlookFolders, EachFolderKeepsItsOwnPropertiesAndNamesTheNewStoresFolders) {
    ScratchDir out;
    const fs::path pst = SavePst("javalibpst-dist-list.pst", out / "dest");
    ASSERT_FALSE(pst.empty());
    const auto folders = ReadFolders(pst);
    std::map<uint64_t, std::wstring> pathOf;
    for (const auto& [path, f] : folders) pathOf[f.nid] = path;
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(pst));
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(store::kNidMessageStore, bidData, bidSub);
    const auto uid = store::ReadMessage(st, bidData, bidSub).props.GetBytes(store::tag::kRecordKey);
    ASSERT_TRUE(uid && uid->size() == 16);
    // The folder an entry id names, when it is one of this store's.
    const auto named = [&](const std::vector<uint8_t>& e) -> std::wstring {
        if (e.size() != 24 || !std::equal(uid->begin(), uid->end(), e.begin() + 4)) return L"(not this store's)";
        const auto it = pathOf.find(store::Le32(e.data() + 20));
        return it == pathOf.end() ? L"(no folder)" : it->second;
    };
    const std::wstring top = L"/Top of Personal Folders";
    const auto inbox = folders.find(top + L"/Inbox");
    ASSERT_NE(inbox, folders.end());
    const store::PropertyList& p = inbox->second.props;
    // The Inbox names the special folders, now those of the new store.
    const std::pair<uint16_t, const wchar_t*> special[] = {{0x36D0, L"/Calendar"}, {0x36D1, L"/Contacts"},
                                                           {0x36D2, L"/Journal"},  {0x36D3, L"/Notes"},
                                                           {0x36D4, L"/Tasks"},    {0x36D7, L"/Drafts"}};
    for (const auto& [id, path] : special) {
        SCOPED_TRACE(id);
        const auto e = p.GetBytes(id);
        ASSERT_TRUE(e);
        EXPECT_EQ(named(*e), top + path);
    }
    // Its reminders folder (empty, outside the subtree) was left out: so
    // is the entry that named it.
    EXPECT_EQ(p.FindProperty(0x36D5), nullptr);
    EXPECT_FALSE(folders.count(L"/Reminders"));
    // The free/busy list keeps its places; the folder kept outside the
    // subtree is named, the message in it is not.
    const auto fb = p.GetBytes(0x36E4);
    ASSERT_TRUE(fb && fb->size() >= 4);
    ASSERT_EQ(store::Le32(fb->data()), 4u);
    const uint32_t last = store::Le32(fb->data() + 16);
    EXPECT_EQ(named(std::vector<uint8_t>(fb->begin() + last, fb->end())), L"/Freebusy Data");
    EXPECT_EQ(store::Le32(fb->data() + 8), store::Le32(fb->data() + 12));  // the message's entry left empty

    // Comments as they were; an empty one is there, empty, as in the store.
    EXPECT_EQ(folders.at(top + L"/Calendar").props.GetString(0x3004), L"Calendar Comment");
    // And the count of associated items is the table's (empty here).
    EXPECT_EQ(p.GetInt32(0x3617), 0);
    EXPECT_NE(p.FindProperty(0x3617), nullptr);

    ScratchDir out2;
    const auto support = ReadFolders(SavePst("gopst-support.pst", out2 / "dest"));
    const auto tasks = support.find(top + L"/Attività");
    ASSERT_NE(tasks, support.end());
    const store::PropertyRecord* comment = tasks->second.props.FindProperty(0x3004);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->length, 0u);
}

TEST(OutlookFolders, TheDeletedItemsFolderIsTheNewStoresOwnByItsName) {
    ScratchDir out;
    const fs::path pst = SavePst("tika-testpst.pst", out / "dest");
    ASSERT_FALSE(pst.empty());
    const auto folders = ReadFolders(pst);
    const auto it = folders.find(L"/Top of Personal Folders/Éléments supprimés");
    ASSERT_NE(it, folders.end());
    EXPECT_EQ(it->second.nid, store::kNidDeletedItems);
    EXPECT_FALSE(folders.count(L"/Top of Personal Folders/Deleted Items"));
}

}  // namespace
