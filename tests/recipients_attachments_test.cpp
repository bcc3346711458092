// Named properties, recipients, subnode dumps and attachments on stores and
// bytes built in the test.
#include <gtest/gtest.h>

#include "store/attachments.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/pst_store.h"
#include "store/recipients.h"
#include "platform/text.h"
#include "render/item_render.h"
#include "tests/message_store_builder.h"

using namespace testing_support;

namespace {

// The low five bits of a node id are its type, here 4 for a message. Adding 0x20 gives the next id
// of the same type, which is how the tests below place further messages.
constexpr uint64_t kMessageNid = 0x200024;

// Builds the 16 bytes of a property set GUID, in which only the first field varies.
// Guid(0x00062002) is the set that kAppointmentSet spells out as text.
std::vector<uint8_t> Guid(uint32_t data1) {
    std::vector<uint8_t> g = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    Put32(g, 0, data1);
    return g;
}

// Packs one 8-byte entry of the name map: the LID or string offset, then the GUID index shifted
// left with the string flag in bit 0, then the property index. GUID index 3 gives 6 for a numeric
// name and 7 for a string name. The property's id is 0x8000 plus propIdx, so index 6 stands for
// 0x8006.
std::vector<uint8_t> NameIdEntry(uint32_t lid, uint16_t guidIndex, bool stringNamed, uint16_t propIdx) {
    std::vector<uint8_t> e;
    Put32(e, 0, lid);
    Put16(e, 4, static_cast<uint16_t>(guidIndex << 1) | (stringNamed ? 1 : 0));
    Put16(e, 6, propIdx);
    return e;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The map gives its sets as text in this form, with braces and lower-case hex, and the tests
// compare the strings exactly.
const wchar_t* const kAppointmentSet = L"{00062002-0000-0000-c000-000000000046}";
const wchar_t* const kAddressSet = L"{00062004-0000-0000-c000-000000000046}";

}  // namespace

// The parameter tells where the entry stream lies: false for the property context's heap, true for
// a subnode.
class NamedProps : public testing::TestWithParam<bool> {};

TEST_P(NamedProps, MapIsLoadedFromNode0x61) {
    const bool entriesInSubnode = GetParam();
    const auto guids = Concat({Guid(0x00062002), Guid(0x00062004), {1, 2, 3}});  // a cut third GUID is ignored
    // GUID indexes 1 and 2 are the built-in sets and 3 is the first GUID of the stream, so 4 is
    // the second and 9 would be a seventh that isn't there. The property index counts up over the
    // skipped entries too, which leaves gaps in the ids of those that are kept.
    const auto entries = Concat({
        NameIdEntry(0x820D, 3, false, 0),  // kept
        NameIdEntry(0x8206, 2, false, 1),  // PS_PUBLIC_STRINGS: not in the map
        NameIdEntry(0x0010, 3, false, 2),  // LID too small
        NameIdEntry(0x8080, 4, false, 3),  // second GUID
        NameIdEntry(0x820E, 3, true, 4),   // string-named: its string offset is no LID
        NameIdEntry(0x8300, 9, false, 5),  // no such GUID
        NameIdEntry(0x820D, 4, false, 6),  // same LID, other set: behind the first
        NameIdEntry(0x8400, 1, false, 7),  // PS_MAPI
        {0x01, 0x02, 0x03, 0x04, 0x05},    // a cut entry
    });
    MessageStoreBuilder b;
    PcBuilder pc;
    // Property 0x0002 of the name map node holds the GUID stream and 0x0003 the entry stream, both
    // as binary values.
    pc.Heap(0x0002, 0x0102, guids);
    std::vector<TestSubnode> subs;
    if (entriesInSubnode) {
        // The value field holds a subnode id here instead of a heap id. The two are told apart by
        // the low five bits, which are zero for a heap id and 0x1F in 0x803F.
        pc.RawValue(0x0003, 0x0102, 0x803F);
        subs.push_back({0x803F, entries, {}});
    } else {
        pc.Heap(0x0003, 0x0102, entries);
    }
    b.AddPcNode(0x61, 0, pc.Build(), subs);
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);

