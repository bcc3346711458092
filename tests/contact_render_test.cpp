// The text rendering of contacts and distribution lists: the label table
// row by row in both forms, empty and missing values, the e-mail display
// name fallbacks, dates, the named-property map, list members from one-off
// lists and from subnodes; then real contacts against pffexport's export.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "render/contact_render.h"
#include "store/named_props.h"
#include "tests/message_store_builder.h"
#include "tests/render_text_support.h"

using namespace testing_support;
using render::RenderContext;
using render::TextForm;

namespace {

// The label table as users have always seen it: label and property.
struct Row {
    const wchar_t* label;
    // Sixteen-bit property id, widened because Hex() takes 32 bits. An id may stand in two rows:
    // 0x3A08 is shown both as BUSINESS and as OFFICE TELEPHONE NUMBER.
    uint32_t id;
    uint32_t fallback;
};

// The named rows: label, LID in the contact property set ([MS-OXPROPS]),
// and the ids read as they stand when the store has no readable map (the
// second for the three display-name rows, when the first is empty).
struct NamedRow {
    const wchar_t* label;
    // The key under which the store's map is asked for this field; the map answers with the id the
    // property has in that one store.
    uint32_t lid;
    // Equal to the LID except in four rows: YOMI COMPANY NAME (LID 0x802E, read at 0x8002) and the
    // three e-mail display names (LIDs 0x8080, 0x8090 and 0x80A0, read first at 0x80A9, 0x80AA and
    // 0x80AB).
    uint32_t raw;
    // Zero where there is no second place to look. In the three display-name rows it is the row's
    // own LID, so EMAIL1 tries 0x80A9 and then 0x8080.
    uint32_t rawSecond;
};

// The order of the rows is part of what is tested: the expected lines are built by walking this
// table, then kFixedRows, then kDateRows. Moving a row here means the renderer has to print it in
// the new place too.
const NamedRow kNamedRows[] = {
    {L"YOMI COMPANY NAME", 0x802E, 0x8002, 0},
    {L"FILE UNDER", 0x8005, 0x8005, 0},
    {L"DEPARTMENT", 0x8010, 0x8010, 0},
    {L"HOME ADDRESS", 0x801A, 0x801A, 0},
    {L"WORK ADDRESS", 0x801B, 0x801B, 0},
    {L"OTHER ADDRESS", 0x801C, 0x801C, 0},
    {L"POSTAL ADDRESS ID", 0x8022, 0x8022, 0},
    {L"HTML WEBPAGE", 0x802B, 0x802B, 0},
    {L"YOMI FIRST NAME", 0x802C, 0x802C, 0},
    {L"YOMI LAST NAME", 0x802D, 0x802D, 0},
    {L"WORK ADDRESS STREET", 0x8045, 0x8045, 0},
    {L"WORK ADDRESS CITY", 0x8046, 0x8046, 0},
    {L"WORK ADDRESS STATE", 0x8047, 0x8047, 0},
    {L"WORK ADDRESS POSTAL CODE", 0x8048, 0x8048, 0},
    {L"WORK ADDRESS COUNTRY", 0x8049, 0x8049, 0},
    {L"WORK ADDRESS POST OFFICE BOX", 0x804A, 0x804A, 0},
    {L"CONTACT USER FIELD1", 0x804F, 0x804F, 0},
    {L"CONTACT USER FIELD2", 0x8050, 0x8050, 0},
    {L"CONTACT USER FIELD3", 0x8051, 0x8051, 0},
    {L"CONTACT USER FIELD4", 0x8052, 0x8052, 0},
    {L"DISTRIBUTION LIST", 0x8053, 0x8053, 0},
    {L"INSTANT MESSAGING ADDRESS", 0x8062, 0x8062, 0},
    {L"EMAIL1 DISPLAY NAME", 0x8080, 0x80A9, 0x8080},
    {L"EMAIL1 ADDRESS TYPE", 0x8082, 0x8082, 0},
    {L"EMAIL1 EMAIL ADDRESS", 0x8083, 0x8083, 0},
    {L"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, 0x8084, 0},
    {L"EMAIL1 EMAIL TYPE", 0x8087, 0x8087, 0},
    {L"EMAIL2 DISPLAY NAME", 0x8090, 0x80AA, 0x8090},
    {L"EMAIL2 ADDRESS TYPE", 0x8092, 0x8092, 0},
    {L"EMAIL2 EMAIL ADDRESS", 0x8093, 0x8093, 0},
    {L"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, 0x8094, 0},
    {L"EMAIL3 DISPLAY NAME", 0x80A0, 0x80AB, 0x80A0},
    {L"EMAIL3 ADDRESS TYPE", 0x80A2, 0x80A2, 0},
    {L"EMAIL3 EMAIL ADDRESS", 0x80A3, 0x80A3, 0},
    {L"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, 0x80A4, 0},
    {L"FAX1 ADDRESS TYPE", 0x80B2, 0x80B2, 0},
    {L"FAX1 EMAIL ADDRESS", 0x80B3, 0x80B3, 0},
    {L"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, 0x80B4, 0},
    {L"FAX2 ADDRESS TYPE FAX2", 0x80C2, 0x80C2, 0},
    {L"FAX2 EMAIL ADDRESS FAX2", 0x80C3, 0x80C3, 0},
    {L"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, 0x80C4, 0},
    {L"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, 0x80D2, 0},
    {L"FAX3 EMAIL ADDRESS FAX3", 0x80D3, 0x80D3, 0},
    {L"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, 0x80D4, 0},
    {L"FREE BUSY LOCATION", 0x80D8, 0x80D8, 0},
    {L"HOME ADDRESS COUNTRY CODE", 0x80DA, 0x80DA, 0},
    {L"WORK ADDRESS COUNTRY CODE", 0x80DB, 0x80DB, 0},
    {L"OTHER ADDRESS COUNTRY CODE", 0x80DC, 0x80DC, 0},
    {L"ADDRESS COUNTRY CODE", 0x80DD, 0x80DD, 0},
};
// Rows with fixed ids, which need no map. Labels are compared character by character, so the
// double space in "BUSINESS ADDRESS  STATE OR PROVINCE" has to stay.
const Row kFixedRows[] = {
    {L"ACCOUNT", 0x3A00, 0},
    {L"CALLBACK TELEPHONE NUMBER", 0x3A02, 0},
    {L"GENERATION", 0x3A05, 0},
    {L"GIVEN NAME", 0x3A06, 0},
    {L"GOVERNMENT ID NUMBER", 0x3A07, 0},
    {L"BUSINESS TELEPHONE NUMBER", 0x3A08, 0},
    {L"OFFICE TELEPHONE NUMBER", 0x3A08, 0},
    {L"HOME TELEPHONE NUMBER", 0x3A09, 0},
    {L"INITIALS", 0x3A0A, 0},
    {L"KEYWORD", 0x3A0B, 0},
    {L"LANGUAGE", 0x3A0C, 0},
    {L"LOCATION", 0x3A0D, 0},
    {L"MHS COMMON NAME", 0x3A0F, 0},
    {L"ORGANIZATIONAL ID NUMBER", 0x3A10, 0},
    {L"SURNAME", 0x3A11, 0},
    {L"ORIGINAL DISPLAY NAME", 0x3A13, 0},
    {L"POSTAL ADDRESS", 0x3A15, 0},
    {L"COMPANY NAME", 0x3A16, 0},
    {L"TITLE", 0x3A17, 0},
    {L"DEPARTMENT NAME", 0x3A18, 0},
    {L"OFFICE LOCATION", 0x3A19, 0},
    {L"PRIMARY TELEPHONE NUMBER", 0x3A1A, 0},
    {L"BUSINESS2 TELEPHONE NUMBER", 0x3A1B, 0},
    {L"OFFICE2 TELEPHONE NUMBER", 0x3A1B, 0},
    {L"MOBILE TELEPHONE NUMBER", 0x3A1C, 0},
    {L"CELLULAR TELEPHONE NUMBER", 0x3A1C, 0},
    {L"RADIO TELEPHONE NUMBER", 0x3A1D, 0},
    {L"CAR TELEPHONE NUMBER", 0x3A1E, 0},
    {L"OTHER TELEPHONE NUMBER", 0x3A1F, 0},
    {L"TRANSMITABLE DISPLAY NAME", 0x3A20, 0},
    {L"PAGER TELEPHONE NUMBER", 0x3A21, 0},
    {L"BEEPER TELEPHONE NUMBER", 0x3A21, 0},
    {L"PRIMARY FAX NUMBER", 0x3A23, 0},
    {L"BUSINESS FAX NUMBER", 0x3A24, 0},
    {L"HOME FAX NUMBER", 0x3A25, 0},
    {L"COUNTRY", 0x3A26, 0},
    {L"BUSINESS ADDRESS COUNTRY", 0x3A26, 0},
    {L"LOCALITY", 0x3A27, 0},
    {L"BUSINESS ADDRESS CITY", 0x3A27, 0},
    {L"STATE OR PROVINCE", 0x3A28, 0},
    {L"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28, 0},
    {L"STREET ADDRESS", 0x3A29, 0},
    {L"BUSINESS ADDRESS STREET", 0x3A29, 0},
    {L"POSTAL CODE", 0x3A2A, 0},
    {L"BUSINESS ADDRESS POSTAL CODE", 0x3A2A, 0},
    {L"POST OFFICE BOX", 0x3A2B, 0},
    {L"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B, 0},
    {L"TELEX NUMBER", 0x3A2C, 0},
    {L"ISDN NUMBER", 0x3A2D, 0},
    {L"ASSISTANT TELEPHONE NUMBER", 0x3A2E, 0},
    {L"HOME2 TELEPHONE NUMBER", 0x3A2F, 0},
    {L"ASSISTANT", 0x3A30, 0},
    {L"HOBBIES", 0x3A43, 0},
    {L"MIDDLE NAME", 0x3A44, 0},
    {L"DISPLAY NAME PREFIX", 0x3A45, 0},
    {L"PROFESSION", 0x3A46, 0},
    {L"PREFERRED BY NAME", 0x3A47, 0},
    {L"SPOUSE NAME", 0x3A48, 0},
    {L"COMPUTER NETWORK NAME", 0x3A49, 0},
    {L"CUSTOMER ID", 0x3A4A, 0},
    {L"TTYTDD PHONE NUMBER", 0x3A4B, 0},
    {L"FTP SITE", 0x3A4C, 0},
    {L"MANAGER NAME", 0x3A4E, 0},
    {L"NICKNAME", 0x3A4F, 0},
    {L"PERSONAL HOME PAGE", 0x3A50, 0},
    {L"BUSINESS HOME PAGE", 0x3A51, 0},
    {L"COMPANY MAIN PHONE NUMBER", 0x3A57, 0},
    {L"HOME ADDRESS CITY", 0x3A59, 0},
    {L"HOME ADDRESS COUNTRY", 0x3A5A, 0},
    {L"HOME ADDRESS POSTAL CODE", 0x3A5B, 0},
    {L"HOME ADDRESS STATE OR PROVINCE", 0x3A5C, 0},
    {L"HOME ADDRESS STREET", 0x3A5D, 0},
    {L"HOME ADDRESS POST OFFICE BOX", 0x3A5E, 0},
    {L"OTHER ADDRESS CITY", 0x3A5F, 0},
    {L"OTHER ADDRESS COUNTRY", 0x3A60, 0},
    {L"OTHER ADDRESS POSTAL CODE", 0x3A61, 0},
    {L"OTHER ADDRESS STATE OR PROVINCE", 0x3A62, 0},
    {L"OTHER ADDRESS STREET", 0x3A63, 0},
    {L"OTHER ADDRESS POST OFFICE BOX", 0x3A64, 0},
};
// Kept apart from kFixedRows because these hold times, not strings, and their text depends on the
// form and, for display, on the time zone.
const Row kDateRows[] = {
    {L"WEDDING_ANNIVERSARY", 0x3A41, 0},
    {L"BIRTHDAY", 0x3A42, 0},
};

// Gives uppercase digits without a prefix, so 0x3A08 becomes "3A08". The tests use it to give each
// property a value that names its own id, which makes a line filled from the wrong property easy
// to spot. Eight digits and the terminator fit well within the 16 characters.
std::wstring Hex(uint32_t v) {
    wchar_t b[16];
    std::swprintf(b, 16, L"%X", v);
    return b;
}

constexpr uint16_t kClass = 0x001A;
// 9 August 2021 17:00 UTC, a Monday.
constexpr uint64_t kMonday17Utc = 132730020000000000ull;
// 1 January 2000 00:00 UTC.
constexpr uint64_t kNewYear2000 = 125911584000000000ull;

// An empty store to render against, with no property map until Map() or SetNamedProps() is called.
// Tests that skip that step exercise the reading of the usual ids.
struct Fixture {
    // Has to stay above st: members are built in order of declaration, and st takes its path from
    // this folder. Destruction runs the other way, so the store goes before its folder.
    ScratchDir dir;
    store::PstStore st{dir.path() / "work"};
    RenderContext Context(TextForm form) { return RenderContext{st, form}; }
    // Adds one entry in the contact property set. The current map is copied, extended and set
    // again, so entries from earlier calls stay. The three vectors are parallel: one index across
    // lid, propId and guid makes one entry, so each must grow together with the others.
    void Map(uint32_t lid, uint32_t propId) {
        store::NamedPropertyMap map = st.namedProps();
        map.lid.push_back(lid);
        map.propId.push_back(propId);
        map.guid.push_back(L"{00062004-0000-0000-c000-000000000046}");
        st.SetNamedProps(std::move(map));
    }
};

}  // namespace

// Fills every row at once and compares the whole text line by line, so a missing, extra, misplaced
// or mislabelled row shows up. Each value names its source: "n8005" is the named property with LID
// 0x8005, "f3A06" the fixed property 0x3A06.
TEST(ContactRender, EveryRowInTableOrderThroughTheMapInBothForms) {
    // The display form converts dates to local time, so the zone is pinned to keep the expected
    // 17:00 from moving with the machine's setting.
    ScopedTimeZone tz("UTC0");
    Fixture f;
    PropsBuilder b;
    // Named properties live under ids the map gives them; a property under
    // the LID itself is a decoy that must not be read.
    uint32_t next = 0x9000;
    // Ids are handed out from 0x9000 in table order: LID 0x802E gets 0x9000, 0x8005 gets 0x9001.
    // The 49 rows end at 0x9030, well away from the LIDs and usual ids in the 0x80xx range, so a
    // mapped id cannot coincide with a decoy.
    std::map<uint32_t, uint32_t> mapped;
    for (const NamedRow& r : kNamedRows) mapped[r.lid] = next++;
    for (const auto& [lid, id] : mapped) {
        f.Map(lid, id);
        b.Text(static_cast<uint16_t>(id), L"n" + Hex(lid));
        b.Text(static_cast<uint16_t>(lid), L"decoy");
    }
    // Decoys also go under the usual ids that are no row's LID: 0x8002, 0x80A9, 0x80AA and 0x80AB.
    // The other usual ids equal a LID and got their decoy in the loop above; the count() check
    // keeps them from being added twice.
    for (const NamedRow& r : kNamedRows) {
        if (!mapped.count(r.raw)) b.Text(static_cast<uint16_t>(r.raw), L"decoy");
    }
    // An id with two labels is added twice here, but with the same text, so it does not matter
    // which copy is read: both 0x3A08 rows expect "f3A08".
    for (const Row& r : kFixedRows) b.Text(static_cast<uint16_t>(r.id), L"f" + Hex(r.id));
    b.Time(0x3A41, kMonday17Utc).Time(0x3A42, kNewYear2000);

    // The two forms differ in more than the item tags: display gives a local date with a 24-hour
    // clock followed by AM or PM, saving gives the bare FILETIME number.
    struct Case {
        TextForm form;
        std::wstring anniversary, birthday;
    } cases[] = {
        {TextForm::Display, L"Mon 08/09/2021 17:00 PM", L"Sat 01/01/2000 00:00 AM"},
        {TextForm::Saving, L"132730020000000000", L"125911584000000000"},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> expected;
        // Builds one expected line without its line end, since the rendered text is split before
        // comparing. For saving, FILE UNDER becomes "<ITEM>FILE UNDER : n8005</ITEM>".
        auto line = [&](const std::wstring& label, const std::wstring& value) {
            const std::wstring body = label + L" : " + value;
            expected.push_back(c.form == TextForm::Saving ? L"<ITEM>" + body + L"</ITEM>" : body);
        };
        for (const NamedRow& r : kNamedRows) line(r.label, L"n" + Hex(r.lid));
        for (const Row& r : kFixedRows) line(r.label, L"f" + Hex(r.id));
        line(kDateRows[0].label, c.anniversary);
        line(kDateRows[1].label, c.birthday);
        // 49 named, 79 fixed and 2 date rows. The expected lines come from the tables themselves,
        // so a row lost from a table would otherwise just shrink the expectation; this number has
        // to be changed along with the tables.
        ASSERT_EQ(expected.size(), 130u);

        RenderContext ctx = f.Context(c.form);
        // The last argument is the message's subnode block id; 0 means there are no subnodes to
        // look into.
        const std::wstring text = render::RenderContact(ctx, b.list(), 0);
        // Checked on the raw text before it is split: the last line has to end in CRLF like the
        // others.
        EXPECT_EQ(text.substr(text.size() - 2), L"\r\n");
        const std::vector<std::wstring> lines = SplitLines(text);
        // Stops the test on a mismatch, because the loop below uses the same index for both
        // vectors.
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Narrow(lines[i]), Narrow(expected[i])) << "row " << i;
    }
}

// With no map in the store each named row falls back to its raw id. Values name that id, so EMAIL1
// DISPLAY NAME has to show "r80A9" and YOMI COMPANY NAME "r8002", although their LIDs are 0x8080
// and 0x802E.
TEST(ContactRender, WithoutAMapEveryNamedRowReadsItsUsualId) {
    Fixture f;  // no map could be read
    PropsBuilder b;
    // Keeps a usual id from being added to the property list a second time, should two rows ever
    // share one.
    std::set<uint32_t> used;
    for (const NamedRow& r : kNamedRows)
        if (used.insert(r.raw).second) b.Text(static_cast<uint16_t>(r.raw), L"r" + Hex(r.raw));
    std::wstring expected;
    for (const NamedRow& r : kNamedRows) expected += std::wstring(r.label) + L" : r" + Hex(r.raw) + L"\r\n";
    RenderContext ctx = f.Context(TextForm::Display);
    EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), Narrow(expected));
}

// A store numbers its named properties itself: a field is found by its
// property set and LID through the store's map, never by a usual id that
// in this store names something else.
TEST(ContactRender, AFieldIsFoundByItsSetAndLidThroughTheMapOnly) {
    struct Case {
        const char* what;
        const wchar_t* guid;  // of the map entry for LID 0x8083
        bool shown;
    };
    const Case cases[] = {
        {"the contact set", L"{00062004-0000-0000-c000-000000000046}", true},
        {"another set with the same LID", L"{00062008-0000-0000-c000-000000000046}", false},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Gives both cases one line that must appear, so the second case shows that the address
        // alone is left out and not that nothing was rendered.
        f.Map(0x8005, 0x8100);  // the file-under name, under an id of its own
        // Written out because Fixture::Map() uses the contact set for its entries, while here the
        // set is what varies between the cases.
        store::NamedPropertyMap map = f.st.namedProps();
        map.lid.push_back(0x8083);
        map.propId.push_back(0x8101);
        map.guid.push_back(c.guid);
        f.st.SetNamedProps(std::move(map));
        PropsBuilder b;
        // Once a map is there, a field without an entry in it gives no line. EMAIL1 DISPLAY NAME
        // and YOMI COMPANY NAME have no entry, so the texts at 0x80A9 and 0x8002 must stay unread.
        // In the second case LID 0x8083 belongs to another set, so neither 0x8101 nor 0x8083 may
        // supply the address.
        b.Text(0x8100, L"Lee, Ann")
            .Text(0x8101, L"ann@example.com")
            // Where the fields usually are, other properties of this store.
            .Text(0x8005, L"not the file-under name")
            .Text(0x8083, L"not the address")
            .Text(0x80A9, L"not the display name")
            .Text(0x8002, L"not the company");
        RenderContext ctx = f.Context(TextForm::Display);
        std::string expected = "FILE UNDER : Lee, Ann\r\n";
        if (c.shown) expected += "EMAIL1 EMAIL ADDRESS : ann@example.com\r\n";
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), expected) << c.what;
    }
}

// The smallest useful contact: rows without a value leave no trace, neither a bare label nor an
// empty item tag.
TEST(ContactRender, FileUnderAloneGivesOneLineInEitherForm) {
    Fixture f;
    f.Map(0x8005, 0x8015);
    PropsBuilder b;
    b.Text(0x8015, L"Lee, Ann");
    const std::pair<TextForm, std::wstring> cases[] = {
        {TextForm::Display, L"FILE UNDER : Lee, Ann\r\n"},
        {TextForm::Saving, L"<ITEM>FILE UNDER : Lee, Ann</ITEM>\r\n"},
    };
    for (const auto& [form, expected] : cases) {
        RenderContext ctx = f.Context(form);
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), Narrow(expected));
    }
}

// Each property here is present yet has nothing to show, for a different reason. The label must
// then be dropped along with the value.
TEST(ContactRender, EmptyAbsentAndUnreadableValuesGiveNoLine) {
    Fixture f;
    PropsBuilder b;
    b.Text(0x3A06, L"")                                     // present, empty
        .Text8(0x3A11, "")                                  // 8-bit, empty
        .Raw(0x3A16, store::kPtypString, {0, 0, 'x', 0})    // ends before its first character
        .Int32(0x3A17, 42)                                  // not a string at all
        .Raw(0x3A42, store::kPtypTime, {1, 2, 3, 4})        // a date of the wrong size
        .Time(0x3A41, 0);                                   // FILETIME 0, year 1601
    // Saving is tried as well because it prints a date as a plain number: without a check of its
    // own, FILETIME 0 would come out as "BIRTHDAY : 0".
    for (TextForm form : {TextForm::Display, TextForm::Saving}) {
        RenderContext ctx = f.Context(form);
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), "");
    }
}

