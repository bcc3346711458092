// The line formatters and the task, journal and appointment renderings:
// both forms, the order of the rows, the named-property map, the flags and
// the show-as and label lines; then the appointments of two sample stores
// against pffexport's export of them.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "render/contact_render.h"
#include "render/item_render.h"
#include "tests/render_text_support.h"

using namespace testing_support;
using render::RenderContext;
using render::TextForm;

namespace {

// 9 August 2021 17:00 UTC, a Monday, and an hour later.
constexpr uint64_t kMonday17Utc = 132730020000000000ull;
// FILETIME counts 100-nanosecond ticks, so the hour between the two constants is 3600 * 10,000,000
// = 36,000,000,000.
constexpr uint64_t kMonday18Utc = 132730056000000000ull;

// A store with its working folder inside a scratch directory. The member order matters: dir must
// exist before st takes its path, and st is destroyed before dir.
struct Fixture {
    ScratchDir dir;
    store::PstStore st{dir.path() / "work"};
    void Map(uint32_t lid, uint32_t propId, std::wstring_view set) {
        // The map is three parallel lists in which one index describes one named property, so all
        // three grow together. A copy is extended and then set as a whole, which lets a test call
        // Map repeatedly to add entries.
        store::NamedPropertyMap map = st.namedProps();
        map.lid.push_back(lid);
        map.propId.push_back(propId);
        map.guid.emplace_back(set);
        st.SetNamedProps(std::move(map));
    }
};

// Builds the expected row by itself, without the renderer's formatters. An empty value would still
// give a row here, so callers that expect no row must compare with an empty string instead.
std::wstring Line(TextForm form, const std::wstring& label, const std::wstring& value) {
    const std::wstring body = label + L" : " + value;
    return form == TextForm::Saving ? L"<ITEM>" + body + L"</ITEM>\r\n" : body + L"\r\n";
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

}  // namespace

// --- line formatters ---

TEST(ItemTextLines, EachFormatterInEachForm) {
    using Fn = std::function<void(std::wstring&, TextForm)>;
    struct Case {
        const char* what;
        Fn append;
        TextForm form;
        std::wstring added;
    };
    // The rows fix when a formatter stays silent: an item line on an empty value, a number line in
    // the display form, a flag line in the display form or when the flag is clear. Zero is still a
    // number, so it is written when saving.
    const Case cases[] = {
        {"item line, display", [](std::wstring& t, TextForm f) { render::AppendItemLine(t, L"v 1", L"LABEL", f); },
         TextForm::Display, L"LABEL : v 1\r\n"},
        {"item line, saving", [](std::wstring& t, TextForm f) { render::AppendItemLine(t, L"v 1", L"LABEL", f); },
         TextForm::Saving, L"<ITEM>LABEL : v 1</ITEM>\r\n"},
        {"item line, empty value", [](std::wstring& t, TextForm f) { render::AppendItemLine(t, L"", L"LABEL", f); },
         TextForm::Saving, L""},
        {"number, saving", [](std::wstring& t, TextForm f) { render::AppendNumberLine(t, 2, L"Show As", f); },
         TextForm::Saving, L"<ITEM>Show As : 2</ITEM>\r\n"},
        {"number zero, saving", [](std::wstring& t, TextForm f) { render::AppendNumberLine(t, 0, L"LABEL", f); },
         TextForm::Saving, L"<ITEM>LABEL : 0</ITEM>\r\n"},
        {"negative number, saving", [](std::wstring& t, TextForm f) { render::AppendNumberLine(t, -7, L"N", f); },
         TextForm::Saving, L"<ITEM>N : -7</ITEM>\r\n"},
        {"number, display", [](std::wstring& t, TextForm f) { render::AppendNumberLine(t, 2, L"Show As", f); },
         TextForm::Display, L""},
        {"set flag, saving", [](std::wstring& t, TextForm f) { render::AppendFlagLine(t, 1, L"Exceptional Body", f); },
         TextForm::Saving, L"<ITEM>Exceptional Body : 1</ITEM>\r\n"},
        {"clear flag, saving", [](std::wstring& t, TextForm f) { render::AppendFlagLine(t, 0, L"Exceptional Body", f); },
         TextForm::Saving, L""},
        {"set flag, display", [](std::wstring& t, TextForm f) { render::AppendFlagLine(t, 1, L"Exceptional Body", f); },
         TextForm::Display, L""},
    };
    for (const Case& c : cases) {
        // Text already in the buffer must survive, which shows that the formatters append, and
        // that the silent cases leave the buffer as it was.
        std::wstring text = L"before\r\n";
        c.append(text, c.form);
        EXPECT_EQ(Narrow(text), Narrow(L"before\r\n" + c.added)) << c.what;
    }
}

// --- tasks ---

TEST(TaskRender, RowsInOrderThroughTheMapInBothForms) {
    // The display form prints local time, so the zone has to be fixed before rendering for 17:00
    // UTC to appear as 17:00.
    ScopedTimeZone tz("UTC0");
    Fixture f;
    const uint32_t lids[] = {0x8104, 0x8105, 0x810F, 0x8115, 0x811F, 0x8121, 0x8122, 0x8125, 0x8127};
    // Ids follow the position in the list: 0x8104 becomes 0x9100 and the ninth, 0x8127, becomes
    // 0x9108. The values added below depend on that order, so a LID inserted in the middle shifts
    // all later ones.
    for (size_t i = 0; i < std::size(lids); ++i) f.Map(lids[i], 0x9100 + static_cast<uint32_t>(i), render::kPsetidTask);
    PropsBuilder b;
    // The two times alternate, so exchanging neighbouring date rows changes the text.
    b.Time(0x9100, kMonday17Utc).Time(0x9101, kMonday18Utc).Time(0x9102, kMonday17Utc).Time(0x9103, kMonday18Utc);
    b.Text(0x9104, L"Owner").Text(0x9105, L"Assigner").Text(0x9106, L"Last user").Text(0x9107, L"Delegate");
    b.Text(0x9108, L"Role");
    // Decoys under the LIDs themselves.
    b.Text(0x811F, L"decoy").Time(0x8105, 0x01D0000000000000ull);
    for (TextForm form : {TextForm::Display, TextForm::Saving}) {
        const bool s = form == TextForm::Saving;
        const std::wstring at17 = s ? L"132730020000000000" : L"Mon 08/09/2021 17:00 PM";
        const std::wstring at18 = s ? L"132730056000000000" : L"Mon 08/09/2021 18:00 PM";
        // The rows are joined in output order and compared as one text, so a missing, extra or
        // misplaced row fails as well as a wrong value. Saving writes the raw FILETIME in decimal,
        // while display writes a formatted local date.
        const std::wstring expected = Line(form, L"START DATE", at17) + Line(form, L"DUE DATE", at18) +
                                      Line(form, L"COMPLETED DATE", at17) + Line(form, L"LAST UPDATED", at18) +
                                      Line(form, L"TASK OWNER", L"Owner") + Line(form, L"TASK ASSIGNER", L"Assigner") +
                                      Line(form, L"TASK LAST USER", L"Last user") +
                                      Line(form, L"TASK LAST DELEGATE", L"Delegate") + Line(form, L"TASK ROLE", L"Role");
        RenderContext ctx{f.st, form};
        EXPECT_EQ(Narrow(render::RenderTask(ctx, b.list())), Narrow(expected));
    }
}

// The start date under its own LID, unmapped, is read only from a store
// without a map: where the store has one, that id is some other named
// property.
TEST(TaskRender, StartDateReadsTheRawIdOnlyWithoutAMap) {
    ScopedTimeZone tz("UTC0");
    struct Case {
        const char* what;
        bool map, mappedValue, rawValue;
        std::wstring shown;
    };
    // The mapped value is 17:00 and the raw one 18:00, so the number in the row tells which
    // property was read. In the second row the map names 0x9200 but the item lacks it, and the raw
    // id must still be ignored.
    const Case cases[] = {
        {"no map, the raw id", false, false, true, L"132730056000000000"},
        {"map, only the raw id", true, false, true, L""},
        {"map, mapped wins", true, true, true, L"132730020000000000"},
        {"map, only mapped", true, true, false, L"132730020000000000"},
        {"map, neither", true, false, false, L""},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.map) f.Map(0x8104, 0x9200, render::kPsetidTask);
        PropsBuilder b;
        if (c.mappedValue) b.Time(0x9200, kMonday17Utc);
        if (c.rawValue) b.Time(0x8104, kMonday18Utc);
        RenderContext ctx{f.st, TextForm::Saving};
        // An absent start date means no row at all, not a START DATE label with nothing after it.
        const std::wstring expected = c.shown.empty() ? L"" : Line(TextForm::Saving, L"START DATE", c.shown);
        EXPECT_EQ(Narrow(render::RenderTask(ctx, b.list())), Narrow(expected)) << c.what;
    }
}

