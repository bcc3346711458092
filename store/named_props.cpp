#include "store/named_props.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>
#include <vector>

#include "store/property_context.h"
#include "store/property_list.h"
#include "store/pst_store.h"

namespace store {

namespace {

// PS_MAPI and PS_PUBLIC_STRINGS: indexes 1 and 2, never in the GUID stream.
constexpr std::array<uint8_t, 16> kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::array<uint8_t, 16> kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Every entry of the map by its index: numeric names of any LID and set,
// string names with their text from the string stream. An entry whose set
// or string lies outside its stream, or whose index is taken already, is
// passed over (the first wins, as lookups go).
void LoadPropertyNames(PstStore& st, const std::vector<uint8_t>& guids, const std::vector<uint8_t>& entries,
                       const std::vector<uint8_t>* strings) {
    std::vector<PropertyNameEntry> names = st.propertyNames();
    for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
        const uint8_t* e = entries.data() + at;
        const uint32_t idOrOffset = Le32(e);
        const uint16_t guidField = Le16(e + 4);
        const uint32_t guidIndex = guidField >> 1;
        const uint32_t index = Le16(e + 6);
        PropertyNameEntry n;
        if (guidIndex == 1) {
            n.guid = kPsMapi;
        } else if (guidIndex == 2) {
            n.guid = kPsPublicStrings;
        } else if (guidIndex >= 3 && (guidIndex - 3) * 16 + 16 <= guids.size()) {
            std::copy_n(guids.data() + (guidIndex - 3) * 16, 16, n.guid.begin());
        } else {
            continue;
        }
        if ((guidField & 1) != 0) {
            if (strings == nullptr || uint64_t{idOrOffset} + 4 > strings->size()) continue;
            const uint32_t bytes = Le32(strings->data() + idOrOffset);
            if (bytes % 2 != 0 || uint64_t{idOrOffset} + 4 + bytes > strings->size()) continue;
            n.isString = true;
            const uint8_t* text = strings->data() + idOrOffset + 4;
            for (uint32_t i = 0; i + 1 < bytes; i += 2) n.name.push_back(static_cast<wchar_t>(text[i] | (text[i + 1] << 8)));
            // Surrogate pairs become one character where wchar_t holds it.
            if constexpr (sizeof(wchar_t) == 4) {
                std::wstring joined;
                for (size_t i = 0; i < n.name.size(); ++i) {
                    const uint32_t c = static_cast<uint32_t>(n.name[i]);
                    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n.name.size()) {
                        const uint32_t d = static_cast<uint32_t>(n.name[i + 1]);
                        if (d >= 0xDC00 && d < 0xE000) {
                            joined.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00)));
                            ++i;
                            continue;
                        }
                    }
                    joined.push_back(static_cast<wchar_t>(c));
                }
                n.name = std::move(joined);
            }
        } else {
            n.lid = idOrOffset;
        }
        n.known = true;
        if (index >= names.size()) names.resize(index + 1);
        if (!names[index].known) names[index] = std::move(n);
    }
    st.SetPropertyNames(std::move(names));
}

}  // namespace