TEST(ContactRender, TagsShownUnderTwoLabelsGetBothLines) {
    // Labels are listed in the order the lines must come out, which is their order in kFixedRows.
    const std::pair<uint16_t, std::vector<std::wstring>> cases[] = {
        {0x3A08, {L"BUSINESS TELEPHONE NUMBER", L"OFFICE TELEPHONE NUMBER"}},
        {0x3A1B, {L"BUSINESS2 TELEPHONE NUMBER", L"OFFICE2 TELEPHONE NUMBER"}},
        {0x3A1C, {L"MOBILE TELEPHONE NUMBER", L"CELLULAR TELEPHONE NUMBER"}},
        {0x3A21, {L"PAGER TELEPHONE NUMBER", L"BEEPER TELEPHONE NUMBER"}},
        {0x3A26, {L"COUNTRY", L"BUSINESS ADDRESS COUNTRY"}},
        {0x3A27, {L"LOCALITY", L"BUSINESS ADDRESS CITY"}},
        {0x3A28, {L"STATE OR PROVINCE", L"BUSINESS ADDRESS  STATE OR PROVINCE"}},
        {0x3A29, {L"STREET ADDRESS", L"BUSINESS ADDRESS STREET"}},
        {0x3A2A, {L"POSTAL CODE", L"BUSINESS ADDRESS POSTAL CODE"}},
        {0x3A2B, {L"POST OFFICE BOX", L"BUSINESS ADDRESS POST OFFICE BOX"}},
    };
    // One store serves all the cases, since only the property list changes between them.
    Fixture f;
    for (const auto& [tag, labels] : cases) {
        PropsBuilder b;
        b.Text(tag, L"v");
        RenderContext ctx = f.Context(TextForm::Display);
        std::wstring expected;
        for (const auto& l : labels) expected += l + L" : v\r\n";
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), Narrow(expected)) << std::hex << tag;
    }
}