// A named field is its property set and LID together: the same LID mapped
// in another set is another property and shows nothing, whichever comes
// first in the map.
TEST(NamedFieldRender, OnlyTheFieldsOwnSetCounts) {
    ScopedTimeZone tz("UTC0");
    using Render = std::function<std::wstring(RenderContext&, const store::PropertyList&)>;
    struct Case {
        const char* what;
        Render render;
        uint32_t lid;
        std::wstring_view set, otherSet;
        std::wstring label;
        bool time;
    };
    // The wrappers give the three renderers one signature for the table. The context is passed by
    // reference that allows writing, because rendering an appointment stores its start time there.
    const Render task = [](RenderContext& c, const store::PropertyList& p) { return render::RenderTask(c, p); };
    const Render journal = [](RenderContext& c, const store::PropertyList& p) { return render::RenderJournal(c, p); };
    const Render appointment = [](RenderContext& c, const store::PropertyList& p) {
        return render::RenderAppointment(c, p);
    };
    const Case cases[] = {
        {"task owner", task, 0x811F, render::kPsetidTask, render::kPsetidAppointment, L"TASK OWNER", false},
        {"task due date", task, 0x8105, render::kPsetidTask, render::kPsetidAddress, L"DUE DATE", true},
        {"journal start", journal, 0x8706, render::kPsetidLog, render::kPsetidTask, L"START TIME", true},
        {"journal type", journal, 0x8712, render::kPsetidLog, render::kPsetidAppointment, L"TYPE DESCRIPTION", false},
        {"location", appointment, 0x8208, render::kPsetidAppointment, render::kPsetidAddress, L"Location", false},
        {"appointment end", appointment, 0x820E, render::kPsetidAppointment, render::kPsetidTask, L"END TIME", true},
    };
    for (const Case& c : cases) {
        for (const bool ownSetToo : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ownSetToo ? ", both sets" : ", other set only"));
            Fixture f;
            // The other set's entry goes in first, so a lookup that stopped at the first matching
            // LID would pick 0x9600 even when the right entry follows.
            f.Map(c.lid, 0x9600, c.otherSet);
            if (ownSetToo) f.Map(c.lid, 0x9601, c.set);
            PropsBuilder b;
            if (c.time) {
                // All three candidates are present in both runs: 0x9600 for the other set, 0x9601
                // for the field's own set, and the LID itself as a raw id. Just 0x9601 holds
                // 17:00, so any wrong choice shows 18:00.
                b.Time(0x9600, kMonday18Utc).Time(0x9601, kMonday17Utc).Time(static_cast<uint16_t>(c.lid), kMonday18Utc);
            } else {
                b.Text(0x9600, L"other set").Text(0x9601, L"own set").Text(static_cast<uint16_t>(c.lid), L"raw id");
            }
            RenderContext ctx{f.st, TextForm::Display};
            const std::wstring value = c.time ? L"Mon 08/09/2021 17:00 PM" : L"own set";
            // With the other set alone the whole rendering must be empty, which also rules out
            // falling back to the raw id while the store has a map.
            EXPECT_EQ(Narrow(c.render(ctx, b.list())), ownSetToo ? Narrow(Line(TextForm::Display, c.label, value)) : "");
        }
    }
}

