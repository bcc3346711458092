#pragma once

// Where things lie in a store file, for the three variants: header fields,
// index page trailers and counts, index entries, block trailers, data and
// subnode tree blocks, heaps. The reader, the page scan, the PST writer and
// the tests' store builder take every offset and width from here, so one
// table holds each fact once. Each Read has its Write where something
// writes that structure.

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

// The rest of the Unicode header, which only the writer fills: the next
// page id, the unique counter, the node-id counters, the ROOT structure
// (end of file, last AMap page, free bytes, both index roots as block
// id and offset, AMap valid flag), the free maps' bytes and the sentinel.
namespace unicode_header {
constexpr size_t kVersionClient = 12;    // wVerClient
constexpr size_t kPlatformCreate = 14;   // bPlatformCreate, bPlatformAccess follows
constexpr size_t kBidNextP = 32;
constexpr size_t kUnique = 40;
constexpr size_t kRgnid = 44;            // 32 node-id counters
constexpr size_t kFileEof = 184;
constexpr size_t kAMapLast = 192;
constexpr size_t kAMapFree = 200;
constexpr size_t kPMapFree = 208;
constexpr size_t kNbtBid = 216;          // BREFNBT: bid, then the ib HeaderFields names
constexpr size_t kBbtBid = 232;          // BREFBBT: bid, then the ib
constexpr size_t kAMapValid = 248;
constexpr size_t kFreeMaps = 256;        // rgbFM and rgbFP, 128 bytes each
constexpr size_t kSentinel = 512;
constexpr uint8_t kSentinelValue = 0x80;
constexpr uint8_t kAMapValid2 = 2;       // the allocation map is valid
}  // namespace unicode_header

// The header's two CRCs, computed over what is already in `header`
// (HeaderMinSize bytes); `crc` is the store's CRC function.
template <typename Crc>
inline void SealHeader(Variant v, uint8_t* header, Crc crc) {
    PutLe32(header + kHeaderCrcPartialAt, crc(header + kHeaderCrcFrom, kHeaderCrcPartialSpan));
    if (v != Variant::Ansi) PutLe32(header + kHeaderCrcFullAt, crc(header + kHeaderCrcFrom, kHeaderCrcFullSpan));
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
constexpr uint8_t kPageTypeFMap = 0x82;
constexpr uint8_t kPageTypePMap = 0x83;
constexpr uint8_t kPageTypeAMap = 0x84;
constexpr uint8_t kPageTypeFPMap = 0x85;
constexpr uint8_t kPageTypeDList = 0x86;

constexpr uint32_t PageSize(Variant v) { return v == Variant::FourK ? 4096 : 512; }

// The allocation map pages: the first at a fixed offset, the density list
// page just before it; each maps the bytes that follow it, one bit for each
// allocation unit (the block alignment below).
constexpr uint64_t kDListAt = 0x4200;
constexpr uint64_t kFirstAMapAt = 0x4400;

// Offset of the trailer's ptype byte (ptypeRepeat follows on 512-byte pages).
constexpr uint32_t PageTypeAt(Variant v) {
    return v == Variant::FourK ? 4072 : (v == Variant::Ansi ? 500 : 496);
}

// A map page's bitmap or byte map fills the page up to its trailer.
constexpr uint32_t MapPageBytes(Variant v) { return PageTypeAt(v); }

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

// Page and block trailers end alike: the ANSI variant keeps the id before
// the CRC, the others the CRC before a wider id. `p` is where they start.
inline void PutCrcAndId(Variant v, uint8_t* p, uint32_t crc, uint64_t bid) {
    if (v == Variant::Ansi) {
        PutLe32(p, static_cast<uint32_t>(bid));
        PutLe32(p + 4, crc);
    } else {
        PutLe32(p, crc);
        PutLe64(p + 4, bid);
    }
}

inline void WritePageTrailer(Variant v, uint8_t* page, const PageTrailer& t) {
    uint8_t* p = page + PageTypeAt(v);
    p[0] = t.ptype;
    p[1] = t.ptypeRepeat;
    PutLe16(p + 2, t.wSig);
    PutCrcAndId(v, p + 4, t.crc, t.bid);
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

inline void WritePageCounts(Variant v, uint8_t* page, const PageCounts& c) {
    const uint32_t at = PageCountsAt(v);
    if (v == Variant::FourK) {
        PutLe16(page + at, static_cast<uint16_t>(c.cEnt));
        PutLe16(page + at + 2, static_cast<uint16_t>(c.cEntMax));
        page[at + 4] = static_cast<uint8_t>(c.cbEnt);
        page[at + 5] = static_cast<uint8_t>(c.cLevel);
    } else {
        page[at] = static_cast<uint8_t>(c.cEnt);
        page[at + 1] = static_cast<uint8_t>(c.cEntMax);
        page[at + 2] = static_cast<uint8_t>(c.cbEnt);
        page[at + 3] = static_cast<uint8_t>(c.cLevel);
    }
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
// offset of the child page (with the page's id, which the reader ignores).
struct ChildEntry {
    uint64_t key = 0;
    uint64_t ib = 0;
    uint64_t bid = 0;
};

// A block-index leaf entry: the block's id, offset, stored size and
// reference count (2 for a block one node refers to, one more for each
// further reference; the block rebuild reads it to tell shared trees).
struct BlockEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

constexpr uint32_t ChildEntrySize(Variant v) { return v == Variant::Ansi ? 12 : 24; }
constexpr uint32_t BlockEntrySize(Variant v) { return v == Variant::Ansi ? 12 : 24; }
constexpr uint32_t NodeEntrySize(Variant v) { return v == Variant::Ansi ? 16 : 32; }

// A node-index leaf entry. Node ids and parents are 32-bit in every variant.
struct NodeEntry {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint64_t parent = 0;
};

inline ChildEntry ReadChildEntry(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 8), Le32(e + 4)};
    return {Le64(e), Le64(e + 16), Le64(e + 8)};
}

inline BlockEntry ReadBlockEntry(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 4), Le16(e + 8), Le16(e + 10)};
    return {Le64(e), Le64(e + 8), Le16(e + 16), Le16(e + 18)};
}

