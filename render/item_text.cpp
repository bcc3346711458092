/*
 * Writes the lines of an item's text in the display or saving form, and finds the property behind
 * a LID so its value can be read. The readers resolve the LID first and return empty text when
 * that fails; AppendItemLine then skips the empty value, so a renderer can chain the two without
 * checking for absence.
 */
#include "render/item_text.h"

#include "store/named_props.h"
#include "store/property_list.h"
#include "store/pst_store.h"

namespace render {

namespace {

constexpr std::wstring_view kOpenTag = L"<ITEM>";
constexpr std::wstring_view kCloseTag = L"</ITEM>";
constexpr std::wstring_view kSeparator = L" : ";
constexpr std::wstring_view kLineEnd = L"\r\n";

// The saving layout shared by the three line writers: label LABEL with value 3 becomes
// "<ITEM>LABEL : 3</ITEM>" and a line end.
void AppendTagged(std::wstring& text, std::wstring_view value, std::wstring_view label) {
    text.reserve(text.size() + kOpenTag.size() + label.size() + kSeparator.size() + value.size() + kCloseTag.size() +
                 kLineEnd.size());
    text += kOpenTag;
    text += label;
    text += kSeparator;
    text += value;
    text += kCloseTag;
    text += kLineEnd;
}

}  // namespace

void AppendItemLine(std::wstring& text, std::wstring_view value, std::wstring_view label, TextForm form) {
    if (value.empty()) return;
    if (form == TextForm::Saving) {
        AppendTagged(text, value, label);
        return;
    }
    text.reserve(text.size() + label.size() + kSeparator.size() + value.size() + kLineEnd.size());
    text += label;
    text += kSeparator;
    text += value;
    text += kLineEnd;
}

// Zero is written too, unlike in AppendFlagLine, so a saved item states its number even when it is
// 0.
void AppendNumberLine(std::wstring& text, int32_t value, std::wstring_view label, TextForm form) {
    if (form != TextForm::Saving) return;
    AppendTagged(text, std::to_wstring(value), label);
}

void AppendFlagLine(std::wstring& text, uint8_t flag, std::wstring_view label, TextForm form) {
    if (form != TextForm::Saving || flag == 0) return;
    AppendTagged(text, std::to_wstring(static_cast<int>(flag)), label);
}

bool NamedPropertyId(const store::PstStore& st, uint32_t lid, uint16_t& id) {
    // Held in 32 bits until checked: cut to 16 bits, 0x18105 would turn into 0x8105.
    const uint32_t mapped = store::FindNamedPropertyId(st, lid);
    if (mapped > 0xFFFF) return false;
    id = static_cast<uint16_t>(mapped);
    return true;
}

bool NamedMapIsReadable(const store::PstStore& st) { return !st.namedProps().lid.empty(); }

bool NamedPropertyIdInSet(const store::PstStore& st, std::wstring_view set, uint32_t lid, uint16_t& id) {
    // Tested before the map, so ordinary tags resolve whether or not the store has one, and the
    // set is ignored for them.
    if (lid < 0x8000) {
        id = static_cast<uint16_t>(lid);
        return true;
    }
    // Once the map has entries its answer is final; a failed lookup does not fall back to the LID
    // below.
    if (NamedMapIsReadable(st)) return store::FindNamedPropertyIdInSet(st, set, lid, id);
    // Reached only without map entries. 0x8105 then stands for itself, while 0x12345 is refused
    // because the cast would make it 0x2345.
    if (lid > 0xFFFF) return false;
    id = static_cast<uint16_t>(lid);
    return true;
}

std::wstring NamedString(const RenderContext& ctx, const store::PropertyList& props, std::wstring_view set,
                         uint32_t lid) {
    uint16_t id = 0;
    if (!NamedPropertyIdInSet(ctx.st, set, lid, id)) return {};
    return props.GetString(id, false);
}

std::wstring NamedTime(const RenderContext& ctx, const store::PropertyList& props, std::wstring_view set,
                       uint32_t lid) {
    uint16_t id = 0;
    if (!NamedPropertyIdInSet(ctx.st, set, lid, id)) return {};
    return TimeText(ctx, props, id);
}

std::wstring TimeText(const RenderContext& ctx, const store::PropertyList& props, uint16_t id) {
    // The form is passed on as a flag, so the same property gives different text when saving and
    // when browsing.
    return props.GetTimeText(id, ctx.Saving());
}

}  // namespace render