// An e-mail display name may sit in either of two properties. The first wins if it has text; if it
// is absent or empty the second is used, and if neither has text there is no line.
TEST(ContactRender, EmailDisplayNameFallsBackToTheSecondProperty) {
    struct Case {
        const wchar_t* label;
        uint16_t first, second;
        // nullopt leaves the property out altogether, while L"" adds it with no text. Both have to
        // lead to the second property, so the table keeps them apart.
        std::optional<std::wstring> firstValue, secondValue;
        std::wstring shown;  // empty: no line
    };
    const Case cases[] = {
        {L"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080, L"", L"Ann Lee", L"Ann Lee"},
        {L"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080, std::nullopt, L"Ann Lee", L"Ann Lee"},
        {L"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080, L"First", L"Second", L"First"},
        {L"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080, std::nullopt, std::nullopt, L""},
        {L"EMAIL2 DISPLAY NAME", 0x80AA, 0x8090, L"", L"Bo", L"Bo"},
        {L"EMAIL2 DISPLAY NAME", 0x80AA, 0x8090, L"Cy", std::nullopt, L"Cy"},
        {L"EMAIL3 DISPLAY NAME", 0x80AB, 0x80A0, std::nullopt, L"Di", L"Di"},
        {L"EMAIL3 DISPLAY NAME", 0x80AB, 0x80A0, L"Ed", L"Fay", L"Ed"},
    };
    Fixture f;  // no map: the LIDs are the ids
    for (const Case& c : cases) {
        PropsBuilder b;
        if (c.firstValue) b.Text(c.first, *c.firstValue);
        if (c.secondValue) b.Text(c.second, *c.secondValue);
        RenderContext ctx = f.Context(TextForm::Display);
        const std::wstring expected = c.shown.empty() ? L"" : std::wstring(c.label) + L" : " + c.shown + L"\r\n";
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), Narrow(expected)) << Narrow(c.label);
    }
}

// One moment is shown in three zones to prove that the display form converts and the saving form
// does not. In these TZ strings the number is what must be added to local time to reach UTC: EST5
// turns 17:00 UTC into 12:00, and JST-9 turns it into 02:00 on the next day, so weekday and date
// have to move as well.
TEST(ContactRender, DatesFollowTheFormAndTheLocalZone) {
    struct Case {
        const char* tz;
        TextForm form;
        uint64_t birthday;
        std::wstring shown;  // empty: no line
    };
    const Case cases[] = {
        {"UTC0", TextForm::Display, kMonday17Utc, L"Mon 08/09/2021 17:00 PM"},
        {"EST5", TextForm::Display, kMonday17Utc, L"Mon 08/09/2021 12:00 PM"},
        {"JST-9", TextForm::Display, kMonday17Utc, L"Tue 08/10/2021 02:00 AM"},
        {"JST-9", TextForm::Saving, kMonday17Utc, L"132730020000000000"},
        {"UTC0", TextForm::Display, 0, L""},
        {"UTC0", TextForm::Saving, 0, L""},
    };
    for (const Case& c : cases) {
        // Has to be in force before RenderContact() runs, as the conversion to local time takes
        // place during rendering.
        ScopedTimeZone tz(c.tz);
        Fixture f;
        PropsBuilder b;
        b.Time(0x3A42, c.birthday);
        RenderContext ctx = f.Context(c.form);
        std::wstring expected;
        if (!c.shown.empty())
            expected = c.form == TextForm::Saving ? L"<ITEM>BIRTHDAY : " + c.shown + L"</ITEM>\r\n"
                                                  : L"BIRTHDAY : " + c.shown + L"\r\n";
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), Narrow(expected)) << c.tz;
    }
}

