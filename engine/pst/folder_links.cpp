#include "engine/pst/folder_links.h"

#include <algorithm>

#include "engine/pst/bytes.h"
#include "store/property_ids.h"
#include "store/types.h"

namespace engine::pst {

namespace {

constexpr uint16_t kAdditionalRenEntryIds = 0x36D8;    // multi-valued entry ids
constexpr uint16_t kAdditionalRenEntryIdsEx = 0x36D9;  // blocks of elements
constexpr uint16_t kFreeBusyEntryIds = 0x36E4;         // multi-valued entry ids

// An entry id in the store's own form: flags, UID, node id.
constexpr size_t kStoreEntryIdSize = 24;
// An Exchange folder's: flags, provider UID, folder type, then its source
// key (database GUID and global counter) and two bytes of padding.
constexpr size_t kExchangeFolderEntryIdSize = 46;
constexpr size_t kExchangeSourceKeyAt = 22;
constexpr size_t kSourceKeySize = 22;

// Elements of the extended list's blocks.
constexpr uint16_t kElementEntryId = 0x0001;

std::vector<uint8_t> Relink(const std::vector<uint8_t>& e, const std::vector<FolderOrigin>& folders,
                            const std::function<std::vector<uint8_t>(uint32_t)>& entryIdOf) {
    const uint32_t nid = FolderNamedBy(e.data(), e.size(), folders);
    return nid == 0 ? std::vector<uint8_t>() : entryIdOf(nid);
}

// A multi-valued binary as a property context holds it: a count, the
// offsets of the values, the values. False when it is not one.
bool SplitMultiple(const std::vector<uint8_t>& v, std::vector<std::vector<uint8_t>>& out) {
    out.clear();
    if (v.size() < 4) return false;
    const uint32_t count = store::Le32(v.data());
    if (count > (v.size() - 4) / 4) return false;
    std::vector<uint64_t> at(count + 1);
    for (uint32_t i = 0; i < count; ++i) at[i] = store::Le32(v.data() + 4 + 4 * size_t(i));
    at[count] = v.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (at[i] < 4 + 4 * uint64_t(count) || at[i] > at[i + 1]) return false;
        out.emplace_back(v.begin() + long(at[i]), v.begin() + long(at[i + 1]));
    }
    return true;
}

std::vector<uint8_t> JoinMultiple(const std::vector<std::vector<uint8_t>>& values) {
    std::vector<uint8_t> v;
    Append32(v, uint32_t(values.size()));
    uint32_t at = uint32_t(4 + 4 * values.size());
    for (const auto& one : values) {
        Append32(v, at);
        at += uint32_t(one.size());
    }
    for (const auto& one : values) v.insert(v.end(), one.begin(), one.end());
    return v;
}

// The extended list: blocks of an id, a size and elements (an id, a size,
// the data), ended by a block of id 0. Each block's entry id element is
// given anew; a block whose entry id names no folder here is left out.
std::optional<std::vector<uint8_t>> RelinkBlocks(const std::vector<uint8_t>& v,
                                                 const std::vector<FolderOrigin>& folders,
                                                 const std::function<std::vector<uint8_t>(uint32_t)>& entryIdOf) {
    std::vector<uint8_t> out;
    size_t at = 0;
    bool kept = false;
    while (at + 4 <= v.size()) {
        const uint16_t persistId = store::Le16(v.data() + at);
        const size_t size = store::Le16(v.data() + at + 2);
        if (persistId == 0) break;
        if (at + 4 + size > v.size()) return std::nullopt;
        std::vector<uint8_t> elements;
        bool named = false, broken = false;
        for (size_t e = at + 4; e < at + 4 + size;) {
            if (e + 4 > at + 4 + size) {
                broken = true;
                break;
            }
            const uint16_t elementId = store::Le16(v.data() + e);
            const size_t elementSize = store::Le16(v.data() + e + 2);
            if (e + 4 + elementSize > at + 4 + size) {
                broken = true;
                break;
            }
            std::vector<uint8_t> data(v.begin() + long(e + 4), v.begin() + long(e + 4 + elementSize));
            if (elementId == kElementEntryId) {
                data = Relink(data, folders, entryIdOf);
                named = !data.empty();
                if (!named) break;
            }
            Append16(elements, elementId);
            Append16(elements, uint16_t(data.size()));
            elements.insert(elements.end(), data.begin(), data.end());
            e += 4 + elementSize;
        }
        if (broken) return std::nullopt;
        if (named && elements.size() <= 0xFFFF) {
            Append16(out, persistId);
            Append16(out, uint16_t(elements.size()));
            out.insert(out.end(), elements.begin(), elements.end());
            kept = true;
        }
        at += 4 + size;
    }
    if (!kept) return std::nullopt;
    Append32(out, 0);  // the closing block: id 0, no elements
    return out;
}

}  // namespace

bool IsFolderLink(uint16_t id) {
    // PR_IPM_APPOINTMENT_ENTRYID to PR_IPM_DRAFTS_ENTRYID, the additional
    // special folders, the free/busy folders.
    return (id >= 0x36D0 && id <= 0x36D9) || id == kFreeBusyEntryIds;
}

uint32_t FolderNamedBy(const uint8_t* e, size_t n, const std::vector<FolderOrigin>& folders) {
    if (e == nullptr) return 0;
    if (n == kStoreEntryIdSize) {
        for (const FolderOrigin& f : folders)
            if (f.entryId.size() == kStoreEntryIdSize && std::equal(e + 4, e + n, f.entryId.begin() + 4))
                return f.nid;
    } else if (n == kExchangeFolderEntryIdSize) {
        for (const FolderOrigin& f : folders)
            if (f.sourceKey.size() == kSourceKeySize &&
                std::equal(f.sourceKey.begin(), f.sourceKey.end(), e + kExchangeSourceKeyAt))
                return f.nid;
    }
    return 0;
}

std::optional<std::vector<uint8_t>> RelinkFolderValue(uint16_t id, uint16_t type, const std::vector<uint8_t>& value,
                                                      const std::vector<FolderOrigin>& folders,
                                                      const std::function<std::vector<uint8_t>(uint32_t)>& entryIdOf) {
    if (id == kAdditionalRenEntryIdsEx) {
        if (type != store::kPtypBinary) return std::nullopt;
        return RelinkBlocks(value, folders, entryIdOf);
    }
    if (id == kAdditionalRenEntryIds || id == kFreeBusyEntryIds) {
        std::vector<std::vector<uint8_t>> values;
        if (type != store::kPtypMultipleBinary || !SplitMultiple(value, values)) return std::nullopt;
        bool any = false;
        for (auto& one : values) {
            if (one.empty()) continue;
            one = Relink(one, folders, entryIdOf);
            any = any || !one.empty();
        }
        if (!any) return std::nullopt;
        return JoinMultiple(values);
    }
    if (type != store::kPtypBinary) return std::nullopt;
    std::vector<uint8_t> relinked = Relink(value, folders, entryIdOf);
    if (relinked.empty()) return std::nullopt;
    return relinked;
}

}  // namespace engine::pst
