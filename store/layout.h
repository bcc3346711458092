#pragma once

// Where things lie in a store file, for the three variants: header fields,
// index page trailers and counts, index entries, block trailers, data and
// subnode tree blocks. The reader and the page scan take every offset and
// width from here, so one table holds each fact once.

#include <cstddef>
#include <cstdint>

#include "store/types.h"

namespace store::layout {

enum class Variant : uint8_t { Ansi, Unicode, FourK };

// wVer 21 and 23 are Unicode, 35 and above the 4 KB-page variant; anything
// else is read as ANSI.
constexpr Variant VariantOfVersion(uint16_t wVer) {
    if (wVer == 21 || wVer == 23) return Variant::Unicode;
    if (wVer >= 35) return Variant::FourK;
    return Variant::Ansi;
}

// ------------------------------------------------------------------ header

constexpr size_t kHeaderVersionAt = 10;   // wVer
constexpr size_t kHeaderMinAnsi = 512;    // a shorter file holds no store
constexpr size_t kHeaderMinUnicode = 564;

constexpr size_t HeaderMinSize(Variant v) { return v == Variant::Ansi ? kHeaderMinAnsi : kHeaderMinUnicode; }

// The header's own checks: dwMagic "!BDN", wMagicClient "SM" (PST) or "SO"
// (OST), dwCRCPartial over 471 bytes from wMagicClient, and in the Unicode
// and 4 KB headers dwCRCFull over 516 bytes from the same place.
constexpr size_t kHeaderMagicAt = 0;
constexpr size_t kHeaderCrcPartialAt = 4;
constexpr size_t kHeaderClientMagicAt = 8;
constexpr size_t kHeaderCrcFrom = 8;
constexpr size_t kHeaderCrcPartialSpan = 471;
constexpr size_t kHeaderCrcFullAt = 524;
constexpr size_t kHeaderCrcFullSpan = 516;

// The wVer values stores are written with: 14 and 15 ANSI, 21 and 23
// Unicode, 36 and 37 the 4 KB-page variant.
constexpr bool IsKnownVersion(uint16_t wVer) {
    return wVer == 14 || wVer == 15 || wVer == 21 || wVer == 23 || wVer == 36 || wVer == 37;
}

// Where the header keeps the facts the reader uses. Ids and offsets are
// 4 bytes wide in ANSI stores and 8 in the others.
struct HeaderFields {
    size_t cryptMethod, nbtRoot, bbtRoot, bidNextB, width;
};

constexpr HeaderFields HeaderFieldsOf(Variant v) {
    if (v == Variant::Ansi) return {461, 188, 196, 24, 4};
    return {513, 224, 240, 516, 8};
}

struct HeaderRoots {
    uint8_t cryptMethod = 0;
    uint64_t nbtRoot = 0;   // ib of the node index's root page
    uint64_t bbtRoot = 0;   // ib of the block index's root page
    uint64_t bidNextB = 0;  // the next block id the store would hand out
};

// `header` holds HeaderMinSize bytes.
inline HeaderRoots ReadHeaderRoots(Variant v, const uint8_t* header) {
    const HeaderFields f = HeaderFieldsOf(v);
    auto id = [&](size_t at) { return f.width == 4 ? uint64_t{Le32(header + at)} : Le64(header + at); };
    return {header[f.cryptMethod], id(f.nbtRoot), id(f.bbtRoot), id(f.bidNextB)};
}

// ------------------------------------------------------------------- pages

constexpr uint8_t kPageTypeBbt = 0x80;
constexpr uint8_t kPageTypeNbt = 0x81;

constexpr uint32_t PageSize(Variant v) { return v == Variant::FourK ? 4096 : 512; }

// Offset of the trailer's ptype byte (ptypeRepeat follows on 512-byte pages).
constexpr uint32_t PageTypeAt(Variant v) {
    return v == Variant::FourK ? 4072 : (v == Variant::Ansi ? 500 : 496);
}

// A page's trailer: its type (repeated), signature, CRC of the bytes before
// the trailer, and the page's block id. The 4 KB trailer has the Unicode
// fields in the Unicode order.
struct PageTrailer {
    uint8_t ptype = 0, ptypeRepeat = 0;
    uint16_t wSig = 0;
    uint32_t crc = 0;
    uint64_t bid = 0;
};

// The CRC covers the page up to its trailer.
constexpr uint32_t PageCrcSpan(Variant v) { return PageTypeAt(v); }

inline PageTrailer ReadPageTrailer(Variant v, const uint8_t* page) {
    const uint8_t* p = page + PageTypeAt(v);
    PageTrailer t;
    t.ptype = p[0];
    t.ptypeRepeat = p[1];
    t.wSig = Le16(p + 2);
    if (v == Variant::Ansi) {
        t.bid = Le32(p + 4);
        t.crc = Le32(p + 8);
    } else {
        t.crc = Le32(p + 4);
        t.bid = Le64(p + 8);
    }
    return t;
}

// The counts of an index page: entries, their maximum, entry size, level;
// `area` is the room the entries have.
struct PageCounts {
    uint32_t cEnt = 0, cEntMax = 0, cbEnt = 0, cLevel = 0, area = 0;
};

// Where an index page keeps cEnt: the other counts follow it (cEntMax, then
// cbEnt and cLevel one byte each; the 4 KB variant's counts are 16-bit).
constexpr uint32_t PageCountsAt(Variant v) { return v == Variant::FourK ? 4056 : (v == Variant::Ansi ? 496 : 488); }

inline PageCounts ReadPageCounts(Variant v, const uint8_t* page) {
    PageCounts c;
    const uint32_t at = PageCountsAt(v);
    if (v == Variant::FourK) {
        c.cEnt = Le16(page + at);
        c.cEntMax = Le16(page + at + 2);
        c.cbEnt = page[at + 4];
        c.cLevel = page[at + 5];
        c.area = PageSize(v);
    } else {
        c.cEnt = page[at];
        c.cEntMax = page[at + 1];
        c.cbEnt = page[at + 2];
        c.cLevel = page[at + 3];
        c.area = at;
    }
    return c;
}

// The only entry count and size an index page of the variant can have:
// node-index leaves hold node entries; every other page holds entries of
// the block index's leaf size or child references, which have one size.
struct PageShape {
    uint32_t cEntMax, cbEnt;
};

constexpr PageShape PageShapeOf(Variant v, bool nbtLeaf) {
    if (v == Variant::FourK) return nbtLeaf ? PageShape{126, 32} : PageShape{169, 24};
    if (v == Variant::Ansi) return nbtLeaf ? PageShape{31, 16} : PageShape{41, 12};
    return nbtLeaf ? PageShape{15, 32} : PageShape{20, 24};
}

constexpr bool PageShapeMatches(Variant v, bool nbtLeaf, uint32_t cEntMax, uint32_t cbEnt) {
    const PageShape want = PageShapeOf(v, nbtLeaf);
    return cEntMax == want.cEntMax && cbEnt == want.cbEnt;
}

// ----------------------------------------------------------- index entries

// An entry of an index page above the leaves: its lowest key and the file
// offset of the child page.
struct ChildEntry {
    uint64_t key = 0;
    uint64_t ib = 0;
};

// A block-index leaf entry: the block's id, offset and stored size.
struct BlockEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    // The block's reference count: 2 for a block one node refers to, one
    // more for each further reference. Read for ANSI and Unicode stores, 0
    // (unknown) for the 4 KB-page variant.
    uint16_t cRef = 0;
};