TEST(ContactRender, WithoutAMapNamedRowsReadTheLidsThemselves) {
    Fixture f;
    PropsBuilder b;
    b.Text(0x8005, L"Lee, Ann").Text(0x8083, L"ann@example.com");
    RenderContext ctx = f.Context(TextForm::Display);
    EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)),
              "FILE UNDER : Lee, Ann\r\nEMAIL1 EMAIL ADDRESS : ann@example.com\r\n");
}

TEST(ContactRender, AMappedIdBeyondSixteenBitsNamesNoProperty) {
    // A damaged map can give 0x8000 + 0xFFFF; cut to 16 bits that would
    // read property 0x8005 here, which is not the file-under name.
    Fixture f;
    // The low 16 bits of 0x18005 are 0x8005, which is also the usual id of the file-under name.
    // The empty result therefore rules out two mistakes at once: cutting the id short, and falling
    // back to the usual id when the mapped one cannot be used.
    f.Map(0x8005, 0x18005);
    PropsBuilder b;
    b.Text(0x8005, L"some other property");
    RenderContext ctx = f.Context(TextForm::Display);
    EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), "");
}

TEST(ContactRender, EightBitValuesAreReadInTheAnsiCodePage) {
    Fixture f;
    PropsBuilder b;
    // Byte E9 is é and byte FC is ü in the Western code page; in UTF-8 they become C3 A9 and C3
    // BC. When changing these literals, mind that a \x escape swallows every hex digit that
    // follows it, so a letter from a to f straight after one would need a split string.
    b.Text8(0x3A06, "Ren\xE9").Text8(0x3A11, "M\xFCller");
    RenderContext ctx = f.Context(TextForm::Display);
    EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), "GIVEN NAME : Ren\xC3\xA9\r\nSURNAME : M\xC3\xBCller\r\n");
}