    store::LoadNamedPropertyMap(s.st);
    // This is a reference, so the check after the second load sees the entries which that load
    // adds.
    const auto& map = s.st.namedProps();
    // The three lists run in parallel: one position in all of them describes one kept entry.
    // Property indexes 0, 3 and 6 survive and give 0x8000, 0x8003 and 0x8006.
    EXPECT_EQ(map.lid, (std::vector<uint32_t>{0x820D, 0x8080, 0x820D}));
    EXPECT_EQ(map.propId, (std::vector<uint32_t>{0x8000, 0x8003, 0x8006}));
    EXPECT_EQ(map.guid, (std::vector<std::wstring>{kAppointmentSet, kAddressSet, kAddressSet}));
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);

    // Loading again appends twins that lookups never reach.
    store::LoadNamedPropertyMap(s.st);
    EXPECT_EQ(map.lid.size(), 6u);

    // A lookup by LID alone gives the LID back when the map has no entry for it, so a result equal
    // to the input means not found. 0x820D is in both sets and the first entry wins, which gives
    // 0x8000 and not 0x8006.
    struct IdCase {
        uint32_t lid, want;
    } ids[] = {{0x820D, 0x8000}, {0x8080, 0x8003}, {0x820E, 0x820E}, {0x8206, 0x8206}, {0x0010, 0x0010}, {0x8300, 0x8300}};
    for (const auto& c : ids) EXPECT_EQ(store::FindNamedPropertyId(s.st, c.lid), c.want) << c.lid;

    uint16_t lid = 0;
    std::wstring guid;
    // The way back starts from the property id, which tells the two sets apart where the LID
    // can't.
    EXPECT_TRUE(store::FindNamedPropertyName(s.st, 0x8006, lid, guid));
    EXPECT_EQ(lid, 0x820D);
    EXPECT_EQ(guid, kAddressSet);
    // Entry 1 was skipped, so its id has no name. The failed lookup still writes both outputs: lid
    // becomes the id that was asked for, and the GUID left from the call before is cleared.
    EXPECT_FALSE(store::FindNamedPropertyName(s.st, 0x8001, lid, guid));
    EXPECT_EQ(lid, 0x8001);
    EXPECT_EQ(guid, L"");
}

INSTANTIATE_TEST_SUITE_P(EntriesInHeapOrSubnode, NamedProps, testing::Bool());