// Reads 16 bytes. The first three GUID fields are stored little-endian, so their bytes are printed
// in reverse, and the last eight in order. The text is lowercase with braces, 38 characters, which
// fits the buffer.
std::wstring GuidText(const uint8_t* b) {
    wchar_t buf[48];
    std::swprintf(buf, 48,
                  L"{%.2x%.2x%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}", b[3], b[2], b[1], b[0],
                  b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

void LoadNamedPropertyMap(PstStore& st) {
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(kNidNameToIdMap, bidData, bidSub);
    LoadNamedPropertyMap(st, bidData, bidSub);
}

void LoadNamedPropertyMap(PstStore& st, uint64_t bidData, uint64_t bidSub) {
    if (bidData == 0) return;
    SubnodeList subnodes;
    st.ReadSubnodeList(bidSub, subnodes);
    PropertyList props;
    BlockStartList starts;
    ReadNodeProperties(st, bidData, props, subnodes, starts);

    std::vector<std::wstring> guids;
    if (auto g = props.GetBytes(tag::kNameidStreamGuid)) {
        for (size_t at = 0; at + 16 <= g->size(); at += 16) guids.push_back(GuidText(g->data() + at));
    }
    const auto entries = props.GetBytes(tag::kNameidStreamEntry);
    if (!entries) return;
    {
        const auto g = props.GetBytes(tag::kNameidStreamGuid);
        const auto strings = props.GetBytes(tag::kNameidStreamString);
        LoadPropertyNames(st, g ? *g : std::vector<uint8_t>(), *entries, strings ? &*strings : nullptr);
    }
    // Appended to what an earlier load found.
    NamedPropertyMap map = st.namedProps();
    for (size_t at = 0; at + 8 <= entries->size(); at += 8) {
        const uint8_t* e = entries->data() + at;
        const uint32_t dwPropertyId = Le32(e);
        // A string-named entry (bit 0) holds the offset of its name in the
        // string stream, or its hash, where a numeric one holds its LID:
        // taken as a LID it could pass for any property of its set. The
        // map keeps numeric names only. Indexes 1 and 2 are the standard
        // sets, which the GUID stream does not hold.
        if ((Le16(e + 4) & 1) != 0) continue;
        const uint32_t guidIndex = Le16(e + 4) >> 1;
        const uint32_t propIdx = Le16(e + 6);
        if (guidIndex < 3 || guidIndex - 3 >= guids.size()) continue;
        if (dwPropertyId <= 0x7FFF) continue;
        map.lid.push_back(dwPropertyId);
        map.propId.push_back(0x8000 + propIdx);
        map.guid.push_back(guids[guidIndex - 3]);
    }
    st.SetNamedProps(std::move(map));
}

bool IsWholeNamedPropertyMap(const PropertyList& props) {
    const PropertyRecord* count = props.FindProperty(tag::kNameidBucketCount);
    if (count == nullptr || count->type != kPtypInteger32) return false;
    const uint32_t buckets = props.GetInt32(tag::kNameidBucketCount);
    // Bucket ids run up from kNameidBucketBase, and this bound keeps the last one below 0xF000.
    if (buckets == 0 || buckets > 0xF000u - tag::kNameidBucketBase) return false;
    for (uint16_t id : {tag::kNameidStreamGuid, tag::kNameidStreamEntry, tag::kNameidStreamString}) {
        const PropertyRecord* r = props.FindProperty(id);
        if (r == nullptr || r->type != kPtypBinary) return false;
    }
    const auto guids = props.GetBytes(tag::kNameidStreamGuid);
    const auto entries = props.GetBytes(tag::kNameidStreamEntry);
    const auto strings = props.GetBytes(tag::kNameidStreamString);
    if (!guids || !entries || !strings) return false;
    if (guids->size() % 16 != 0 || entries->empty() || entries->size() % 8 != 0) return false;
    uint64_t bucketBytes = 0;
    for (const PropertyRecord& r : props) {
        if (r.id == tag::kNameidBucketCount || r.id == tag::kNameidStreamGuid || r.id == tag::kNameidStreamEntry ||
            r.id == tag::kNameidStreamString)
            continue;
        // Besides the count and the three streams, only binary properties within the announced
        // bucket range are accepted.
        if (r.id < tag::kNameidBucketBase || r.id - tag::kNameidBucketBase >= buckets || r.type != kPtypBinary)
            return false;
        const uint64_t n = props.ValueSize(r);
        if (n % 8 != 0) return false;
        bucketBytes += n;
    }
    // The buckets together must hold as many bytes as the entry stream, 8 for each entry.
    if (bucketBytes != entries->size()) return false;
    const size_t guidCount = guids->size() / 16;
    const size_t n = entries->size() / 8;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = entries->data() + i * 8;
        const uint16_t guidField = Le16(e + 4);
        const uint32_t guidIndex = guidField >> 1;
        // An entry's property index must equal its position, which rules out gaps, duplicates and
        // reordering.
        if (Le16(e + 6) != i) return false;
        if (guidIndex == 0 || (guidIndex >= 3 && guidIndex - 3 >= guidCount)) return false;
        if ((guidField & 1) != 0) {
            // The LID field is here an offset to a 4-byte length and the name's bytes: offset 0
            // with length 10 needs a stream of at least 14 bytes. The 64-bit offset keeps the sums
            // from wrapping.
            const uint64_t at = Le32(e);
            if (at + 4 > strings->size() || at + 4 + Le32(strings->data() + at) > strings->size()) return false;
        }
    }
    return true;
}

// The first entry with this LID wins, whatever its set; an unmapped LID comes back unchanged.
uint32_t FindNamedPropertyId(const PstStore& st, uint32_t lid) {
    const NamedPropertyMap& map = st.namedProps();
    for (size_t i = 0; i < map.lid.size(); ++i)
        if (map.lid[i] == lid) return map.propId[i];
    return lid;
}

// The set is compared as text, so `guid` must be written exactly as GuidText writes it.
bool FindNamedPropertyIdInSet(const PstStore& st, std::wstring_view guid, uint32_t lid, uint16_t& id) {
    const NamedPropertyMap& map = st.namedProps();
    for (size_t i = 0; i < map.lid.size(); ++i) {
        if (map.lid[i] != lid || map.guid[i] != guid) continue;
        // A property index of 0x8000 or more gives an id beyond 16 bits, which is refused rather
        // than cut.
        if (map.propId[i] > 0xFFFF) return false;
        id = static_cast<uint16_t>(map.propId[i]);
        return true;
    }
    return false;
}

bool FindNamedPropertyName(const PstStore& st, uint32_t propId, uint16_t& lid, std::wstring& guid) {
    const NamedPropertyMap& map = st.namedProps();
    if (const long i = st.NamedPropertyIndex(propId); i >= 0) {
        lid = static_cast<uint16_t>(map.lid[static_cast<size_t>(i)]);
        guid = map.guid[static_cast<size_t>(i)];
        return true;
    }
    lid = static_cast<uint16_t>(propId);
    guid.clear();
    return false;
}

}  // namespace store
