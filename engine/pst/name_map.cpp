/*
 * Assigns numeric ids to named properties as items are written, then serialises the whole mapping
 * into one property context. IdOf turns a name into a byte key, looks it up, and on a miss appends
 * it to names_, so its position there is always its id minus 0x8000. Fill relies on that order
 * when it builds the guid, entry and string streams and the hash buckets. It takes a snapshot, so
 * it has to run after the last IdOf call.
 */
#include "engine/pst/name_map.h"

#include <algorithm>

#include "engine/pst/bytes.h"
#include "store/crypt.h"
#include "store/property_ids.h"

namespace engine::pst {

namespace {

const Guid kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const Guid kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The kind byte keeps a number and a two-character string apart, since both take four bytes after
// it. Strings are compared exactly, case included.
std::vector<uint8_t> Key(const PropertyName& n) {
    std::vector<uint8_t> k(n.guid.begin(), n.guid.end());
    k.push_back(n.isString ? 1 : 0);
    if (n.isString) {
        const auto s = Utf16Bytes(n.name);
        k.insert(k.end(), s.begin(), s.end());
    } else {
        Append32(k, n.lid);
    }
    return k;
}

}  // namespace

NameMap::NameMap() {
    PropertyName common;   // PSETID_Common, PidLidReminderDelta
    common.guid = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    common.lid = 0x8501;
    IdOf(common);
    PropertyName keywords;   // PidNameKeywords
    keywords.guid = kPsPublicStrings;
    keywords.isString = true;
    keywords.name = L"Keywords";
    IdOf(keywords);
}

// The first guid stored here gets index 3, because 1 and 2 belong to the two built-in sets.
uint16_t NameMap::GuidIndex(const Guid& g) {
    if (g == kPsMapi) return 1;
    if (g == kPsPublicStrings) return 2;
    for (size_t i = 0; i < guids_.size(); ++i)
        if (guids_[i] == g) return static_cast<uint16_t>(i + 3);
    guids_.push_back(g);
    return static_cast<uint16_t>(guids_.size() + 2);
}

// The lookup precedes the limit check, so known names still resolve in a full map. The highest id
// handed out is 0xFFFD.
uint16_t NameMap::IdOf(const PropertyName& name) {
    const auto key = Key(name);
    auto it = lookup_.find(key);
    if (it != lookup_.end()) return it->second;
    if (names_.size() >= 0x7FFE) return 0;
    const uint16_t id = static_cast<uint16_t>(0x8000 + names_.size());
    names_.push_back(name);
    // Called only to register the guid; Fill searches guids_ for it later.
    GuidIndex(name.guid);
    lookup_[key] = id;
    return id;
}

void NameMap::Fill(PcBuilder& pc) const {
    std::vector<uint8_t> guidStream, entryStream, stringStream;
    for (const Guid& g : guids_) guidStream.insert(guidStream.end(), g.begin(), g.end());
    std::vector<std::vector<uint8_t>> buckets(kBuckets);
    // Guid indexes were handed out as names arrived; recompute them the same way.
    auto guidIndex = [&](const Guid& g) -> uint16_t {
        if (g == kPsMapi) return 1;
        if (g == kPsPublicStrings) return 2;
        for (size_t i = 0; i < guids_.size(); ++i)
            if (guids_[i] == g) return static_cast<uint16_t>(i + 3);
        return 0;
    };
    for (size_t i = 0; i < names_.size(); ++i) {
        const PropertyName& n = names_[i];
        uint32_t idOrOffset = n.lid;
        uint32_t hash = n.lid;
        if (n.isString) {
            const auto s = Utf16Bytes(n.name);
            // The offset is taken before the length goes in, so it points at the length. A 10-byte
            // string takes 4 + 10 + 2 padding bytes, and the next one starts 16 further on.
            idOrOffset = static_cast<uint32_t>(stringStream.size());
            Append32(stringStream, static_cast<uint32_t>(s.size()));
            stringStream.insert(stringStream.end(), s.begin(), s.end());
            while (stringStream.size() % 4) stringStream.push_back(0);
            hash = store::ComputeCrc(s.data(), s.size());
        }
        const uint16_t guidAndKind = static_cast<uint16_t>((guidIndex(n.guid) << 1) | (n.isString ? 1 : 0));
        Append32(entryStream, idOrOffset);
        Append16(entryStream, guidAndKind);
        Append16(entryStream, static_cast<uint16_t>(i));
        // For the constructor's 0x8501 under guid index 3, guidAndKind is 6, and 0x8507 % 251 puts
        // it in bucket 170.
        auto& b = buckets[(hash ^ guidAndKind) % kBuckets];
        Append32(b, hash);
        Append16(b, guidAndKind);
        Append16(b, static_cast<uint16_t>(i));
    }
    pc.Add(store::tag::kNameidBucketCount, store::kPtypInteger32, U32Bytes(kBuckets));
    pc.Add(store::tag::kNameidStreamGuid, store::kPtypBinary, guidStream);
    pc.Add(store::tag::kNameidStreamEntry, store::kPtypBinary, entryStream);
    pc.Add(store::tag::kNameidStreamString, store::kPtypBinary, stringStream);
    // Empty buckets are added too, so the bucket ids have no gaps.
    for (uint32_t b = 0; b < kBuckets; ++b) pc.Add(static_cast<uint16_t>(store::tag::kNameidBucketBase + b), store::kPtypBinary, buckets[b]);
}

}  // namespace engine::pst