// A string-named entry holds the offset of its name in the string stream
// (or its hash) where a numeric one holds its LID. One whose offset equals
// a LID the renderings want, in the very set they want it from, must not
// pass for that property: the lookup by set and LID finds nothing (or the
// numeric entry), and the appointment shows no location from it.
TEST(NamedPropsStringNames, AStringOffsetEqualToAWantedLidIsNoMatch) {
    for (const bool numericToo : {false, true}) {
        SCOPED_TRACE(numericToo ? "with the numeric entry" : "string-named only");
        const auto guids = Guid(0x00062002);
        // The string-named entry comes first and gets id 0x8001. A search that ignored the string
        // flag would stop at it and not reach the numeric entry, which gets 0x8002.
        std::vector<std::vector<uint8_t>> parts = {NameIdEntry(0x8208, 3, true, 1)};
        if (numericToo) parts.push_back(NameIdEntry(0x8208, 3, false, 2));
        MessageStoreBuilder b;
        PcBuilder pc;
        pc.Heap(0x0002, 0x0102, guids);
        pc.Heap(0x0003, 0x0102, Concat(parts));
        b.AddPcNode(0x61, 0, pc.Build());
        OpenedStore s(b);
        ASSERT_TRUE(s.ok);
        store::LoadNamedPropertyMap(s.st);

        uint16_t id = 0;
        // The lookup by set reports a miss through its result, so id is checked only when the
        // entry was found.
        EXPECT_EQ(store::FindNamedPropertyIdInSet(s.st, kAppointmentSet, 0x8208, id), numericToo);
        if (numericToo) EXPECT_EQ(id, 0x8002);
        // Without the numeric entry the lookup by LID falls back to 0x8208 itself.
        EXPECT_EQ(store::FindNamedPropertyId(s.st, 0x8208), numericToo ? 0x8002u : 0x8208u);
        uint16_t lid = 0;
        std::wstring guid;
        EXPECT_FALSE(store::FindNamedPropertyName(s.st, 0x8001, lid, guid));

        // The item holds a value under the string-named entry's id only,
        // or under the numeric one's too.
        store::PropertyList props;
        // Both values are in the item in both rounds and only the name map differs. In the first
        // round "Room 7" therefore sits under an id that has no name.
        for (const auto& [id, text] : {std::pair<uint16_t, std::wstring>{0x8001, L"named by a string"},
                                       std::pair<uint16_t, std::wstring>{0x8002, L"Room 7"}}) {
            const std::string bytes = platform::WideToUtf16Le(text);
            props.AppendValue(id, store::kPtypString, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()));
        }
        render::RenderContext ctx{s.st, render::TextForm::Display};
        // The location is LID 0x8208. With the numeric entry this leads to 0x8002 and its text.
        // Without it there is nothing to show, as the item has no property 0x8208 either.
        EXPECT_EQ(platform::WideToUtf8(render::RenderAppointment(ctx, props)),
                  numericToo ? "Location : Room 7\r\n" : "");
    }
}

TEST(NamedPropsMissing, StoreWithoutNode0x61GivesAnEmptyMap) {
    MessageStoreBuilder b;
    b.AddPcNode(0x8082, 0x8022, PcBuilder().String(0x3001, L"Inbox").Build());
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    // A store without the node is no error: the load leaves the map empty, and lookups by LID
    // still answer with the LID.
    store::LoadNamedPropertyMap(s.st);
    EXPECT_TRUE(s.st.namedProps().lid.empty());
    EXPECT_EQ(store::FindNamedPropertyId(s.st, 0x820D), 0x820Du);
}

