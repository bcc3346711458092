#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace store {
class PstStore;
class PropertyList;
}  // namespace store

namespace render {

// The two shapes of an item's text rendering: plain lines for the user who
// browses, tagged lines for a save, from which the item is rebuilt later.
enum class TextForm {
    Display,  // label " : " value "\r\n"; dates as local time
    Saving,   // "<ITEM>" label " : " value "</ITEM>\r\n"; dates as FILETIME numbers
};

// What the renderers take from the parser: the store (its named-property
// map and working folder), the form in force and, back out, the start of
// the last appointment rendered.
struct RenderContext {
    store::PstStore& st;
    TextForm form = TextForm::Display;
    // Raw FILETIME start of the last appointment rendered, for the planner;
    // 0 when it had none.
    uint64_t appointmentStart = 0;

    bool Saving() const { return form == TextForm::Saving; }
};

// Appends one line for a non-empty value; an empty value adds nothing.
void AppendItemLine(std::wstring& text, std::wstring_view value, std::wstring_view label, TextForm form);

// Saving form only: appends "<ITEM>" label " : " value "</ITEM>\r\n", zero
// included. The display form shows no numbers.
void AppendNumberLine(std::wstring& text, int32_t value, std::wstring_view label, TextForm form);

// Saving form only, and only for a set flag: appends the flag's line with
// its value.
void AppendFlagLine(std::wstring& text, uint8_t flag, std::wstring_view label, TextForm form);

// The property id a named property's LID stands for in this store (the LID
// itself when the store does not map it). False when the map names an id
// beyond 16 bits, which only a damaged map does: such an id names nothing,
// and cutting it down would read some other property.
bool NamedPropertyId(const store::PstStore& st, uint32_t lid, uint16_t& id);

// The property sets of the named fields the renderings read, as the map
// keeps their GUIDs.
inline constexpr std::wstring_view kPsetidAppointment = L"{00062002-0000-0000-c000-000000000046}";
inline constexpr std::wstring_view kPsetidTask = L"{00062003-0000-0000-c000-000000000046}";
inline constexpr std::wstring_view kPsetidAddress = L"{00062004-0000-0000-c000-000000000046}";
inline constexpr std::wstring_view kPsetidLog = L"{0006200a-0000-0000-c000-000000000046}";

// True when the store's named-property map gave any entry at all.
bool NamedMapIsReadable(const store::PstStore& st);

// The property id of the named property `lid` of the set `set`. With a
// readable map only the map's entry of that set and LID counts: the same
// LID in another set is another property, and an unmapped one is absent.
// Without a map the LID itself, where stores that have none keep it. A tag
// below 0x8000 is an ordinary property and stays as it is.
bool NamedPropertyIdInSet(const store::PstStore& st, std::wstring_view set, uint32_t lid, uint16_t& id);

// Readers of named properties by set and LID; absent or unmapped
// properties give empty text.
std::wstring NamedString(const RenderContext& ctx, const store::PropertyList& props, std::wstring_view set,
                         uint32_t lid);
std::wstring NamedTime(const RenderContext& ctx, const store::PropertyList& props, std::wstring_view set,
                       uint32_t lid);

// A date property's text in the form in force: its FILETIME number when
// saving, local time when browsing.
std::wstring TimeText(const RenderContext& ctx, const store::PropertyList& props, uint16_t id);

}  // namespace render