// A node-index leaf entry. Node ids and parents are 32-bit in every variant.
struct NodeEntry {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint64_t parent = 0;
};

inline ChildEntry ReadChildEntry(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 8)};
    return {Le64(e), Le64(e + 16)};
}

inline BlockEntry ReadBlockEntry(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 4), Le16(e + 8), Le16(e + 10)};
    if (v == Variant::Unicode) return {Le64(e), Le64(e + 8), Le16(e + 16), Le16(e + 18)};
    return {Le64(e), Le64(e + 8), Le16(e + 16), 0};
}

inline NodeEntry ReadNodeEntry(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 4), Le32(e + 8), Le32(e + 12)};
    return {Le32(e), Le64(e + 8), Le64(e + 16), Le32(e + 24)};
}

// ------------------------------------------------------------------ blocks

// Blocks start on this boundary; their trailer ends the last unit.
constexpr uint32_t BlockAlignment(Variant v) { return v == Variant::FourK ? 512 : 64; }
constexpr uint32_t BlockTrailerSize(Variant v) {
    // The 4 KB variant's trailer carries 8 more bytes after the block id.
    return v == Variant::Ansi ? 12 : (v == Variant::FourK ? 24 : 16);
}

struct BlockTrailer {
    uint16_t cb = 0;
    uint16_t wSig = 0;
    uint32_t crc = 0;
    uint64_t bid = 0;
};

// The trailer that ends at `unitEnd` (the end of an aligned unit); the
// caller makes sure BlockTrailerSize bytes lie before it.
inline BlockTrailer ReadBlockTrailer(Variant v, const uint8_t* unitEnd) {
    BlockTrailer t;
    switch (v) {
        case Variant::Ansi: {
            const uint8_t* p = unitEnd - 12;
            t.cb = Le16(p);
            t.wSig = Le16(p + 2);
            t.bid = Le32(p + 4);
            t.crc = Le32(p + 8);
            break;
        }
        case Variant::Unicode:
        case Variant::FourK: {
            // The same fields; the 4 KB trailer has 8 more bytes after them.
            const uint8_t* p = unitEnd - BlockTrailerSize(v);
            t.cb = Le16(p);
            t.wSig = Le16(p + 2);
            t.crc = Le32(p + 4);
            t.bid = Le64(p + 8);
            break;
        }
    }
    return t;
}

// Data trees (XBLOCK, XXBLOCK) and subnode trees (SLBLOCK, SIBLOCK): a
// header of btype, cLevel, cEnt, then entries.
constexpr uint8_t kBlockTypeDataTree = 0x01;
constexpr uint8_t kBlockTypeSubnodes = 0x02;
constexpr size_t kDataTreeHeader = 8;  // btype, cLevel, cEnt, lcbTotal

constexpr size_t IdWidth(Variant v) { return v == Variant::Ansi ? 4 : 8; }
constexpr size_t SubnodeHeader(Variant v) { return v == Variant::Ansi ? 4 : 8; }
// SLENTRY: nid, bidData, bidSub; SIENTRY: nid, bid of an SLBLOCK.
constexpr size_t SubnodeLeafWidth(Variant v) { return v == Variant::Ansi ? 12 : 24; }
constexpr size_t SubnodeChildWidth(Variant v) { return v == Variant::Ansi ? 8 : 16; }

struct SubnodeLeaf {
    uint64_t nid = 0, bidData = 0, bidSub = 0;
};

inline SubnodeLeaf ReadSubnodeLeaf(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 4), Le32(e + 8)};
    return {Le32(e), Le64(e + 8), Le64(e + 16)};
}

inline uint64_t ReadSubnodeChild(Variant v, const uint8_t* e) { return v == Variant::Ansi ? Le32(e + 4) : Le64(e + 8); }

}  // namespace store::layout