namespace {

// A recipient as the raw table bytes hold it: the name after a 0x01 0x10
// marker, then address type and address as 8-bit strings.
std::string Recipient(const std::string& name, const std::string& type, const std::string& address) {
    // The marker is built with its length and the NULs are added as strings of their own, because
    // appending a literal stops at its first NUL. For "Bob", "EX" and "a" the bytes are 01 10,
    // Bob, 00, EX, 00, a, 00.
    return std::string("\x01\x10", 2) + name + std::string(1, '\0') + type + std::string(1, '\0') + address +
           std::string(1, '\0');
}

std::wstring Find(const std::string& bytes) {
    return store::FindRecipientsInBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Takes the length because these literals hold NULs, at which the plain string constructor would
// stop. The count has to be kept in step with the literal when a case is changed: "\0SMTP\0" is 6
// bytes.
std::string Z(const char* s, size_t n) { return std::string(s, n); }

}  // namespace

TEST(ReadRecipients, PatternSearchOverRawBytes) {
    // Puts bytes before the first recipient, since a marker at offset 0 isn't looked at and the
    // name would be lost. It holds NULs but no marker, so it can't name anybody itself.
    const std::string pad = Z("\x07\x00\x09\x00", 4);
    // The search looks for SMTP or EX between two NULs, takes the address after it up to the next
    // NUL or the end, and goes back to the closest marker for the name. People are listed in byte
    // order as name<address>, joined by semicolons. A repeated address keeps the name it was first
    // seen with.
    struct Case {
        const char* what;
        std::string bytes;
        // An empty text means that nobody was found, while "<>" is a recipient whose name and
        // address are both empty.
        std::wstring want;
    } cases[] = {
        {"two SMTP recipients",
         pad + Recipient("Ann", "SMTP", "ann@x.com") + pad + Recipient("Bob", "SMTP", "bob@x.com"),
         L"Ann<ann@x.com>;Bob<bob@x.com>"},
        {"the same address once", pad + Recipient("Ann", "SMTP", "ann@x.com") + Recipient("Ann B", "SMTP", "ann@x.com"),
         L"Ann<ann@x.com>"},
        {"exchange and SMTP", pad + Recipient("Cy", "EX", "/o=org/cn=cy") + Recipient("Di", "SMTP", "di@x.com"),
         L"Cy</o=org/cn=cy>;Di<di@x.com>"},
        {"exchange without a name marker", pad + Z("Dee\0EX\0/o=org/cn=dee\0", 21), L"</o=org/cn=dee>"},
        {"a marker at the very start is not looked at", Z("\x01\x10Name\0EX\0addr\0", 15), L"<addr>"},
        {"the nearest marker names it", Recipient("Old", "X", "") + pad + Recipient("New", "EX", "a"), L"New<a>"},
        {"names in the code page", pad + Recipient("Jos\xe9", "SMTP", "jose@x.com"), L"Jos\xe9<jose@x.com>"},
        {"UTF-16 address types only", Z("\x01\x10N\0\0\0S\0M\0T\0P\0\0\0a\0@\0b\0\0\0", 24), L""},
        {"a pattern cut by the end", pad + Z("\0SMTP", 5), L""},
        {"an address running to the end", pad + Z("\0EX\0/o=x", 8), L"</o=x>"},
        {"an empty address still counts", pad + Z("\0SMTP\0", 6), L"<>"},
        {"nothing", "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Find(c.bytes), c.want);
    }
}

TEST(ReadRecipients, ReadsSubnode0x692OfTheMessage) {
    // The four leading bytes keep the first marker away from offset 0, so that Ann keeps her name.
    const std::string table = std::string(4, '\x05') + Recipient("Ann", "SMTP", "ann@x.com") + Recipient("Bob", "EX", "/o=x/cn=bob");
    MessageStoreBuilder b;
    b.AddPcNode(kMessageNid, 0x8082, PcBuilder().String(0x0037, L"with").Build(),
                {{0x692, AsciiBytes(table), {}}});
    b.AddPcNode(kMessageNid + 0x20, 0x8082, PcBuilder().String(0x0037, L"without").Build());
    // The last field marks a subnode that is listed but whose data can't be read. It has to give
    // the same empty result as a message without the subnode.
    b.AddPcNode(kMessageNid + 0x40, 0x8082, PcBuilder().String(0x0037, L"missing block").Build(),
                {{0x692, {}, {}, true}});
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    struct Case {
        uint64_t nid;
        std::wstring want;
    } cases[] = {{kMessageNid, L"Ann<ann@x.com>;Bob</o=x/cn=bob>"}, {kMessageNid + 0x20, L""}, {kMessageNid + 0x40, L""}};
    for (const auto& c : cases) {
        uint64_t data = 0, sub = 0;
        // Looks up the message's data and subnode ids, which ReadMessage needs together.
        s.st.FindNode(c.nid, data, sub);
        store::MessageRecord m = store::ReadMessage(s.st, data, sub);
        EXPECT_EQ(store::ReadRecipients(s.st, m.subnodes), c.want) << c.nid;
        // The recipient table is itself an attachment candidate here, because candidates are
        // picked by subnode id before anything is read. The attachment tests show it dropped
        // later.
        EXPECT_TRUE(store::AttachmentCandidates(m.subnodes).size() == m.subnodes.size());
    }
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
}

TEST(DumpSubnodes, CopiesEachSubnodeAndStopsAfterAnEmptyOne) {
    MessageStoreBuilder b;
    // The third subnode has no readable data. It still gets a path, to an empty file, and then the
    // dump ends, so four subnodes give three paths and the fourth is not reached.
    b.AddPcNode(kMessageNid, 0x8082, PcBuilder().String(0x0037, L"m").Build(),
                {{0x8025, AsciiBytes("first"), {}},
                 {0x8045, AsciiBytes("second"), {}},
                 {0x8065, {}, {}, true},
                 {0x8085, AsciiBytes("never read"), {}}});
    b.AddPcNode(kMessageNid + 0x20, 0x8082, PcBuilder().String(0x0037, L"n").Build(),
                {{0x8025, AsciiBytes("one"), {}}, {0x8045, AsciiBytes("two"), {}}});
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);

    struct Case {
        uint64_t nid;
        std::vector<std::string> contents;
    } cases[] = {{kMessageNid, {"first", "second", ""}}, {kMessageNid + 0x20, {"one", "two"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nid);
        uint64_t data = 0, sub = 0;
        s.st.FindNode(c.nid, data, sub);
        store::SubnodeList subs;
        s.st.ReadSubnodeList(sub, subs);
        std::vector<std::filesystem::path> paths;
        store::DumpSubnodes(s.st, subs, paths);
        // Ends the test on a wrong count, before the loop indexes contents by the number of paths.
        ASSERT_EQ(paths.size(), c.contents.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(paths[i].parent_path(), s.dir.path() / "work");
            const auto bytes = ReadFileBytes(paths[i]);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.contents[i]);
        }
    }
    // The dump hands back plain paths that own nothing, so the files stay in the work folder until
    // it is cleared.
    s.st.ClearWorkFolder();
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
}

namespace {

// What one attachment should read as. For an embedded message data is left empty and not compared,
// since its content is checked through the embedded properties.
struct AttachmentWant {
    uint64_t subnode;
    std::wstring name;
    bool hasData;
    std::string data;
    bool embedded;
};

// A message with one attachment of every kind the store reader tells apart.
MessageStoreBuilder MessageWithAttachments() {
    MessageStoreBuilder b;
    // The body lies three levels below the outer message: attachment 0x8085 holds message 0x80AF,
    // which holds body 0x80FF. Reading it works only if every level is looked up in its own
    // subnode list.
    const auto innerBody = Utf16Bytes(L"Inner body, held in a subnode of the embedded message");
    const auto inner = PcBuilder()
                           .String(0x001A, L"IPM.Note")
                           .String(0x0037, L"Inner subject")
                           .RawValue(0x1000, 0x001F, 0x80FF)
                           .Build();
    std::vector<uint8_t> objectValue;  // PtypObject in the heap: subnode id and size
    // These are 8 bytes, as many as the data of eight.bin. The property type 0x000D is what makes
    // them a reference to a subnode, while type 0x0102 makes them plain data.
    Put32(objectValue, 0, 0x80AF);
    Put32(objectValue, 4, static_cast<uint32_t>(inner.size()));

    // 0x671 is the attachment table, which is no candidate. 0x692 and 0x80A5 are candidates that
    // give no attachment, one because it isn't a property context, the other because it has no
    // name. 0x80C5 refers to subnode 0x80EF, which doesn't exist: it stays an attachment by its
    // name, but without data.
    b.AddPcNode(kMessageNid, 0x8082, PcBuilder().String(0x0037, L"Outer").Fixed(0x0E07, 0x0003, 0x10).Build(),
                {
                    {0x671, HeapBlock(0x7C, {{0xB5, 4, 8, 0, 0, 0, 0, 0}, {1, 2, 3}}), {}},
                    {0x692, AsciiBytes("not a property context"), {}},
                    {0x8025,
                     PcBuilder()
                         .String(0x3001, L"report.pdf")
                         .String(0x370E, L"application/pdf")
                         .String(0x3712, L"cid-1")
                         .RawValue(0x3701, 0x0102, 0x804F)
                         .Build(),
                     {{0x804F, AsciiBytes("%PDF-1.4 data"), {}}}},
                    {0x8045,
                     PcBuilder()
                         .RawValue(0x3707, 0x001F, 0x806F)  // long file name in the attachment's own subnode
                         .String(0x3704, L"SHORT.TXT")
                         .Heap(0x3701, 0x0102, AsciiBytes("ABCD"))  // 4 bytes of data, not a subnode id
                         .Build(),
                     {{0x806F, Utf16Bytes(L"long name.txt"), {}}}},
                    {0x8065,
                     PcBuilder().String(0x3704, L"eight.bin").Heap(0x3701, 0x0102, AsciiBytes("12345678")).Build(),
                     {}},
                    {0x8085,
                     PcBuilder().String(0x3001, L"Forwarded").Heap(0x3701, 0x000D, objectValue).Build(),
                     {{0x80AF, inner, {{0x80FF, innerBody, {}}}}}},
                    {0x80A5, PcBuilder().Fixed(0x0E20, 0x0003, 5).Build(), {}},  // no name: no attachment
                    {0x80C5, PcBuilder().String(0x3001, L"lost").RawValue(0x3701, 0x0102, 0x80EF).Build(), {}},
                });
    return b;
}

}  // namespace

TEST(Attachments, StoreRulesForNamesDataAndEmbeddedMessages) {
    auto b = MessageWithAttachments();
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    uint64_t data = 0, sub = 0;
    s.st.FindNode(kMessageNid, data, sub);
    store::MessageRecord m = store::ReadMessage(s.st, data, sub);
    // Seven of the eight subnodes are candidates, as the choice drops only 0x671 and looks at no
    // content. Reading them then leaves the five listed below.
    EXPECT_EQ(store::AttachmentCandidates(m.subnodes),
              (std::vector<uint64_t>{0x692, 0x8025, 0x8045, 0x8065, 0x8085, 0x80A5, 0x80C5}));

    const AttachmentWant want[] = {
        {0x8025, L"report.pdf", true, "%PDF-1.4 data", false},
        {0x8045, L"long name.txt", true, "ABCD", false},
        {0x8065, L"eight.bin", true, "12345678", false},
        {0x8085, L"Forwarded", true, "", true},
        {0x80C5, L"lost", false, "", false},
    };
    {
        // The records live in this block only, so that their files are gone before the last check
        // of the test.
        const auto atts = store::ReadAttachments(s.st, m.subnodes);
        ASSERT_EQ(atts.size(), std::size(want));
        for (size_t i = 0; i < atts.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& a = atts[i];
            EXPECT_EQ(a.subnodeId, want[i].subnode);
            EXPECT_EQ(a.name, want[i].name);
            EXPECT_EQ(a.hasData, want[i].hasData);
            EXPECT_EQ(a.embedded, want[i].embedded);
            // DataBytes is compared for the plain kinds, whether their data came from a subnode or
            // the heap. The lost one has to give no bytes and a size of 0.
            if (!want[i].embedded) {
                const auto bytes = a.DataBytes();
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want[i].data);
                EXPECT_EQ(a.dataSize, want[i].data.size());
            }
        }
        EXPECT_EQ(atts[0].mimeType, L"application/pdf");
        EXPECT_EQ(atts[0].contentId, L"cid-1");
        EXPECT_FALSE(atts[0].dataFile.empty());
        EXPECT_TRUE(atts[1].dataFile.empty());  // heap-held data stays in memory

        // The embedded message is read with its own subnodes.
        const auto& e = atts[3];
        EXPECT_FALSE(e.dataFile.empty());
        EXPECT_EQ(e.embeddedProps.GetString(0x0037), L"Inner subject");
        // The property itself holds just the id 0x80FF, so getting the text shows that it was
        // resolved through the embedded message's subnodes.
        EXPECT_EQ(e.embeddedProps.GetString(0x1000), L"Inner body, held in a subnode of the embedded message");
        EXPECT_EQ(e.embeddedSubnodes.size(), 1u);
        // Proves that there are files while the records live; without this the count of 0 below
        // could hold for a store that wrote none.
        EXPECT_GT(s.FilesInWorkFolder(), 0u);
    }
    // The records took their files with them.
    EXPECT_EQ(s.FilesInWorkFolder(), 0u);
}