// --- distribution-list members ---

namespace {

// One member with an SMTP address and one of type EX, whose address is a directory path, so that
// type and address are seen to be passed through as they are.
const std::vector<OneOff> kAnnAndBo = {{L"Ann Lee", L"SMTP", L"ann@example.com"}, {L"Bo", L"EX", L"/o=Org/cn=bo"}};
const std::vector<OneOff> kCy = {{L"Cy", L"SMTP", L"cy@example.com"}};

std::wstring MemberLines(const std::vector<OneOff>& members, TextForm form) {
    std::wstring text;
    for (const OneOff& m : members) {
        const std::wstring body =
            L"CONTACT DL ITEM :  " + m.name + L" TYPE : " + m.type + L" EMAIL ID : " + m.address;
        text += form == TextForm::Saving ? L"<ITEM>" + body + L"</ITEM>\r\n" : body + L"\r\n";
    }
    return text;
}

}  // namespace

// A distribution list's members can be held by one of several properties. The first place that
// holds a usable list supplies all the members; lists from later places are not added to it.
TEST(ContactRenderMembers, EachPlaceOfTheOneOffListIsTriedInTurn) {
    // Ids: 0x8083, 0x8100, the map's id for LID 0x8054, 0x803D, 0x8105.
    struct Holder {
        uint16_t id;
        uint16_t type;
        // Points at the lists defined above, which live as long as the program, so the case table
        // needs no copies of its own.
        const std::vector<OneOff>* list;
    };
    struct Case {
        const char* what;
        std::vector<Holder> holders;
        std::vector<OneOff> members;
    };
    const uint16_t mv = store::kPtypMultipleBinary;
    // In the case with two lists, 0x8100 is put ahead of 0x8083 in the property list, so a pass
    // shows that the order of the search decides and not the order of the properties. The
    // single-binary case holds list bytes under the wrong type, and the search has to go on to
    // 0x803D.
    const Case cases[] = {
        {"0x8083 alone", {{0x8083, mv, &kAnnAndBo}}, kAnnAndBo},
        {"0x8100 alone", {{0x8100, mv, &kCy}}, kCy},
        {"mapped 0x8054", {{0x9054, mv, &kCy}}, kCy},
        {"0x803D alone", {{0x803D, mv, &kAnnAndBo}}, kAnnAndBo},
        {"0x8105 alone", {{0x8105, mv, &kCy}}, kCy},
        {"0x8083 wins over 0x8100", {{0x8100, mv, &kCy}, {0x8083, mv, &kAnnAndBo}}, kAnnAndBo},
        {"a single binary is no list", {{0x8083, store::kPtypBinary, &kCy}, {0x803D, mv, &kAnnAndBo}}, kAnnAndBo},
        {"raw 0x8054 is not where the map points", {{0x8054, mv, &kCy}}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Sends LID 0x8054 to 0x9054 in every case, which lets the table tell the mapped id from
        // the raw one.
        f.Map(0x8054, 0x9054);
        PropsBuilder b;
        b.Text(kClass, L"IPM.DistList");
        for (const Holder& h : c.holders) b.Raw(h.id, h.type, OneOffList(*h.list));
        for (TextForm form : {TextForm::Display, TextForm::Saving}) {
            RenderContext ctx = f.Context(form);
            EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), Narrow(MemberLines(c.members, form))) << c.what;
        }
    }
}