// --- journal entries ---

TEST(JournalRender, RowsAndLabelsInBothForms) {
    // Five hours behind UTC, so the start at 17:00 UTC is displayed as 12:00. The saving form
    // keeps the raw number and does not depend on the zone.
    ScopedTimeZone tz("EST5");
    Fixture f;
    f.Map(0x8706, 0x9300, render::kPsetidLog);
    f.Map(0x8708, 0x9301, render::kPsetidLog);
    f.Map(0x8712, 0x9302, render::kPsetidLog);
    PropsBuilder b;
    b.Time(0x9300, kMonday17Utc).Time(0x9301, kMonday18Utc).Text(0x9302, L"Phone call");
    // These three are found under their own ids, without an entry in the map. The contact name is
    // stored as an 8-bit string, unlike the others, and must render the same way.
    b.Text(0x3A16, L"Contoso").Text(0x2328, L"Blue; Red").Text8(0x3303, "Ann Lee");
    for (TextForm form : {TextForm::Display, TextForm::Saving}) {
        const bool s = form == TextForm::Saving;
        const std::wstring expected = Line(form, L"START TIME", s ? L"132730020000000000" : L"Mon 08/09/2021 12:00 PM") +
                                      Line(form, L"END TIME", s ? L"132730056000000000" : L"Mon 08/09/2021 13:00 PM") +
                                      Line(form, L"TYPE DESCRIPTION", L"Phone call") +
                                      Line(form, L"COMPANY", L"Contoso") + Line(form, L"CATAGORIES", L"Blue; Red") +
                                      Line(form, L"Contact Name", L"Ann Lee");
        RenderContext ctx{f.st, form};
        EXPECT_EQ(Narrow(render::RenderJournal(ctx, b.list())), Narrow(expected));
    }
}

