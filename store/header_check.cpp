#include "store/header_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/crypt.h"
#include "store/types.h"

namespace store {

namespace {

using layout::Variant;

constexpr Variant kVariants[] = {Variant::Ansi, Variant::Unicode, Variant::FourK};

// Files up to this size are read whole at once; larger ones are first
// sampled, so that a big file which is no store is given up quickly.
constexpr uint64_t kWholeLookLimit = 32u << 20;
constexpr size_t kReadSize = 1u << 20;
constexpr uint64_t kSampledStart = 8u << 20;
constexpr uint64_t kSamples = 32;
// An index deeper than this is noise.
constexpr uint32_t kMaxIndexLevel = 8;

bool IsMapOrIndexType(uint8_t t) { return t >= layout::kPageTypeBbt && t <= 0x86; }

struct IndexCandidate {
    bool found = false;
    uint32_t level = 0;
    uint64_t bid = 0;
    uint64_t offset = 0;

    // The highest level wins; among pages of one level the one written last
    // (block ids only grow), which is the live root rather than a stale copy.
    void Offer(uint32_t l, uint64_t b, uint64_t at) {
        if (found && (l < level || (l == level && b <= bid))) return;
        found = true;
        level = l;
        bid = b;
        offset = at;
    }
};

struct Tally {
    uint64_t proven = 0;
    IndexCandidate nbt, bbt;
};

void ExaminePage(Variant v, const uint8_t* page, uint64_t offset, Tally& tally) {
    const uint8_t t = page[layout::PageTypeAt(v)];
    // Cheap tests first: almost every page of a store, and every page of
    // other files, stops here.
    if (!IsMapOrIndexType(t) || page[layout::PageTypeAt(v) + 1] != t) return;
    if (!PageProvesItself(v, page, offset)) return;
    ++tally.proven;
    if (t != layout::kPageTypeBbt && t != layout::kPageTypeNbt) return;
    const layout::PageCounts c = layout::ReadPageCounts(v, page);
    if (c.cLevel > kMaxIndexLevel || c.cEnt > c.cEntMax) return;
    const bool nbtLeaf = t == layout::kPageTypeNbt && c.cLevel == 0;
    if (!layout::PageShapeMatches(v, nbtLeaf, c.cEntMax, c.cbEnt)) return;
    const uint64_t bid = layout::ReadPageTrailer(v, page).bid;
    (t == layout::kPageTypeNbt ? tally.nbt : tally.bbt).Offer(c.cLevel, bid, offset);
}

// Examines the whole pages of `length` bytes read from `base` (a multiple of
// 4096) in the three layouts.
void ExamineSpan(const uint8_t* bytes, size_t length, uint64_t base, Tally (&tallies)[3]) {
    for (size_t at = 0; at + 512 <= length; at += 512) {
        ExaminePage(Variant::Ansi, bytes + at, base + at, tallies[0]);
        ExaminePage(Variant::Unicode, bytes + at, base + at, tallies[1]);
        if ((base + at) % 4096 == 0 && at + 4096 <= length)
            ExaminePage(Variant::FourK, bytes + at, base + at, tallies[2]);
    }
}

uint64_t Proven(const Tally (&tallies)[3]) { return tallies[0].proven + tallies[1].proven + tallies[2].proven; }

}  // namespace

HeaderVerdict CheckHeader(const uint8_t* header, size_t got, uint64_t fileSize) {
    HeaderVerdict h;
    if (got < layout::kHeaderMinAnsi) return h;
    const uint16_t wVer = Le16(header + layout::kHeaderVersionAt);
    const Variant v = layout::VariantOfVersion(wVer);
    h.complete = got >= layout::HeaderMinSize(v);
    if (!h.complete) return h;
    h.magic = std::memcmp(header + layout::kHeaderMagicAt, "!BDN", 4) == 0;
    const uint8_t* client = header + layout::kHeaderClientMagicAt;
    h.clientMagic = client[0] == 'S' && (client[1] == 'M' || client[1] == 'O');
    h.crc = ComputeCrc(header + layout::kHeaderCrcFrom, layout::kHeaderCrcPartialSpan) ==
            Le32(header + layout::kHeaderCrcPartialAt);
    if (h.crc && v != Variant::Ansi)
        h.crc = ComputeCrc(header + layout::kHeaderCrcFrom, layout::kHeaderCrcFullSpan) ==
                Le32(header + layout::kHeaderCrcFullAt);
    h.versionKnown = layout::IsKnownVersion(wVer);
    const layout::HeaderRoots r = layout::ReadHeaderRoots(v, header);
    const uint64_t page = layout::PageSize(v);
    auto inside = [&](uint64_t at) { return at != 0 && at <= fileSize && fileSize - at >= page; };
    h.rootsInside = inside(r.nbtRoot) && inside(r.bbtRoot);
    return h;
}

bool PageProvesItself(Variant v, const uint8_t* page, uint64_t offset) {
    const layout::PageTrailer t = layout::ReadPageTrailer(v, page);
    if (!IsMapOrIndexType(t.ptype) || t.ptypeRepeat != t.ptype) return false;
    // Index pages sign their place and id; every page carries its CRC.
    const bool index = t.ptype == layout::kPageTypeBbt || t.ptype == layout::kPageTypeNbt;
    if (index && t.bid != 0 && BlockSignature(offset, t.bid) == t.wSig) return true;
    return ComputeCrc(page, layout::PageCrcSpan(v)) == t.crc;
}

PageEvidence InferLayoutFromPages(const CFile641& file, const StopCheck& stop) {
    PageEvidence e;
    const uint64_t size = file.GetSize();
    std::vector<uint8_t> buffer(kReadSize);
    Tally tallies[3];
    auto look = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += kReadSize) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadSize, to - at));
            const size_t got = file.ReadAt(at, buffer.data(), want);
            ExamineSpan(buffer.data(), got, at, tallies);
            if (got < want || stop()) return false;
        }
        return true;
    };

    if (size > kWholeLookLimit) {
        // The start of the file, then windows spread through the rest: a
        // store shows map or index pages in every part of the file.
        look(0, kSampledStart);
        const uint64_t step = (size - kSampledStart) / kSamples / 4096 * 4096;
        for (uint64_t i = 0; i < kSamples && Proven(tallies) == 0; ++i) {
            const uint64_t from = kSampledStart + i * step;
            if (!look(from, std::min<uint64_t>(size, from + kReadSize))) break;
        }
        if (Proven(tallies) == 0) return e;
        for (Tally& t : tallies) t = Tally{};
    }
    look(0, size);
    if (Proven(tallies) == 0) return e;

    size_t best = 0;
    for (size_t i = 1; i < 3; ++i)
        if (tallies[i].proven > tallies[best].proven) best = i;
    const Tally& t = tallies[best];
    e.proven = true;
    e.variant = kVariants[best];
    e.provenPages = t.proven;
    e.nbtFound = t.nbt.found;
    e.nbtRoot = t.nbt.offset;
    e.nbtLevel = t.nbt.level;
    e.bbtFound = t.bbt.found;
    e.bbtRoot = t.bbt.offset;
    e.bbtLevel = t.bbt.level;
    return e;
}

}  // namespace store