TEST(Attachments, NamePrecedenceWithoutReadingData) {
    // The order of choice is 0x3001, 0x3707, 0x3704. The first case adds the three in the opposite
    // order, so taking the first one added would give "f.txt". A display name of one UTF-16 NUL
    // counts as empty and lets the next name through.
    struct Case {
        const char* what;
        PcBuilder pc;
        bool isAttachment;
        std::wstring name;
    } cases[] = {
        {"display name first", PcBuilder().String(0x3704, L"f.txt").String(0x3707, L"long.txt").String(0x3001, L"Shown"),
         true, L"Shown"},
        {"then the long file name", PcBuilder().String(0x3704, L"f.txt").String(0x3707, L"long.txt"), true, L"long.txt"},
        {"then the file name", PcBuilder().String(0x3704, L"f.txt"), true, L"f.txt"},
        {"an empty display name falls through", PcBuilder().Heap(0x3001, 0x001F, {0, 0}).String(0x3704, L"f.txt"), true,
         L"f.txt"},
        {"8-bit names", PcBuilder().String8(0x3707, "caf\xe9.doc"), true, L"caf\xe9.doc"},
        {"no name at all", PcBuilder().Fixed(0x0E20, 0x0003, 1), false, L""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageStoreBuilder b;
        b.AddPcNode(kMessageNid, 0x8082, PcBuilder().String(0x0037, L"m").Build(), {{0x8025, c.pc.Build(), {}}});
        OpenedStore s(b);
        ASSERT_TRUE(s.ok);
        uint64_t data = 0, sub = 0;
        s.st.FindNode(kMessageNid, data, sub);
        store::SubnodeList subs;
        s.st.ReadSubnodeList(sub, subs);
        store::AttachmentRecord a;
        // The last argument leaves the data unread, so the name alone decides the result. Without
        // a name the call gives false and the name stays empty.
        EXPECT_EQ(store::ReadAttachment(s.st, 0x8025, subs, a, false), c.isAttachment);
        EXPECT_EQ(a.name, c.name);
        EXPECT_FALSE(a.hasData);
    }
}

TEST(Attachments, TakenDataFileOutlivesTheRecord) {
    auto b = MessageWithAttachments();
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    uint64_t data = 0, sub = 0;
    s.st.FindNode(kMessageNid, data, sub);
    store::SubnodeList subs;
    s.st.ReadSubnodeList(sub, subs);
    std::filesystem::path kept;
    {
        // The record ends with this block, and with it goes any file that it still owns.
        store::AttachmentRecord a;
        ASSERT_TRUE(store::ReadAttachment(s.st, 0x8025, subs, a));
        // Takes the file over from the record, whose end then no longer removes it. From here on
        // the caller has to see to it.
        kept = a.TakeDataFile();
    }
    ASSERT_FALSE(kept.empty());
    const auto bytes = ReadFileBytes(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "%PDF-1.4 data");
    // The taken file still lies in the store's work folder, so clearing that folder removes it
    // too. A caller that wants to keep it has to move or copy it first.
    s.st.ClearWorkFolder();
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Attachments, MessageWithoutSubnodesHasNoCandidates) {
    store::SubnodeList none;
    EXPECT_TRUE(store::AttachmentCandidates(none).empty());
    ScratchDir dir;
    // This store has a work folder but no file opened in it, so the calls below must get by
    // without reading anything.
    store::PstStore st(dir.path() / "work");
    EXPECT_TRUE(store::ReadAttachments(st, none).empty());
    EXPECT_EQ(store::ReadRecipients(st, none), L"");
}