TEST(JournalRender, NothingKnownRendersEmpty) {
    Fixture f;
    PropsBuilder b;
    // Neither property may give a row: the subject is not a journal field, and 0x8706 holds an
    // integer where the start time needs a time value. The result is then empty, with no bare
    // tags.
    b.Text(0x0037, L"subject only").Int32(0x8706, 5);
    RenderContext ctx{f.st, TextForm::Saving};
    EXPECT_EQ(Narrow(render::RenderJournal(ctx, b.list())), "");
}

// --- appointments ---

namespace {

// Every text of an appointment, by LID, in output order.
const std::pair<uint32_t, const wchar_t*> kAppointmentTexts[] = {
    {0x8208, L"Location"},
    {0x8209, L"Meeting Url"},
    {0x8234, L"Time Zone"},
    {0x8238, L"All Attendees"},
    {0x823B, L"To Attendees"},
    {0x823C, L"CC Attendees"},
    {0x8242, L"Net Meeting Server"},
    {0x8243, L"Net Meeting Organizer Alias"},
    {0x8247, L"Net Meeting Document Path Name"},
    {0x8248, L"Net Show URL"},
    {0x8249, L"Conference Server Password"},
    {0x8230, L"Appointment Reply Name"},
    {0x8232, L"Recurrence Pattern"},
};

// Kept in output order, because the expected text is built by walking this table. These rows
// appear in the saving form alone.
const std::pair<uint32_t, const wchar_t*> kAppointmentFlags[] = {
    {0x8200, L"Send As ICAL Boolean"},
    {0x8206, L"Exceptional Body"},
    {0x820A, L"Forward Instance"},
    {0x822B, L"Exceptional Attendees"},
    {0x823A, L"Auto Fill Location"},
    {0x8240, L"Is an online meeting"},
    {0x8244, L"Net meeting auto start"},
    {0x8246, L"Conference server allow"},
    {0x8257, L"Appointment counter proposal"},
    {0x825A, L"Appointment Not Allow Propose"},
};

}  // namespace

TEST(AppointmentRender, EveryRowInOrderInBothForms) {
    ScopedTimeZone tz("UTC0");
    Fixture f;
    uint32_t next = 0x9400;
    // Gives each LID the next free id, beginning at 0x9400, and returns that id so the value can
    // be stored under it in the same expression. The increment comes after the mapping, so both
    // sides use the same number.
    auto map = [&](uint32_t lid) {
        f.Map(lid, next, render::kPsetidAppointment);
        return static_cast<uint16_t>(next++);
    };
    PropsBuilder b;
    b.Time(map(0x820D), kMonday17Utc).Time(map(0x820E), kMonday18Utc);
    // The values 3 and 10 come out twice when saving: as tagged numbers, and as the closing names
    // Out Of Office and Phone Call.
    b.Int32(map(0x8205), 3).Int32(map(0x8214), 10);
    // Each text carries its own label, so two fields read from each other's property would show.
    // The table is not sorted by LID: 0x8230 and 0x8232 come after 0x8249, as in the output, and
    // sorting it would break the expected order.
    for (const auto& [lid, label] : kAppointmentTexts) b.Text(map(lid), std::wstring(L"t-") + label);
    // Every flag set, as the store reader keeps a Boolean.
    for (const auto& [lid, label] : kAppointmentFlags) b.Raw(map(lid), store::kPtypBoolean, Bytes({1, 0, 0, 0}));

    for (TextForm form : {TextForm::Display, TextForm::Saving}) {
        const bool s = form == TextForm::Saving;
        std::wstring expected = Line(form, L"START TIME", s ? L"132730020000000000" : L"Mon 08/09/2021 17:00 PM") +
                                Line(form, L"END TIME", s ? L"132730056000000000" : L"Mon 08/09/2021 18:00 PM");
        for (const auto& [lid, label] : kAppointmentTexts) expected += Line(form, label, std::wstring(L"t-") + label);
        // Numbers, flags and the two named lines belong to the saving form. The named lines come
        // last, after the flags, carry no ITEM tags and have no space before the colon, unlike the
        // tagged rows.
        if (s) {
            expected += Line(form, L"Show As", L"3") + Line(form, L"LABEL", L"10");
            for (const auto& [lid, label] : kAppointmentFlags) expected += Line(form, label, L"1");
            expected += L"Show As: Out Of Office\r\nLABEL: Phone Call\r\n";
        }
        RenderContext ctx{f.st, form};
        EXPECT_EQ(Narrow(render::RenderAppointment(ctx, b.list())), Narrow(expected));
        // The start time is left in the context in both forms, whatever the text looks like.
        EXPECT_EQ(ctx.appointmentStart, kMonday17Utc);
    }
}