// Property rows come first, members last. With no map, 0x8083 is also the usual id of EMAIL1 EMAIL
// ADDRESS, but it holds a multiple binary here and not a string, so that row gives no line.
TEST(ContactRenderMembers, MemberLinesFollowThePropertyLines) {
    Fixture f;
    PropsBuilder b;
    b.Text(kClass, L"IPM.DistList").Text(0x8053, L"Team").Raw(0x8083, store::kPtypMultipleBinary, OneOffList(kCy));
    RenderContext ctx = f.Context(TextForm::Display);
    EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)),
              "DISTRIBUTION LIST : Team\r\nCONTACT DL ITEM :  Cy TYPE : SMTP EMAIL ID : cy@example.com\r\n");
}

// The message class decides whether members are looked for: the same property that yields Cy for
// IPM.DistList yields nothing for IPM.Contact.
TEST(ContactRenderMembers, AContactGetsNoMemberLines) {
    Fixture f;
    PropsBuilder b;
    b.Text(kClass, L"IPM.Contact").Raw(0x8083, store::kPtypMultipleBinary, OneOffList(kCy));
    RenderContext ctx = f.Context(TextForm::Display);
    EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), 0)), "");
}

// Subnodes are the last resort, and here results add up across them, unlike the property places,
// where one list is taken. Members are told apart by address: "Ann L." repeats the address of "Ann
// Lee", so the first name is kept and only Cy is added.
TEST(ContactRenderMembers, SubnodesAreSearchedWhenNoPropertyHoldsTheList) {
    const std::vector<OneOff> ann = {{L"Ann Lee", L"SMTP", L"ann@example.com"}};
    const std::vector<OneOff> annAgainAndCy = {{L"Ann L.", L"SMTP", L"ann@example.com"},
                                              {L"Cy", L"SMTP", L"cy@example.com"}};
    const std::vector<OneOff> dee = {{L"Dee", L"SMTP", L"dee@example.com"}};
    const std::vector<uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::vector<TestSubnode> subnodes;
        std::vector<OneOff> members;
    };
    // A readable subnode with unusable content is skipped, while one that cannot be read stops the
    // search. Members found before that point are kept, so Ann is shown and Dee, who comes after
    // the bad subnode, is not.
    const Case cases[] = {
        {"each address once across subnodes",
         {{0x100, OneOffList(ann), {}, false}, {0x200, OneOffList(annAgainAndCy), {}, false}},
         {ann[0], annAgainAndCy[1]}},
        {"a subnode that is not a list is passed over",
         {{0x100, garbage, {}, false}, {0x200, OneOffList(dee), {}, false}},
         dee},
        {"an unreadable subnode ends the search",
         {{0x100, OneOffList(ann), {}, false}, {0x200, {}, {}, true}, {0x300, OneOffList(dee), {}, false}},
         ann},
        {"no subnodes", {}, {}},
    };
    for (const Case& c : cases) {
        MessageStoreBuilder mb;
        // The subnodes have to be in the builder before the store is opened from it. The returned
        // block id is what leads RenderContact() to them.
        const uint64_t subBid = mb.AddSubnodes(c.subnodes);
        OpenedStore os(mb);
        ASSERT_TRUE(os.ok) << c.what;
        PropsBuilder b;
        b.Text(kClass, L"IPM.DistList");
        RenderContext ctx{os.st, TextForm::Display};
        EXPECT_EQ(Narrow(render::RenderContact(ctx, b.list(), subBid)), Narrow(MemberLines(c.members, TextForm::Display)))
            << c.what;
        // Reading the subnodes must leave no files behind in the store's work folder.
        EXPECT_EQ(os.FilesInWorkFolder(), 0u) << c.what;
    }
}

