#include "render/contact_render.h"

#include <algorithm>
#include <unordered_set>

#include "render/class_mapping.h"
#include "store/named_props.h"
#include "store/property_context.h"
#include "store/property_ids.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "store/value_sink.h"

namespace render {

namespace {

struct LabelRow {
    const wchar_t* label;
    uint32_t id;
};

// A contact field kept as a named property of the contact property set.
// A store numbers its named properties itself, so the field is found by
// its LID through the store's own name-to-id map. `rawId` (and
// `rawSecondId`, tried when the first gives empty text) are the property
// ids these fields usually get, read as they stand only when the store's
// map could not be read at all.
struct NamedRow {
    const wchar_t* label;
    uint16_t lid;
    uint16_t rawId;
    uint16_t rawSecondId = 0;
};


constexpr NamedRow kNamedRows[] = {
    {L"YOMI COMPANY NAME", 0x802E, 0x8002},
    {L"FILE UNDER", 0x8005, 0x8005},
    {L"DEPARTMENT", 0x8010, 0x8010},
    {L"HOME ADDRESS", 0x801A, 0x801A},
    {L"WORK ADDRESS", 0x801B, 0x801B},
    {L"OTHER ADDRESS", 0x801C, 0x801C},
    {L"POSTAL ADDRESS ID", 0x8022, 0x8022},
    {L"HTML WEBPAGE", 0x802B, 0x802B},
    {L"YOMI FIRST NAME", 0x802C, 0x802C},
    {L"YOMI LAST NAME", 0x802D, 0x802D},
    {L"WORK ADDRESS STREET", 0x8045, 0x8045},
    {L"WORK ADDRESS CITY", 0x8046, 0x8046},
    {L"WORK ADDRESS STATE", 0x8047, 0x8047},
    {L"WORK ADDRESS POSTAL CODE", 0x8048, 0x8048},
    {L"WORK ADDRESS COUNTRY", 0x8049, 0x8049},
    {L"WORK ADDRESS POST OFFICE BOX", 0x804A, 0x804A},
    {L"CONTACT USER FIELD1", 0x804F, 0x804F},
    {L"CONTACT USER FIELD2", 0x8050, 0x8050},
    {L"CONTACT USER FIELD3", 0x8051, 0x8051},
    {L"CONTACT USER FIELD4", 0x8052, 0x8052},
    {L"DISTRIBUTION LIST", 0x8053, 0x8053},
    {L"INSTANT MESSAGING ADDRESS", 0x8062, 0x8062},
    {L"EMAIL1 DISPLAY NAME", 0x8080, 0x80A9, 0x8080},
    {L"EMAIL1 ADDRESS TYPE", 0x8082, 0x8082},
    {L"EMAIL1 EMAIL ADDRESS", 0x8083, 0x8083},
    {L"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, 0x8084},
    {L"EMAIL1 EMAIL TYPE", 0x8087, 0x8087},
    {L"EMAIL2 DISPLAY NAME", 0x8090, 0x80AA, 0x8090},
    {L"EMAIL2 ADDRESS TYPE", 0x8092, 0x8092},
    {L"EMAIL2 EMAIL ADDRESS", 0x8093, 0x8093},
    {L"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, 0x8094},
    {L"EMAIL3 DISPLAY NAME", 0x80A0, 0x80AB, 0x80A0},
    {L"EMAIL3 ADDRESS TYPE", 0x80A2, 0x80A2},
    {L"EMAIL3 EMAIL ADDRESS", 0x80A3, 0x80A3},
    {L"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, 0x80A4},
    {L"FAX1 ADDRESS TYPE", 0x80B2, 0x80B2},
    {L"FAX1 EMAIL ADDRESS", 0x80B3, 0x80B3},
    {L"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, 0x80B4},
    // The repeated words of the FAX2 and FAX3 labels are part of the texts
    // users and the item rebuild have always seen.
    {L"FAX2 ADDRESS TYPE FAX2", 0x80C2, 0x80C2},
    {L"FAX2 EMAIL ADDRESS FAX2", 0x80C3, 0x80C3},
    {L"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, 0x80C4},
    {L"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, 0x80D2},
    {L"FAX3 EMAIL ADDRESS FAX3", 0x80D3, 0x80D3},
    {L"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, 0x80D4},
    {L"FREE BUSY LOCATION", 0x80D8, 0x80D8},
    {L"HOME ADDRESS COUNTRY CODE", 0x80DA, 0x80DA},
    {L"WORK ADDRESS COUNTRY CODE", 0x80DB, 0x80DB},
    {L"OTHER ADDRESS COUNTRY CODE", 0x80DC, 0x80DC},
    {L"ADDRESS COUNTRY CODE", 0x80DD, 0x80DD},
};

bool MapIsReadable(const store::PstStore& st) { return NamedMapIsReadable(st); }

std::wstring ContactFieldText(const RenderContext& ctx, const store::PropertyList& props, const NamedRow& row) {
    if (MapIsReadable(ctx.st)) {
        uint16_t id = 0;
        return store::FindNamedPropertyIdInSet(ctx.st, kPsetidAddress, row.lid, id) ? props.GetString(id, false)
                                                                                     : std::wstring();
    }
    std::wstring value = props.GetString(row.rawId, false);
    if (value.empty() && row.rawSecondId != 0) value = props.GetString(row.rawSecondId, false);
    return value;
}

// Fixed property tags. Several tags show under two labels.
constexpr LabelRow kFixedRows[] = {
    {L"ACCOUNT", 0x3A00},
    {L"CALLBACK TELEPHONE NUMBER", 0x3A02},
    {L"GENERATION", 0x3A05},
    {L"GIVEN NAME", 0x3A06},
    {L"GOVERNMENT ID NUMBER", 0x3A07},
    {L"BUSINESS TELEPHONE NUMBER", 0x3A08},
    {L"OFFICE TELEPHONE NUMBER", 0x3A08},
    {L"HOME TELEPHONE NUMBER", 0x3A09},
    {L"INITIALS", 0x3A0A},
    {L"KEYWORD", 0x3A0B},
    {L"LANGUAGE", 0x3A0C},
    {L"LOCATION", 0x3A0D},
    {L"MHS COMMON NAME", 0x3A0F},
    {L"ORGANIZATIONAL ID NUMBER", 0x3A10},
    {L"SURNAME", 0x3A11},
    {L"ORIGINAL DISPLAY NAME", 0x3A13},
    {L"POSTAL ADDRESS", 0x3A15},
    {L"COMPANY NAME", 0x3A16},
    {L"TITLE", 0x3A17},
    {L"DEPARTMENT NAME", 0x3A18},
    {L"OFFICE LOCATION", 0x3A19},
    {L"PRIMARY TELEPHONE NUMBER", 0x3A1A},
    {L"BUSINESS2 TELEPHONE NUMBER", 0x3A1B},
    {L"OFFICE2 TELEPHONE NUMBER", 0x3A1B},
    {L"MOBILE TELEPHONE NUMBER", 0x3A1C},
    {L"CELLULAR TELEPHONE NUMBER", 0x3A1C},
    {L"RADIO TELEPHONE NUMBER", 0x3A1D},
    {L"CAR TELEPHONE NUMBER", 0x3A1E},
    {L"OTHER TELEPHONE NUMBER", 0x3A1F},
    {L"TRANSMITABLE DISPLAY NAME", 0x3A20},
    {L"PAGER TELEPHONE NUMBER", 0x3A21},
    {L"BEEPER TELEPHONE NUMBER", 0x3A21},
    {L"PRIMARY FAX NUMBER", 0x3A23},
    {L"BUSINESS FAX NUMBER", 0x3A24},
    {L"HOME FAX NUMBER", 0x3A25},
    {L"COUNTRY", 0x3A26},
    {L"BUSINESS ADDRESS COUNTRY", 0x3A26},
    {L"LOCALITY", 0x3A27},
    {L"BUSINESS ADDRESS CITY", 0x3A27},
    {L"STATE OR PROVINCE", 0x3A28},
    {L"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28},  // two spaces, as it always was
    {L"STREET ADDRESS", 0x3A29},
    {L"BUSINESS ADDRESS STREET", 0x3A29},
    {L"POSTAL CODE", 0x3A2A},
    {L"BUSINESS ADDRESS POSTAL CODE", 0x3A2A},
    {L"POST OFFICE BOX", 0x3A2B},
    {L"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B},
    {L"TELEX NUMBER", 0x3A2C},
    {L"ISDN NUMBER", 0x3A2D},
    {L"ASSISTANT TELEPHONE NUMBER", 0x3A2E},
    {L"HOME2 TELEPHONE NUMBER", 0x3A2F},
    {L"ASSISTANT", 0x3A30},
    {L"HOBBIES", 0x3A43},
    {L"MIDDLE NAME", 0x3A44},
    {L"DISPLAY NAME PREFIX", 0x3A45},
    {L"PROFESSION", 0x3A46},
    {L"PREFERRED BY NAME", 0x3A47},
    {L"SPOUSE NAME", 0x3A48},
    {L"COMPUTER NETWORK NAME", 0x3A49},
    {L"CUSTOMER ID", 0x3A4A},
    {L"TTYTDD PHONE NUMBER", 0x3A4B},
    {L"FTP SITE", 0x3A4C},
    {L"MANAGER NAME", 0x3A4E},
    {L"NICKNAME", 0x3A4F},
    {L"PERSONAL HOME PAGE", 0x3A50},
    {L"BUSINESS HOME PAGE", 0x3A51},
    {L"COMPANY MAIN PHONE NUMBER", 0x3A57},
    {L"HOME ADDRESS CITY", 0x3A59},
    {L"HOME ADDRESS COUNTRY", 0x3A5A},
    {L"HOME ADDRESS POSTAL CODE", 0x3A5B},
    {L"HOME ADDRESS STATE OR PROVINCE", 0x3A5C},
    {L"HOME ADDRESS STREET", 0x3A5D},
    {L"HOME ADDRESS POST OFFICE BOX", 0x3A5E},
    {L"OTHER ADDRESS CITY", 0x3A5F},
    {L"OTHER ADDRESS COUNTRY", 0x3A60},
    {L"OTHER ADDRESS POSTAL CODE", 0x3A61},
    {L"OTHER ADDRESS STATE OR PROVINCE", 0x3A62},
    {L"OTHER ADDRESS STREET", 0x3A63},
    {L"OTHER ADDRESS POST OFFICE BOX", 0x3A64},
};

constexpr LabelRow kDateRows[] = {
    {L"WEDDING_ANNIVERSARY", 0x3A41},
    {L"BIRTHDAY", 0x3A42},
};

static_assert(std::size(kNamedRows) + std::size(kFixedRows) + std::size(kDateRows) == 130);

constexpr wchar_t kMemberLabel[] = L"CONTACT DL ITEM";

// Where a distribution list may keep its one-off member list, in the order
// tried. All but one are taken as property ids as they stand.
constexpr uint32_t kMemberListIds[] = {0x8083, 0x8100, 0, 0x803D, 0x8105};
constexpr size_t kMappedMemberListSlot = 2;
constexpr uint32_t kOneOffMembersLid = 0x8054;

// Appends the entries of one decoded subnode, skipping addresses already
// listed. Kept to one pass over a hash set: a damaged subnode can hold
// millions of entries, and a list search per entry would never end.
void MergeMembers(ListMembers& into, std::unordered_set<std::wstring>& seen, ListMembers& found) {
    for (size_t i = 0; i < found.addresses.size() && into.addresses.size() < kMaxListMembers; ++i) {
        if (!seen.insert(found.addresses[i]).second) continue;
        into.names.push_back(std::move(found.names[i]));
        into.addressTypes.push_back(std::move(found.addressTypes[i]));
        into.addresses.push_back(std::move(found.addresses[i]));
    }
}

void ReadMembersFromSubnodes(RenderContext& ctx, uint64_t subnodeBid, ListMembers& members) {
    store::SubnodeList subnodes;
    ctx.st.ReadSubnodeList(subnodeBid, subnodes);
    std::unordered_set<std::wstring> seen(members.addresses.begin(), members.addresses.end());
    // Every subnode is read whole, one at a time, and the whole search reads
    // no more than one value of the largest size we accept.
    uint64_t budget = store::kMaxValueBytes;
    for (size_t i = 0; i < subnodes.size(); ++i) {
        if (ctx.st.Stopped() || budget == 0 || members.addresses.size() >= kMaxListMembers) return;
        std::vector<uint8_t> bytes;
        // An empty or oversized subnode ends the search, as an empty copy
        // of it would.
        if (!store::ReadSubnodeBytes(ctx.st, subnodes.nid[i], subnodes, budget, bytes, nullptr)) return;
        budget -= std::min<uint64_t>(budget, bytes.size());
        ListMembers found;
        store::ReadOneOffList(bytes.data(), bytes.size(), found.names, found.addressTypes, found.addresses, false);
        MergeMembers(members, seen, found);
    }
}

}  // namespace

ListMembers ReadListMembers(RenderContext& ctx, const store::PropertyList& props, uint64_t subnodeBid) {
    ListMembers members;
    for (size_t slot = 0; slot < std::size(kMemberListIds); ++slot) {
        uint32_t id = kMemberListIds[slot];
        if (slot == kMappedMemberListSlot) {
            uint16_t mapped = 0;
            if (MapIsReadable(ctx.st)) {
                if (!store::FindNamedPropertyIdInSet(ctx.st, kPsetidAddress, kOneOffMembersLid, mapped)) continue;
            } else if (!NamedPropertyId(ctx.st, kOneOffMembersLid, mapped)) {
                continue;
            }
            id = mapped;
        }
        if (store::ReadOneOffList(props, static_cast<uint16_t>(id), members.names, members.addressTypes,
                                  members.addresses, false))
            return members;
    }
    ReadMembersFromSubnodes(ctx, subnodeBid, members);
    return members;
}

std::wstring RenderContact(RenderContext& ctx, const store::PropertyList& props, uint64_t subnodeBid) {
    std::wstring text;
    for (const NamedRow& row : kNamedRows) AppendItemLine(text, ContactFieldText(ctx, props, row), row.label, ctx.form);
    for (const LabelRow& row : kFixedRows)
        AppendItemLine(text, props.GetString(static_cast<uint16_t>(row.id), false), row.label, ctx.form);
    for (const LabelRow& row : kDateRows)
        AppendItemLine(text, TimeText(ctx, props, static_cast<uint16_t>(row.id)), row.label, ctx.form);

    if (ItemKindFromClass(props.GetString(store::tag::kMessageClass, false)) != ItemKind::DistList) return text;
    const ListMembers members = ReadListMembers(ctx, props, subnodeBid);
    for (size_t i = 0; i < members.names.size(); ++i) {
        const std::wstring value =
            L" " + members.names[i] + L" TYPE : " + members.addressTypes[i] + L" EMAIL ID : " + members.addresses[i];
        AppendItemLine(text, value, kMemberLabel, ctx.form);
    }
    return text;
}

}  // namespace render