TEST(AppointmentRender, ShowAsAndLabelLinesWhenSaving) {
    struct Case {
        int32_t showAs, label;
        std::wstring plain;  // the two plain lines, when saving
    };
    // Show-as has names for 0 to 3 and the label for 0 to 10, and each is judged separately: 4
    // with 10 gives the label line alone, while 4 with 11 gives neither. Spellings such as
    // Importent are compared exactly as they are output.
    const Case cases[] = {
        {2, 0, L"Show As: Busy\r\nLABEL: None\r\n"},
        {0, 1, L"Show As: Free\r\nLABEL: Importent\r\n"},
        {1, 2, L"Show As: Tentative\r\nLABEL: Business\r\n"},
        {3, 3, L"Show As: Out Of Office\r\nLABEL: Personal\r\n"},
        {0, 4, L"Show As: Free\r\nLABEL: Vacation\r\n"},
        {0, 5, L"Show As: Free\r\nLABEL: Must Attend\r\n"},
        {0, 6, L"Show As: Free\r\nLABEL: Travel Request\r\n"},
        {0, 7, L"Show As: Free\r\nLABEL: Need Prep\r\n"},
        {0, 8, L"Show As: Free\r\nLABEL: Birthday\r\n"},
        {0, 9, L"Show As: Free\r\nLABEL: Anniversary\r\n"},
        {4, 11, L""},
        {-1, -1, L""},
        {4, 10, L"LABEL: Phone Call\r\n"},
    };
    for (const Case& c : cases) {
        Fixture f;  // no map
        PropsBuilder b;
        // With no map in the store the values are read under the LIDs themselves. A value of -1 is
        // stored as 0xFFFFFFFF and must come back as -1, so the renderer has to read it as signed.
        b.Int32(0x8205, static_cast<uint32_t>(c.showAs)).Int32(0x8214, static_cast<uint32_t>(c.label));
        RenderContext saving{f.st, TextForm::Saving};
        // The tagged numbers are written even for values without a name; just the plain lines
        // depend on the ranges.
        const std::wstring expected = Line(TextForm::Saving, L"Show As", std::to_wstring(c.showAs)) +
                                      Line(TextForm::Saving, L"LABEL", std::to_wstring(c.label)) + c.plain;
        EXPECT_EQ(Narrow(render::RenderAppointment(saving, b.list())), Narrow(expected)) << c.showAs << "/" << c.label;
        RenderContext display{f.st, TextForm::Display};
        EXPECT_EQ(Narrow(render::RenderAppointment(display, b.list())), "") << c.showAs << "/" << c.label;
    }
}

