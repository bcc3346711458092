// The passes of the block rebuild that decide, one at a time, on what the
// earlier passes found: which folder owns a contents table, which contexts
// are older versions of a message, where a message goes, and which subnode
// tree is a message's own. Each is fed small hand-made inputs here; the
// passes that read blocks are covered by the stores of block_rebuild_test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scan/block_rebuild_passes.h"

using namespace scan::rebuild;

namespace {

TableRow Row(uint64_t nid, const std::wstring& subject, uint64_t time, uint32_t flags = 1) {
    TableRow r;
    r.nid = nid;
    r.text = subject;
    r.time = time;
    r.hasTime = true;
    r.flags = flags;
    r.hasFlags = true;
    return r;
}

Table Contents(uint64_t bid, std::vector<TableRow> rows) {
    Table t;
    t.bid = bid;
    t.rows = std::move(rows);
    return t;
}

MessagePc Message(uint64_t bid, const std::wstring& subject, uint64_t time) {
    MessagePc m;
    m.bid = bid;
    m.subject = subject;
    m.time = time;
    m.messageClass = L"IPM.Note";
    return m;
}

FolderPc Folder(uint64_t bid, uint64_t nid, const std::wstring& name, uint32_t count) {
    FolderPc f;
    f.bid = bid;
    f.nid = nid;
    f.name = name;
    f.containerClass = L"IPF.Note";
    f.count = count;
    return f;
}

// Owners: the records' parent of a table's rows; else the one folder whose
// latest counts are the table's, an older table version yielding to a later
// one that holds its rows; nobody when the claims cannot be settled.
TEST(RebuildPasses, ContentsTablesGoToTheFolderTheirRowsOrCountsProve) {
    const std::vector<FolderPc> folders = {Folder(0x100, 0x8082, L"Inbox", 3), Folder(0x40, 0x8082, L"Inbox", 2),
                                           Folder(0x110, 0x80A2, L"Sent", 2)};
    const std::map<uint64_t, size_t> latest = LatestFolders(folders);
    ASSERT_EQ(latest.at(0x8082), 0u);  // the highest block id is the newest context
    scan::FolderTable none;
    {
        // Rows a record names under one folder: that folder, whatever the counts say.
        std::vector<Table> t = {Contents(0x200, {Row(0x200024, L"a", 1), Row(0x200044, L"b", 2)})};
        OwnContentsTables(t, folders, latest, {{0x200044, 0x80C2}}, none);
        EXPECT_EQ(t[0].owner, 0x80C2u);
    }
    {
        // Three rows: the Inbox's latest count. An older context's count (2)
        // claims nothing, and the Sent folder's 2 rows go to it.
        std::vector<Table> t = {Contents(0x200, {Row(1 << 5 | 4, L"a", 1), Row(2 << 5 | 4, L"b", 2), Row(3 << 5 | 4, L"c", 3)}),
                                Contents(0x210, {Row(4 << 5 | 4, L"d", 4), Row(5 << 5 | 4, L"e", 5)})};
        OwnContentsTables(t, folders, latest, {}, none);
        EXPECT_EQ(t[0].owner, 0x8082u);
        EXPECT_EQ(t[1].owner, 0x80A2u);
    }
    {
        // Two versions of the Sent folder's table with its two rows: the
        // later, which holds the earlier's rows, owns it.
        std::vector<Table> t = {Contents(0x210, {Row(4 << 5 | 4, L"d", 4), Row(5 << 5 | 4, L"e", 5)}),
                                Contents(0x250, {Row(5 << 5 | 4, L"e", 5), Row(4 << 5 | 4, L"d", 4)})};
        OwnContentsTables(t, folders, latest, {}, none);
        EXPECT_EQ(t[0].owner, 0u);
        EXPECT_EQ(t[1].owner, 0x80A2u);
    }
    {
        // Two tables of two rows that neither holds the other's: nobody
        // owns either, and as they share no row they are groups apart;
        // a third sharing a row with the first joins its group.
        std::vector<Table> t = {Contents(0x210, {Row(4 << 5 | 4, L"d", 4), Row(5 << 5 | 4, L"e", 5)}),
                                Contents(0x250, {Row(6 << 5 | 4, L"f", 6), Row(7 << 5 | 4, L"g", 7)}),
                                Contents(0x260, {Row(4 << 5 | 4, L"d", 4)})};
        const std::vector<size_t> groups = OwnContentsTables(t, folders, latest, {}, none);
        EXPECT_EQ(t[0].owner, 0u);
        EXPECT_EQ(t[1].owner, 0u);
        EXPECT_EQ(groups[0], groups[2]);
        EXPECT_NE(groups[0], groups[1]);
    }
}

// Versions: contexts that only one node's rows list are that node's, the
// newest standing for it; an older context whose size no row keeps is still
// a version of the one node with its subject, time and class. Look-alikes
// with rows of their own stay apart.
TEST(RebuildPasses, OlderContextsOfOneNodeAreVersionsLookAlikesAreNot) {
    std::vector<Table> tables = {Contents(0x300, {Row(0x200024, L"report", 100), Row(0x200044, L"twin", 200),
                                                  Row(0x200064, L"twin", 200)})};
    tables[0].rows[0].size = 900;
    tables[0].rows[0].hasSize = true;
    const RowMatcher rows(tables);
    std::vector<MessagePc> m = {Message(0x40, L"report", 100), Message(0x80, L"report", 100),
                                Message(0x90, L"twin", 200), Message(0xA0, L"twin", 200),
                                Message(0x20, L"report", 100), Message(0x500, L"report", 100)};
    for (int i : {0, 1}) {
        m[i].size = 900;
        m[i].hasSize = true;
    }
    // An older context of a size the table no longer lists, and a context
    // of that size newer than the node's newest: not an older version.
    m[4].size = m[5].size = 700;
    m[4].hasSize = m[5].hasSize = true;
    const std::vector<bool> older = FindOlderVersions(m, tables, rows);
    EXPECT_EQ(older, (std::vector<bool>{true, false, false, false, true, false}));
}

// Placing: the owning folder's row gives the node id; a message two owned
// tables list is no folder's; a node whose record leads to a version as new
// as the message is left to the record, while one whose records lead only
// to an older version (or nowhere) is the message's; a message no row lists
// gets a made-up id, unless it is a recorded node's newest version, which
// goes where that node's records put it.
TEST(RebuildPasses, MessagesArePlacedByTheOneFolderWhoseTablesListThem) {
    std::vector<Table> tables = {Contents(0x300, {Row(0x200024, L"one", 1), Row(0x200044, L"both", 2)}),
                                 Contents(0x310, {Row(0x200064, L"both", 2), Row(0x200084, L"recorded", 3),
                                                  Row(0x2000A4, L"rewritten", 5)})};
    tables[0].owner = 0x8082;
    tables[1].owner = 0x80A2;
    const RowMatcher rows(tables);
    const std::vector<MessagePc> m = {Message(0x40, L"one", 1),      Message(0x50, L"both", 2),
                                      Message(0x60, L"recorded", 3), Message(0x70, L"nowhere", 4),
                                      Message(0x90, L"rewritten", 5), Message(0xA0, L"moved", 6)};
    MadeUpIds ids;
    // The records of 0x200084 lead to this very version; those of 0x2000A4
    // to an older one.
    auto newestRecord = [](uint64_t nid) -> uint64_t { return nid == 0x200084 ? 0x60 : nid == 0x2000A4 ? 0x30 : 0; };
    std::vector<uint64_t> recorded(m.size(), 0);
    recorded[5] = 0x2000C4;
    const std::vector<Placed> placed =
        PlaceMessages(m, std::vector<bool>(m.size(), false), tables, {0, 1}, rows, newestRecord, recorded,
                      {{0x200084, 0x80A2}, {0x2000A4, 0x80A2}, {0x2000C4, 0x80E2}}, ids);
    ASSERT_EQ(placed.size(), 5u);
    EXPECT_EQ(placed[3].message, 4u);
    EXPECT_EQ(placed[3].nid, 0x2000A4u);
    EXPECT_EQ(placed[3].owner, 0x80A2u);
    EXPECT_EQ(placed[4].message, 5u);
    EXPECT_EQ(placed[4].nid, 0x2000C4u);
    EXPECT_EQ(placed[4].owner, 0x80E2u);
    EXPECT_EQ(placed[0].message, 0u);
    EXPECT_EQ(placed[0].owner, 0x8082u);
    EXPECT_EQ(placed[0].nid, 0x200024u);
    EXPECT_EQ(placed[1].message, 1u);
    EXPECT_EQ(placed[1].owner, 0u);
    EXPECT_EQ(placed[1].group, -1);
    EXPECT_EQ(placed[2].message, 3u);
    EXPECT_EQ(placed[2].group, -1);
    EXPECT_EQ(placed[2].nid & 0x1F, 0x04u);
    EXPECT_NE(placed[1].nid, placed[2].nid);
}

// Versions of recorded nodes: a context no contents table lists, with the
// subject, time and class of what one node's records lead to, is that
// node's newest version when it is newer, an older one when it is older. A
// Message-ID that differs, two nodes alike, or neither a time nor an id
// tells nothing.
TEST(RebuildPasses, ContextsNewerThanARecordedOneAreThatNodesNewestVersion) {
    const RowMatcher rows(std::vector<Table>{});
    std::vector<MessagePc> reachable = {Message(0x40, L"read", 10), Message(0x44, L"twin", 20),
                                        Message(0x48, L"twin", 20), Message(0x4C, L"undated", 0)};
    reachable[0].messageId = L"<a@x>";
    const std::unordered_map<uint64_t, uint64_t> nodeOf = {
        {0x40, 0x200024}, {0x44, 0x200044}, {0x48, 0x200064}, {0x4C, 0x200084}};
    std::vector<MessagePc> m = {Message(0x80, L"read", 10), Message(0x20, L"read", 10), Message(0x90, L"read", 10),
                                Message(0xA0, L"twin", 20), Message(0xB0, L"undated", 0)};
    m[2].messageId = L"<b@x>";
    std::vector<bool> older(m.size(), false);
    const std::vector<uint64_t> node = FindRecordedNodes(m, older, reachable, nodeOf, rows);
    EXPECT_EQ(node, (std::vector<uint64_t>{0x200024, 0, 0, 0, 0}));
    EXPECT_EQ(older, (std::vector<bool>{false, true, false, false, false}));
}

// Rows the scan made for folders it could not name take the name of a
// context their parent's hierarchy row proves: here the Inbox's, under the
// top of the store. A row whose only context no hierarchy row names keeps
// its name.
TEST(RebuildPasses, OrphanRowsAreNamedOnlyByContextsProvenTheirs) {
    scan::FolderTable table;
    table.Append(L"IPM_SUBTREE", L"IPF.NOTE", 0x8022, 0, 0);
    table.Append(L"Orphan Folder(s)", L"IPF.NOTE", kNidOrphans, 0, 0);
    table.Append(L"Orphan Folder_1", L"IPF.NOTE", 0x8082, kNidOrphans, 10);
    table.Append(L"Orphan Folder_2", L"IPF.NOTE", 0x80A2, kNidOrphans, 10);
    std::vector<FolderPc> folders = {Folder(0x100, 0x8082, L"Inbox", 0), Folder(0x110, 0x80A2, L"Calendar", 3)};
    folders[0].proven = true;
    folders[0].parent = 0x8022;
    folders[1].containerClass = L"IPF.Appointment";
    NameOrphanRows(folders, LatestFolders(folders), table);
    EXPECT_EQ(table.name[2], L"Inbox");
    EXPECT_EQ(table.containerClass[2], L"IPF.Note");
    EXPECT_EQ(table.parentNid[2], 0x8022u);
    EXPECT_EQ(table.contentCount[2], 1u);
    EXPECT_EQ(table.name[3], L"Orphan Folder_2");
    EXPECT_EQ(table.containerClass[3], L"IPF.NOTE");
}

SubTree Tree(uint64_t bid, const std::wstring& to, bool attach, std::vector<uint64_t> values = {}) {
    SubTree t;
    t.bid = bid;
    t.to = to;
    t.attach = attach;
    t.nids = {0x692};
    if (attach) t.nids.insert(0x671);
    for (uint64_t v : values) t.nids.insert(v);
    return t;
}

MessagePc Mail(uint64_t bid, const std::wstring& to, bool attach, std::vector<uint64_t> values = {},
               const std::wstring& id = L"") {
    MessagePc m = Message(bid, L"s", bid);
    m.to = to;
    m.hasDisplay = true;
    m.flags = attach ? kFlagHasAttach : 0;
    m.subnodeNids = std::move(values);
    m.messageId = id;
    return m;
}

// Likeness: the one tree with the message's recipients, attachment flag and
// exactly the values its heap names. A tree two messages could take, or one
// a node record names, is nobody's.
TEST(RebuildPasses, ATreeGoesToTheOneMessageAlikeInAllItsContextTells) {
    std::vector<SubTree> trees = {Tree(0x12, L"Ann", true), Tree(0x22, L"Bob", true), Tree(0x32, L"Bob", true),
                                  Tree(0x42, L"Cy", false, {0x803F}), Tree(0x52, L"Di", false)};
    trees[4].known = true;
    const std::vector<MessagePc> m = {Mail(0x10, L"Ann", true), Mail(0x20, L"Bob", true),
                                      Mail(0x40, L"Cy", false, {0x803F}), Mail(0x44, L"Cy", false),
                                      Mail(0x50, L"Di", false)};
    TreeChoice c = ChooseTreesByLikeness(trees, m, {}, std::vector<bool>(m.size(), false));
    EXPECT_TRUE(c.Owns(0));
    EXPECT_EQ(c.treeOf[0], 0);
    EXPECT_FALSE(c.Owns(1));  // two trees alike: neither is known to be its
    EXPECT_TRUE(c.Owns(2));
    EXPECT_EQ(c.treeOf[3], -1);  // its heap names no value; the tree has one
    EXPECT_FALSE(c.Owns(4));     // a record names that tree: another node's

    // A message the records reach competes too: the tree is no longer the
    // first message's alone.
    TreeChoice shared = ChooseTreesByLikeness(trees, m, {Mail(0x90, L"Ann", true)}, std::vector<bool>(m.size(), false));
    EXPECT_FALSE(shared.Owns(0));
}

// Proof by Message-ID: the tree whose headers carry a message's own id is
// its tree, against a look-alike with an id of its own, not against one
// without an id; copies of one message share the tree with their headers
// only when the block index counts a reference from each.
TEST(RebuildPasses, AMessagesOwnMessageIdProvesItsTree) {
    const uint64_t kHeaders = 0x7E1F;
    std::vector<SubTree> trees = {Tree(0x12, L"Eve", true, {kHeaders}), Tree(0x22, L"Eve", true, {kHeaders})};
    const std::map<uint64_t, std::wstring> idOfTree = {{0x12, L"<one@x>"}, {0x22, L"<two@x>"}};
    std::map<uint64_t, uint16_t> refs;
    HeaderSource source;
    source.messageId = [&](size_t tree, uint64_t nid, bool) {
        return nid == kHeaders ? idOfTree.at(trees[tree].bid) : std::wstring();
    };
    source.referenceCount = [&](uint64_t bid) { return refs.count(bid) ? refs[bid] : uint16_t{2}; };
    source.stopped = [] { return false; };
    auto mail = [&](uint64_t bid, const std::wstring& id) {
        MessagePc m = Mail(bid, L"Eve", true, {kHeaders}, id);
        m.headersNid = kHeaders;
        return m;
    };
    {
        const std::vector<MessagePc> m = {mail(0x10, L"<one@x>"), mail(0x20, L"<two@x>")};
        const std::vector<bool> older(m.size(), false);
        TreeChoice c = ChooseTreesByLikeness(trees, m, {}, older);
        ASSERT_FALSE(c.Owns(0));
        ProveTreesByMessageId(trees, m, {}, older, source, c);
        EXPECT_TRUE(c.Owns(0));
        EXPECT_EQ(c.treeOf[0], 0);
        EXPECT_TRUE(c.Owns(1));
        EXPECT_EQ(c.treeOf[1], 1);
    }
    {
        // A look-alike without an id could be either tree's owner.
        const std::vector<MessagePc> m = {mail(0x10, L"<one@x>"), mail(0x30, L"")};
        const std::vector<bool> older(m.size(), false);
        TreeChoice c = ChooseTreesByLikeness(trees, m, {}, older);
        ProveTreesByMessageId(trees, m, {}, older, source, c);
        EXPECT_FALSE(c.Owns(0));
    }
    {
        // Two copies of one message: the tree with their headers is theirs
        // when three references are counted (one per copy, one more).
        const std::vector<MessagePc> m = {mail(0x10, L"<one@x>"), mail(0x14, L"<one@x>")};
        const std::vector<bool> older(m.size(), false);
        TreeChoice c = ChooseTreesByLikeness(trees, m, {}, older);
        ProveTreesByMessageId(trees, m, {}, older, source, c);
        EXPECT_FALSE(c.Owns(0));  // a reference count of 2 is one node's
        refs[0x12] = 3;
        TreeChoice counted = ChooseTreesByLikeness(trees, m, {}, older);
        ProveTreesByMessageId(trees, m, {}, older, source, counted);
        EXPECT_EQ(counted.treeOf[0], 0);
        EXPECT_EQ(counted.treeOf[1], 0);
        EXPECT_EQ(counted.takers[0], 1);
    }
}

// Folders: a hierarchy row with the context's name and counts gives its node
// id, a sibling that is a row already its parent; a context no row names is
// a version of the folder of its name and class; a folder whose context is
// gone comes from its parent's hierarchy row.
TEST(RebuildPasses, FolderContextsAreToldByTheirParentsHierarchyRows) {
    Table hierarchy;
    hierarchy.bid = 0x400;
    hierarchy.hierarchy = true;
    TableRow inbox;
    inbox.nid = 0x8082;
    inbox.text = L"Inbox";
    inbox.count = 4;
    TableRow sent = inbox;
    sent.nid = 0x80A2;
    sent.text = L"Sent";
    sent.count = 1;
    sent.containerClass = L"IPF.Note";
    TableRow drafts = inbox;
    drafts.nid = 0x80C2;
    drafts.text = L"Drafts";
    hierarchy.rows = {inbox, sent, drafts};
    scan::FolderTable table;
    table.Append(L"Drafts", L"IPF.Note", 0x80C2, 0x8022, 4);
    std::vector<FolderPc> folders = {Folder(0x100, 0, L"Inbox", 4), Folder(0x60, 0, L"Inbox", 2),
                                     Folder(0x70, 0, L"Archive", 9)};
    MadeUpIds ids;
    IdentifyFolders(folders, {hierarchy}, table, ids);
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0].nid, 0x8082u);
    EXPECT_EQ(folders[0].parent, 0x8022u);  // the parent of the Drafts row, a sibling
    EXPECT_EQ(folders[1].nid, 0x8082u);     // an older context: the same folder
    EXPECT_EQ(folders[2].nid & 0x1F, 0x02u);
    EXPECT_NE(folders[2].nid, 0x8082u);
    EXPECT_EQ(folders[3].nid, 0x80A2u);  // Sent: its hierarchy row alone
    EXPECT_EQ(folders[3].name, L"Sent");
    EXPECT_EQ(LatestFolders(folders).at(0x8082), 0u);
}

}  // namespace
