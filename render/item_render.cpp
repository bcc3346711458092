/*
 * Builds the text of a task, a journal entry or an appointment from constant tables that pair a
 * label with the property to read. For each row the renderers look the value up by set and LID,
 * then hand it to the line writers, which drop empty values and apply the form in ctx. Line order
 * is table order, times before texts. Appointments go further: they carry numbers and flags that
 * appear only when saving, and they leave their raw start in ctx for the caller.
 */
#include "render/item_render.h"

#include <iterator>

#include "store/property_ids.h"
#include "store/property_list.h"

namespace render {

namespace {

// A named field: its label, and its property set and LID.
struct TextRow {
    // Written out unchanged as the start of the line. In the saving form it is part of the text
    // the item is rebuilt from, so a changed label changes saved data as well as the display.
    const wchar_t* label;
    uint32_t lid;
    // Empty in rows that give only a tag. That works for tags below 0x8000 alone, because
    // NamedPropertyIdInSet returns those before it looks at the set.
    std::wstring_view set;
};

constexpr uint32_t kTaskStartDateLid = 0x8104;

constexpr TextRow kTaskTimeRows[] = {
    {L"DUE DATE", 0x8105, kPsetidTask},
    {L"COMPLETED DATE", 0x810F, kPsetidTask},
    {L"LAST UPDATED", 0x8115, kPsetidTask},
};

constexpr TextRow kTaskTextRows[] = {
    {L"TASK OWNER", 0x811F, kPsetidTask},
    {L"TASK ASSIGNER", 0x8121, kPsetidTask},
    {L"TASK LAST USER", 0x8122, kPsetidTask},
    {L"TASK LAST DELEGATE", 0x8125, kPsetidTask},
    {L"TASK ROLE", 0x8127, kPsetidTask},
};

constexpr TextRow kJournalTimeRows[] = {
    {L"START TIME", 0x8706, kPsetidLog},
    {L"END TIME", 0x8708, kPsetidLog},
};

// The last three are ordinary tags, read as they are. The labels' spelling
// is the one the item rebuild and users have always seen.
constexpr TextRow kJournalTextRows[] = {
    {L"TYPE DESCRIPTION", 0x8712, kPsetidLog},
    {L"COMPANY", 0x3A16},
    {L"CATAGORIES", 0x2328},
    {L"Contact Name", 0x3303},
};

// The row index also links a flag to its label in RenderAppointment. ReadFlag is given just the
// LID and searches kPsetidAppointment, so a row naming another set would still be looked up in
// that one.
constexpr TextRow kAppointmentFlagRows[] = {
    {L"Send As ICAL Boolean", 0x8200, kPsetidAppointment},
    {L"Exceptional Body", 0x8206, kPsetidAppointment},
    {L"Forward Instance", 0x820A, kPsetidAppointment},
    {L"Exceptional Attendees", 0x822B, kPsetidAppointment},
    {L"Auto Fill Location", 0x823A, kPsetidAppointment},
    {L"Is an online meeting", 0x8240, kPsetidAppointment},
    {L"Net meeting auto start", 0x8244, kPsetidAppointment},
    {L"Conference server allow", 0x8246, kPsetidAppointment},
    {L"Appointment counter proposal", 0x8257, kPsetidAppointment},
    {L"Appointment Not Allow Propose", 0x825A, kPsetidAppointment},
};

constexpr TextRow kAppointmentTextRows[] = {
    {L"Location", 0x8208, kPsetidAppointment},
    {L"Meeting Url", 0x8209, kPsetidAppointment},
    {L"Time Zone", 0x8234, kPsetidAppointment},
    {L"All Attendees", 0x8238, kPsetidAppointment},
    {L"To Attendees", 0x823B, kPsetidAppointment},
    {L"CC Attendees", 0x823C, kPsetidAppointment},
    {L"Net Meeting Server", 0x8242, kPsetidAppointment},
    {L"Net Meeting Organizer Alias", 0x8243, kPsetidAppointment},
    {L"Net Meeting Document Path Name", 0x8247, kPsetidAppointment},
    {L"Net Show URL", 0x8248, kPsetidAppointment},
    {L"Conference Server Password", 0x8249, kPsetidAppointment},
    {L"Appointment Reply Name", 0x8230, kPsetidAppointment},
    {L"Recurrence Pattern", 0x8232, kPsetidAppointment},
};

constexpr uint32_t kShowAsLid = 0x8205;
constexpr uint32_t kLabelColourLid = 0x8214;

// The position is the stored value: 0 gives Free, 2 gives Busy. A line inserted in the middle
// would shift the meaning of each value after it.
constexpr const wchar_t* kShowAsLines[] = {
    L"Show As: Free\r\n",
    L"Show As: Tentative\r\n",
    L"Show As: Busy\r\n",
    L"Show As: Out Of Office\r\n",
};

// Indexed by the stored value like the table above, with eleven lines for 0 to 10; 5 picks Must
// Attend.
constexpr const wchar_t* kLabelColourLines[] = {
    L"LABEL: None\r\n",     L"LABEL: Importent\r\n",     L"LABEL: Business\r\n",  L"LABEL: Personal\r\n",
    L"LABEL: Vacation\r\n", L"LABEL: Must Attend\r\n",   L"LABEL: Travel Request\r\n",
    L"LABEL: Need Prep\r\n", L"LABEL: Birthday\r\n",     L"LABEL: Anniversary\r\n", L"LABEL: Phone Call\r\n",
};

// A one-byte value counts, and so does a Boolean as the store reader keeps
// it (in the four bytes of its record); any other value is left clear.
uint8_t ReadFlag(const RenderContext& ctx, const store::PropertyList& props, uint32_t lid) {
    // An unmapped LID, a missing property and empty data all end as 0, the same as a stored false,
    // and AppendFlagLine then writes no line.
    uint16_t id = 0;
    if (!NamedPropertyIdInSet(ctx.st, kPsetidAppointment, lid, id)) return 0;
    const store::PropertyRecord* r = props.FindProperty(id);
    if (r == nullptr || r->data.empty()) return 0;
    if (r->length == 1) return r->data[0] != 0 ? 1 : 0;
    // The size check comes before the four bytes are read, since the record's length alone does
    // not prove that data holds them. Bytes 00 01 00 00 count as set because the test ORs all
    // four.
    if (r->length == 4 && r->type == store::kPtypBoolean && r->data.size() >= 4)
        return (r->data[0] | r->data[1] | r->data[2] | r->data[3]) != 0 ? 1 : 0;
    return 0;
}

// An unmapped LID gives 0, which the caller cannot tell from a stored 0.
uint32_t AppointmentInt32(const RenderContext& ctx, const store::PropertyList& props, uint32_t lid) {
    uint16_t id = 0;
    return NamedPropertyIdInSet(ctx.st, kPsetidAppointment, lid, id) ? props.GetInt32(id) : 0;
}

// Gives the number itself, where NamedTime gives text whose shape depends on the form.
uint64_t AppointmentInt64(const RenderContext& ctx, const store::PropertyList& props, uint32_t lid) {
    uint16_t id = 0;
    return NamedPropertyIdInSet(ctx.st, kPsetidAppointment, lid, id) ? props.GetInt64(id) : 0;
}

// The plain line a value picks from `lines`; nothing for a value past the
// end or negative.
template <size_t N>
void AppendPlainLine(std::wstring& text, int32_t value, const wchar_t* const (&lines)[N]) {
    // N comes from the array argument, so the limit follows the table: with the four Show As
    // lines, 3 appends Out Of Office and 4 appends nothing.
    if (value >= 0 && static_cast<size_t>(value) < N) text += lines[value];
}

}  // namespace

std::wstring RenderTask(const RenderContext& ctx, const store::PropertyList& props) {
    const std::wstring start = NamedTime(ctx, props, kPsetidTask, kTaskStartDateLid);
    std::wstring text;
    AppendItemLine(text, start, L"START DATE", ctx.form);
    for (const TextRow& row : kTaskTimeRows) AppendItemLine(text, NamedTime(ctx, props, row.set, row.lid), row.label, ctx.form);
    for (const TextRow& row : kTaskTextRows)
        AppendItemLine(text, NamedString(ctx, props, row.set, row.lid), row.label, ctx.form);
    return text;
}

std::wstring RenderJournal(const RenderContext& ctx, const store::PropertyList& props) {
    std::wstring text;
    for (const TextRow& row : kJournalTimeRows)
        AppendItemLine(text, NamedTime(ctx, props, row.set, row.lid), row.label, ctx.form);
    // One loop serves both kinds of row: 0x8712 goes through the named-property map, while 0x3A16
    // is used directly as the property id.
    for (const TextRow& row : kJournalTextRows)
        AppendItemLine(text, NamedString(ctx, props, row.set, row.lid), row.label, ctx.form);
    return text;
}

// Takes ctx by non-const reference because it stores the start there. All values are read first
// and the text is put together afterwards.
std::wstring RenderAppointment(RenderContext& ctx, const store::PropertyList& props) {
    uint8_t flags[std::size(kAppointmentFlagRows)];
    for (size_t i = 0; i < std::size(kAppointmentFlagRows); ++i)
        flags[i] = ReadFlag(ctx, props, kAppointmentFlagRows[i].lid);
    // The cast keeps the bits, so 0xFFFFFFFF becomes -1: the tagged line records -1 and
    // AppendPlainLine skips it.
    const int32_t showAs = static_cast<int32_t>(AppointmentInt32(ctx, props, kShowAsLid));
    const int32_t labelColour = static_cast<int32_t>(AppointmentInt32(ctx, props, kLabelColourLid));
    const std::wstring start = NamedTime(ctx, props, kPsetidAppointment, store::lid::kAppointmentStart);
    const std::wstring end = NamedTime(ctx, props, kPsetidAppointment, store::lid::kAppointmentEnd);
    // Assigned on every call, even without a start, so the start of an earlier appointment cannot
    // linger in a reused ctx.
    ctx.appointmentStart = AppointmentInt64(ctx, props, store::lid::kAppointmentStart);

    std::wstring text;
    AppendItemLine(text, start, L"START TIME", ctx.form);
    AppendItemLine(text, end, L"END TIME", ctx.form);
    for (const TextRow& row : kAppointmentTextRows)
        AppendItemLine(text, NamedString(ctx, props, row.set, row.lid), row.label, ctx.form);
    AppendNumberLine(text, showAs, L"Show As", ctx.form);
    AppendNumberLine(text, labelColour, L"LABEL", ctx.form);
    for (size_t i = 0; i < std::size(kAppointmentFlagRows); ++i)
        AppendFlagLine(text, flags[i], kAppointmentFlagRows[i].label, ctx.form);
    // When saving, the same two values appear twice, first as tagged numbers and here as words. A
    // showAs of 2 gives "<ITEM>Show As : 2</ITEM>" above and "Show As: Busy" here. A value outside
    // its table keeps just the tagged line.
    if (ctx.Saving()) {
        AppendPlainLine(text, showAs, kShowAsLines);
        AppendPlainLine(text, labelColour, kLabelColourLines);
    }
    return text;
}

}  // namespace render