TEST(AppointmentRender, OneByteValuesAndStoredBooleansSetAFlag) {
    struct Case {
        const char* what;
        uint16_t type;
        std::vector<uint8_t> value;
        bool set;
    };
    // Type and length both count. The bytes 1, 0, 0, 0 set the flag as a Boolean but not as an
    // integer, and a single byte sets it with any value tried here other than zero, such as 0xFF.
    const Case cases[] = {
        {"one byte, 1", store::kPtypBoolean, {1}, true},
        {"one byte, 0xFF", store::kPtypBoolean, {0xFF}, true},
        {"one byte, 0", store::kPtypBoolean, {0}, false},
        {"a Boolean as the store keeps it", store::kPtypBoolean, {1, 0, 0, 0}, true},
        {"a Boolean false", store::kPtypBoolean, {0, 0, 0, 0}, false},
        {"four bytes of an integer", store::kPtypInteger32, {1, 0, 0, 0}, false},
        {"two bytes", store::kPtypBinary, {1, 1}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        PropsBuilder b;
        b.Raw(0x8206, c.type, c.value);
        RenderContext ctx{f.st, TextForm::Saving};
        const std::wstring text = render::RenderAppointment(ctx, b.list());
        // Searches for the complete row, so the check concerns this flag and not the rest of the
        // text.
        EXPECT_EQ(text.find(L"<ITEM>Exceptional Body : 1</ITEM>\r\n") != std::wstring::npos, c.set) << c.what;
    }
}

TEST(AppointmentRender, StartForThePlannerIsResetByAnItemWithoutOne) {
    Fixture f;
    // One context serves both renderings on purpose: a start left over from the first item would
    // still be there after the second.
    RenderContext ctx{f.st, TextForm::Display};
    PropsBuilder with;
    with.Time(0x820D, kMonday17Utc);
    // The text is not needed here; the call is made for the start time it leaves in the context.
    render::RenderAppointment(ctx, with.list());
    EXPECT_EQ(ctx.appointmentStart, kMonday17Utc);
    PropsBuilder without;
    without.Text(0x8208, L"Room 1");
    EXPECT_EQ(Narrow(render::RenderAppointment(ctx, without.list())), "Location : Room 1\r\n");
    // Zero, not the earlier 17:00: an appointment without a start must clear the value rather than
    // leave the previous item's date for the planner.
    EXPECT_EQ(ctx.appointmentStart, 0u);
}

TEST(AppointmentRender, DatesInTheLocalZoneWhenBrowsing) {
    // POSIX zone strings count hours west of UTC, so EST5 is five hours behind and JST-9 nine
    // ahead. 17:00 plus nine is 02:00 on the next day, which changes the weekday, the date and the
    // AM mark together.
    const std::pair<const char*, std::wstring> cases[] = {
        {"UTC0", L"Mon 08/09/2021 17:00 PM"},
        {"EST5", L"Mon 08/09/2021 12:00 PM"},
        {"JST-9", L"Tue 08/10/2021 02:00 AM"},
    };
    for (const auto& [zone, shown] : cases) {
        ScopedTimeZone tz(zone);
        Fixture f;
        PropsBuilder b;
        b.Time(0x820D, kMonday17Utc);
        RenderContext ctx{f.st, TextForm::Display};
        EXPECT_EQ(Narrow(render::RenderAppointment(ctx, b.list())), Narrow(L"START TIME : " + shown + L"\r\n")) << zone;
    }
}

// --- the sample stores against pffexport ---

namespace {

constexpr int64_t kEpochDelta = 11644473600;  // 1601-01-01 to 1970-01-01 in seconds

// pffexport's "Aug 09, 2021 17:00:00.000000000 UTC" as a FILETIME.
std::optional<uint64_t> ParseExportTime(const std::string& text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    int day = 0, year = 0, h = 0, m = 0, sec = 0;
    long long nanos = 0;
    // All seven fields must convert, otherwise there is no result. The month takes at most three
    // characters, which with the terminator fills the four-byte buffer.
    if (std::sscanf(text.c_str(), "%3s %d, %d %d:%d:%d.%lld UTC", month, &day, &year, &h, &m, &sec, &nanos) != 7)
        return std::nullopt;
    std::tm tm{};
    for (int i = 0; i < 12; ++i)
        if (std::string(month) == kMonths[i]) tm.tm_mon = i;
    tm.tm_mday = day;
    tm.tm_year = year - 1900;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    // timegm takes the fields as UTC. mktime would apply the process's zone, which the caller sets
    // to EST5, and move each time by five hours.
    const int64_t t = ::timegm(&tm);
    // For 9 August 2021 17:00 UTC, 1628528400 + 11644473600 = 13273002000 seconds, times
    // 10,000,000 gives 132730020000000000. The export's nine-digit fraction is in nanoseconds,
    // hence the division by 100 to get ticks.
    return static_cast<uint64_t>((t + kEpochDelta) * 10000000 + nanos / 100);
}

// The browsing text of a FILETIME in a zone `offsetHours` from UTC with no
// daylight saving.
std::wstring ExpectedLocal(uint64_t filetime, int offsetHours) {
    // The offset is added to the seconds and the sum is then split as UTC, so the result does not
    // depend on the process's zone. With -5, 17:00 becomes 12:00; fractions of a second are
    // dropped.
    const time_t t = static_cast<time_t>(static_cast<int64_t>(filetime / 10000000) - kEpochDelta + offsetHours * 3600);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    // The 24-hour clock stands together with the AM or PM mark, giving texts like "17:00 PM" as
    // the display form does.
    std::strftime(buf, sizeof buf, "%a %m/%d/%Y %H:%M %p", &tm);
    return platform::Utf8ToWide(buf);
}

struct OurAppointment {
    std::wstring subject;
    std::wstring saving, display;
    uint64_t start = 0;
};

// Takes pffexport's appointments as the reference and looks for each of them among our own
// renderings. Ours may hold more than the export without failing.
void CheckAppointmentsAgainstPffexport(const std::string& storeName, size_t atLeast) {
    SCOPED_TRACE(storeName);
    if (!HavePffexport()) GTEST_SKIP() << "pffexport is not installed";
    ScratchDir scratch;
    const std::vector<ExportedItem> theirs = PffexportItems(storeName, "Appointment.txt", scratch);
    // Without a minimum, an export that came back empty would pass, since the comparison loop
    // would have nothing to check.
    ASSERT_GE(theirs.size(), atLeast);

    // New York winter time without its summer rule: the expected texts are
    // then plain arithmetic on pffexport's UTC times.
    ScopedTimeZone tz("EST5");
    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSampleStore(st, StorePath(storeName)));
    // Has to follow the opening of the store and precede rendering, because the renderers find
    // named fields through this map.
    store::LoadNamedPropertyMap(st);
    std::vector<OurAppointment> ours;
    ForEachStoreMessage(st, [&](uint64_t, store::MessageRecord& rec, uint64_t) {
        const std::wstring cls = rec.props.GetString(0x001A);
        // A prefix test, so classes derived from IPM.Appointment are included. The return skips
        // this message alone and the walk goes on.
        if (cls.rfind(L"IPM.Appointment", 0) != 0) return;
        OurAppointment a;
        a.subject = rec.props.GetString(0x0037);
        RenderContext saving{st, TextForm::Saving};
        a.saving = render::RenderAppointment(saving, rec.props);
        a.start = saving.appointmentStart;
        RenderContext display{st, TextForm::Display};
        a.display = render::RenderAppointment(display, rec.props);
        EXPECT_EQ(display.appointmentStart, a.start);
        ours.push_back(std::move(a));
    });

    size_t matched = 0;
    for (const ExportedItem& t : theirs) {
        const std::string subject = t.Fact("Subject");
        SCOPED_TRACE(t.folder + " " + subject);
        const auto start = ParseExportTime(t.Fact("Start time"));
        const auto end = ParseExportTime(t.Fact("End time"));
        ASSERT_TRUE(start && end);
        // The saving form holds the full FILETIME, so matching on it is exact to the tick, where
        // the display form would match to the minute.
        const std::wstring startLine = Line(TextForm::Saving, L"START TIME", std::to_wstring(*start));
        const std::wstring endLine = Line(TextForm::Saving, L"END TIME", std::to_wstring(*end));
        const OurAppointment* a = nullptr;
        // A match must begin with both time rows and have a subject that contains the exported
        // one. The loop does not stop at a hit, so the last of several matches is used.
        for (const OurAppointment& o : ours)
            if (o.saving.rfind(startLine + endLine, 0) == 0 &&
                o.subject.find(platform::Utf8ToWide(subject)) != std::wstring::npos)
                a = &o;
        // Has to end the function on failure, since the pointer is dereferenced from here on.
        ASSERT_NE(a, nullptr) << "no appointment of ours starts and ends as pffexport's";
        ++matched;
        EXPECT_EQ(a->start, *start);
        // Cuts out the first two rows: the inner find gives the end of the first, the outer one
        // starts two characters later and finds the end of the second, and the final + 2 keeps its
        // CRLF.
        EXPECT_EQ(Narrow(a->display.substr(0, a->display.find(L"\r\n", a->display.find(L"\r\n") + 2) + 2)),
                  Narrow(Line(TextForm::Display, L"START TIME", ExpectedLocal(*start, -5)) +
                         Line(TextForm::Display, L"END TIME", ExpectedLocal(*end, -5))));
        // Location and recurrence: a line exactly when pffexport shows a value.
        const std::pair<const char*, const wchar_t*> texts[] = {{"Location", L"Location"},
                                                               {"Recurrence pattern", L"Recurrence Pattern"}};
        for (const auto& [key, label] : texts) {
            const std::wstring value = platform::Utf8ToWide(t.Fact(key));
            // The leading CRLF ties the label to the start of a row, so the same word inside a
            // value does not count. The time rows come first, so a row always precedes this one.
            const bool found = a->display.find(std::wstring(L"\r\n") + label + L" : ") != std::wstring::npos;
            if (value.empty())
                EXPECT_FALSE(found) << key;
            else
                EXPECT_NE(a->display.find(Line(TextForm::Display, label, value)), std::wstring::npos) << key;
        }
        // Busy status is the show-as number.
        if (t.Has("Busy status")) {
            // The export's number is read as hexadecimal, while the rendered row is decimal.
            const unsigned long busy = std::stoul(t.Fact("Busy status"), nullptr, 16);
            EXPECT_NE(a->saving.find(Line(TextForm::Saving, L"Show As", std::to_wstring(busy))), std::wstring::npos);
            // The index is the show-as number, so the order is fixed; the check on 4 below keeps
            // larger values from reading past the end.
            const wchar_t* const kPlain[] = {L"Free", L"Tentative", L"Busy", L"Out Of Office"};
            if (busy < 4)
                EXPECT_NE(a->saving.find(std::wstring(L"Show As: ") + kPlain[busy] + L"\r\n"), std::wstring::npos);
            EXPECT_EQ(a->display.find(L"Show As"), std::wstring::npos);
        }
    }
    EXPECT_EQ(matched, theirs.size());
}

}  // namespace