// --- the sample stores ---

TEST(ContactRenderFixtures, DistributionListAndContactOfTheJavalibpstStore) {
    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSampleStore(st, StorePath("javalibpst-dist-list.pst")));
    // Comes after opening and before any rendering: without the map, named rows such as FILE UNDER
    // would be read from their usual ids and not from the ids this store assigned.
    store::LoadNamedPropertyMap(st);
    int lists = 0, contacts = 0;
    ForEachStoreMessage(st, [&](uint64_t, store::MessageRecord& rec, uint64_t subBid) {
        const std::wstring cls = rec.props.GetString(kClass);
        RenderContext ctx{st, TextForm::Display};
        if (cls == L"IPM.DistList") {
            ++lists;
            // The members, as the list's one-off property holds them.
            const std::wstring text = render::RenderContact(ctx, rec.props, subBid);
            const std::wstring members = MemberLines({{L"contact name 1", L"SMTP", L"contact1@rjohnson.id.au"},
                                                      {L"dist name 1", L"SMTP", L"dist1@rjohnson.id.au"},
                                                      {L"dist name 2", L"SMTP", L"dist2@rjohnson.id.au"}},
                                                     TextForm::Display);
            // Keeps the subtraction below from wrapping round when the text is shorter than the
            // members. A failed ASSERT leaves only this callback, not the whole test.
            ASSERT_GE(text.size(), members.size());
            // Compares the end of the text, so the members must be its last lines; whatever
            // property lines come before them are not checked here.
            EXPECT_EQ(Narrow(text.substr(text.size() - members.size())), Narrow(members));
        } else if (cls == L"IPM.Contact") {
            ++contacts;
            // What pffexport shows of this contact.
            const std::wstring text = render::RenderContact(ctx, rec.props, subBid);
            // Each searched line includes its CRLF, so a longer value that merely begins the same
            // does not count.
            for (const wchar_t* line : {L"FILE UNDER : 1, contact name\r\n", L"GIVEN NAME : contact\r\n",
                                        L"INITIALS : c.n.1.\r\n", L"SURNAME : 1\r\n",
                                        L"EMAIL1 EMAIL ADDRESS : contact1@rjohnson.id.au\r\n"})
                EXPECT_NE(text.find(line), std::wstring::npos) << Narrow(line) << " in\n" << Narrow(text);
            EXPECT_EQ(text.find(L"CONTACT DL ITEM"), std::wstring::npos);
            RenderContext saving{st, TextForm::Saving};
            EXPECT_NE(render::RenderContact(saving, rec.props, subBid).find(L"<ITEM>FILE UNDER : 1, contact name</ITEM>\r\n"),
                      std::wstring::npos);
        }
    });
    // The checks above run only for messages of these two classes. The counts make the test fail
    // if the walk never reaches them.
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(contacts, 1);
}