inline NodeEntry ReadNodeEntry(Variant v, const uint8_t* e) {
    if (v == Variant::Ansi) return {Le32(e), Le32(e + 4), Le32(e + 8), Le32(e + 12)};
    return {Le32(e), Le64(e + 8), Le64(e + 16), Le32(e + 24)};
}

// A block or node id as the variant stores it.
inline uint64_t ReadId(Variant v, const uint8_t* p) { return v == Variant::Ansi ? Le32(p) : Le64(p); }

// The writes put every field, padding left as the caller zeroed it.
inline void PutId(Variant v, uint8_t* p, uint64_t id) {
    if (v == Variant::Ansi) PutLe32(p, static_cast<uint32_t>(id));
    else PutLe64(p, id);
}

inline void WriteChildEntry(Variant v, uint8_t* e, const ChildEntry& c) {
    const size_t w = v == Variant::Ansi ? 4 : 8;
    PutId(v, e, c.key);
    PutId(v, e + w, c.bid);
    PutId(v, e + 2 * w, c.ib);
}

inline void WriteBlockEntry(Variant v, uint8_t* e, const BlockEntry& b) {
    const size_t w = v == Variant::Ansi ? 4 : 8;
    PutId(v, e, b.bid);
    PutId(v, e + w, b.ib);
    PutLe16(e + 2 * w, b.cb);
    PutLe16(e + 2 * w + 2, b.cRef);
}

inline void WriteNodeEntry(Variant v, uint8_t* e, const NodeEntry& n) {
    const size_t w = v == Variant::Ansi ? 4 : 8;
    PutId(v, e, n.nid);
    PutId(v, e + w, n.bidData);
    PutId(v, e + 2 * w, n.bidSub);
    PutLe32(e + 3 * w, static_cast<uint32_t>(n.parent));
}

// ------------------------------------------------------------------ blocks

// Blocks start on this boundary; their trailer ends the last unit.
constexpr uint32_t BlockAlignment(Variant v) { return v == Variant::FourK ? 512 : 64; }
constexpr uint32_t BlockTrailerSize(Variant v) {
    // The 4 KB variant's trailer carries 8 more bytes after the block id.
    return v == Variant::Ansi ? 12 : (v == Variant::FourK ? 24 : 16);
}
// The largest block, trailer included, and the data it can hold.
constexpr uint32_t MaxBlockSize(Variant v) { return v == Variant::FourK ? 65536 : 8192; }
constexpr uint32_t MaxBlockData(Variant v) { return MaxBlockSize(v) - BlockTrailerSize(v); }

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

inline void WriteBlockTrailer(Variant v, uint8_t* unitEnd, const BlockTrailer& t) {
    uint8_t* p = unitEnd - BlockTrailerSize(v);
    PutLe16(p, t.cb);
    PutLe16(p + 2, t.wSig);
    PutCrcAndId(v, p + 4, t.crc, t.bid);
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

// A tree block's header: btype, cLevel, cEnt, then lcbTotal for data trees
// (padding for subnode trees, which the ANSI variant leaves out).
inline void WriteTreeHeader(uint8_t* b, uint8_t btype, uint8_t cLevel, uint16_t cEnt, uint32_t lcbTotal = 0) {
    b[0] = btype;
    b[1] = cLevel;
    PutLe16(b + 2, cEnt);
    if (btype == kBlockTypeDataTree) PutLe32(b + 4, lcbTotal);
}

inline void WriteSubnodeLeaf(Variant v, uint8_t* e, const SubnodeLeaf& l) {
    const size_t w = IdWidth(v);
    PutId(v, e, l.nid);
    PutId(v, e + w, l.bidData);
    PutId(v, e + 2 * w, l.bidSub);
}

// SIENTRY: the first subnode id below it and the SLBLOCK's id.
inline void WriteSubnodeChild(Variant v, uint8_t* e, uint64_t nid, uint64_t bid) {
    PutId(v, e, nid);
    PutId(v, e + IdWidth(v), bid);
}

// ------------------------------------------------------------------- heaps

// A heap on node: its first block starts with ibHnpm (2 bytes), the
// signature, the client's signature and the root's heap id; the page map
// at ibHnpm counts allocations and frees, then lists their starts.
constexpr uint8_t kHeapSignature = 0xEC;
constexpr uint8_t kHeapClientTable = 0x7C;      // table context
constexpr uint8_t kHeapClientBth = 0xB5;        // a BTH's header
constexpr uint8_t kHeapClientProperties = 0xBC; // property context
constexpr size_t kHeapSignatureAt = 2;
constexpr size_t kHeapClientAt = 3;
constexpr size_t kHeapUserRootAt = 4;
constexpr size_t kHeapFirstHeader = 12;          // ibHnpm, bSig, bClientSig, hidUserRoot, rgbFillLevel

// Whether plain bytes start a heap of the given client (any client when 0).
inline bool IsHeapStart(const uint8_t* d, size_t n, uint8_t client = 0) {
    return n >= kHeapFirstHeader && d[kHeapSignatureAt] == kHeapSignature && (client == 0 || d[kHeapClientAt] == client);
}

}  // namespace store::layout