TEST(AppointmentRenderFixtures, Ost4kCalendarAgreesWithPffexport) {
    CheckAppointmentsAgainstPffexport("ost4k-calendar.ost", 150);
}

TEST(AppointmentRenderFixtures, AnsiStoreAppointmentAgreesWithPffexport) {
    CheckAppointmentsAgainstPffexport("gopst-32bit-ansi.pst", 1);
}

TEST(ItemRenderFixtures, EveryItemOfEverySampleStoreRendersInBothFormsAndLeavesNoFiles) {
    size_t rendered = 0;
    for (const std::string& name : AllStoreNames()) {
        SCOPED_TRACE(name);
        // Each store gets its own directory, so the count of leftover files further down concerns
        // this store alone.
        ScratchDir work;
        store::PstStore st(work.path() / "work");
        ASSERT_TRUE(OpenSampleStore(st, StorePath(name)));
        store::LoadNamedPropertyMap(st);
        ForEachStoreMessage(st, [&](uint64_t nid, store::MessageRecord& rec, uint64_t subBid) {
            const std::wstring cls = rec.props.GetString(0x001A);
            for (TextForm form : {TextForm::Display, TextForm::Saving}) {
                // A new context for each form, so nothing carries over from one rendering to the
                // next.
                RenderContext ctx{st, form};
                std::wstring text;
                if (cls.rfind(L"IPM.Contact", 0) == 0 || cls.rfind(L"IPM.DistList", 0) == 0)
                    text = render::RenderContact(ctx, rec.props, subBid);
                else if (cls.rfind(L"IPM.Appointment", 0) == 0)
                    text = render::RenderAppointment(ctx, rec.props);
                else if (cls.rfind(L"IPM.Task", 0) == 0)
                    text = render::RenderTask(ctx, rec.props);
                else if (cls.rfind(L"IPM.Activity", 0) == 0)
                    text = render::RenderJournal(ctx, rec.props);
                else
                    return;
                // Counts renderings, not items: each item is counted once per form, so the final
                // limit of 400 means more than 200 items. Messages of other classes have returned
                // before this point.
                ++rendered;
                // An item with nothing to show may render empty. Any other text must end with a
                // complete line and, when saving, open with a tagged row.
                if (!text.empty()) EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << std::hex << nid;
                if (form == TextForm::Saving && !text.empty()) EXPECT_EQ(text.rfind(L"<ITEM>", 0), 0u) << std::hex << nid;
            }
        });
        size_t left = 0;
        std::error_code ec;
        // A folder that does not exist sets the error code and ends the loop at once, which counts
        // as no files left. The count is taken while the store is still open, so files that its
        // destructor would remove are counted too.
        for (auto it = std::filesystem::recursive_directory_iterator(work.path() / "work", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) ++left;
        EXPECT_EQ(left, 0u) << "files left in the working folder";
    }
    EXPECT_GT(rendered, 400u);
}