TEST(ContactRenderFixtures, AsposeContactsAgreeWithPffexport) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!HavePffexport()) GTEST_SKIP() << "pffexport is not installed";
    ScratchDir scratch;
    const std::vector<ExportedItem> theirs = PffexportItems("gopst-aspose-contacts.ost", "Contact.txt", scratch);
    // Without a lower bound, an export that came out empty would leave the comparison loop with
    // nothing to do and the test would pass.
    ASSERT_GE(theirs.size(), 18u);

    // pffexport's contact fields and the labels under which we show the same property.
    const std::pair<const char*, std::vector<std::wstring>> fields[] = {
        {"File under", {L"FILE UNDER"}},
        {"Given name", {L"GIVEN NAME"}},
        {"Initials", {L"INITIALS"}},
        {"Surname", {L"SURNAME"}},
        {"Generational abbreviation", {L"GENERATION"}},
        {"Company name", {L"COMPANY NAME"}},
        {"Job title", {L"TITLE"}},
        {"Department name", {L"DEPARTMENT NAME"}},
        {"Country", {L"COUNTRY", L"BUSINESS ADDRESS COUNTRY"}},
        {"Locality", {L"LOCALITY", L"BUSINESS ADDRESS CITY"}},
        {"Business phone number 1", {L"BUSINESS TELEPHONE NUMBER", L"OFFICE TELEPHONE NUMBER"}},
        {"Home phone number", {L"HOME TELEPHONE NUMBER"}},
        {"Mobile phone number", {L"MOBILE TELEPHONE NUMBER", L"CELLULAR TELEPHONE NUMBER"}},
        {"Primary phone number", {L"PRIMARY TELEPHONE NUMBER"}},
        {"Email address 1", {L"EMAIL1 EMAIL ADDRESS"}},
    };

    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSampleStore(st, StorePath("gopst-aspose-contacts.ost")));
    store::LoadNamedPropertyMap(st);
    // A multimap because several contacts can share a subject; a plain map would keep just one of
    // them.
    std::multimap<std::string, std::wstring> ours;  // subject -> display text
    ForEachStoreMessage(st, [&](uint64_t, store::MessageRecord& rec, uint64_t subBid) {
        // Leaves only this callback, so the walk goes on with the next message.
        if (rec.props.GetString(kClass) != L"IPM.Contact") return;
        RenderContext ctx{st, TextForm::Display};
        ours.emplace(Narrow(rec.props.GetString(0x0037, true)), render::RenderContact(ctx, rec.props, subBid));
    });

    size_t checkedLines = 0;
    for (const ExportedItem& t : theirs) {
        const std::string subject = t.Fact("Subject");
        SCOPED_TRACE(t.folder + " " + subject);
        // Same-named contacts are told apart by their lines.
        bool matched = false;
        // Collects the candidates that were tried, so that a failure message can show what we
        // rendered for this subject.
        std::string tried;
        auto range = ours.equal_range(subject);
        // Tries the contacts with this subject until one agrees in every field. If none has the
        // subject the range is empty and matched stays false.
        for (auto it = range.first; it != range.second && !matched; ++it) {
            const std::wstring& text = it->second;
            bool all = true;
            size_t lines = 0;
            for (const auto& [key, labels] : fields) {
                const std::wstring value = platform::Utf8ToWide(t.Fact(key));
                for (const std::wstring& label : labels) {
                    if (value.empty()) {
                        // A field the export lacks must have no line of ours. The label is looked
                        // for only at the start of a line, after a CRLF or at the very start of
                        // the text, because "COUNTRY : " is also the tail of "BUSINESS ADDRESS
                        // COUNTRY : ".
                        all = all && text.find(L"\r\n" + label + L" : ") == std::wstring::npos &&
                              text.rfind(label + L" : ", 0) != 0;
                    } else {
                        // The CRLF after the value makes sure it is complete: "Ann" is not
                        // satisfied by a line that ends in "Anna".
                        all = all && text.find(label + L" : " + value + L"\r\n") != std::wstring::npos;
                        ++lines;
                    }
                }
            }
            if (all) {
                matched = true;
                // Counted only for the candidate that matched, so lines that agreed in a rejected
                // one do not raise the total. A field with two labels adds two.
                checkedLines += lines;
            }
            tried += Narrow(text) + "---\n";
        }
        EXPECT_TRUE(matched) << "no contact of ours shows the same fields; ours:\n" << tried;
    }
    // A contact whose fields are all empty on both sides also matches. This bound makes sure that
    // a good number of real values were compared.
    EXPECT_GT(checkedLines, 60u);
}
