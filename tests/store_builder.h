/*
 * Builds a store as one growing byte image and produces the pieces that go into it. Work runs from
 * the bottom up, because each step needs offsets from the one before: data blocks are added first,
 * their offsets go into leaf entries, the offsets of the added pages go into parent pages or the
 * header roots, and the image is then written to disk. Page and tree functions only return bytes,
 * so a test can alter them before placing them. The free functions make heap blocks, property
 * records and encoded data that can be stored as blocks in the same way.
 */
#pragma once

// A small builder of store pieces for tests: headers, index pages, heap
// blocks and whole little stores, in the three variants. It writes what the
// reader expects and lets a test bend any field.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/crypt.h"
#include "store/layout.h"
#include "tests/test_support.h"

namespace testing_support {

enum class Variant { Ansi, Unicode, FourK };

// Stores the low 16 bits little-endian and drops the rest, growing the buffer with zeros when the
// field lies past its end. On an empty buffer, writing 0x1234 at 4 leaves six bytes, with 0x34 at
// 4 and 0x12 at 5. Heap blocks and property records rely on this growth to append fields.
inline void Put16(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, (v >> 16) & 0xFFFF);
}
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, v & 0xFFFFFFFFu);
    Put32(b, at + 4, v >> 32);
}

// ib is the file offset AddBlock returned and cb the stored size, after any encoding or
// compression. Being 16 bits wide, cb can record at most 65535.
struct BbtEntry {
    uint64_t bid, ib;
    uint16_t cb;
    uint16_t cRef = 2;  // one reference
};
// Also serves subnode leaves, which take the first three fields and ignore parent.
struct NbtEntry {
    uint64_t nid, bidData, bidSub, parent;
};
// In an index page ib is the child page's file offset; in a subnode intermediate block it carries
// the child's block id instead.
struct ChildRef {
    uint64_t key, ib;
};

// Header-field overrides for a page; -1 keeps the right value.
struct PageOverrides {
    // Zero is a real override, since the test for one is >= 0; a page can therefore claim to have
    // no entries while still holding some.
    int cEnt = -1, cEntMax = -1, cbEnt = -1;
};

class StoreBuilder {
public:
    explicit StoreBuilder(Variant v, uint8_t crypt = 0) : v_(v) {
        // Zero-fills the header area up front, so the fields set below have room and the first
        // block added lands exactly at FirstFree().
        file.assign(FirstFree(), 0);
        std::memcpy(file.data(), "!BDN", 4);
        Put16(file, store::layout::kHeaderClientMagicAt, 0x4D53);  // "SM"
        SetVersion(v == Variant::Ansi ? 14 : (v == Variant::Unicode ? 23 : 36));
        SetCrypt(crypt);
    }

    Variant variant() const { return v_; }
    bool ansi() const { return v_ == Variant::Ansi; }
    uint32_t pageSize() const { return store::layout::PageSize(layoutVariant()); }
    size_t FirstFree() const { return v_ == Variant::FourK ? 0x4000 : 0x4400; }

    // Changes only the header field. Pages and blocks built afterwards still follow v_, so a test
    // can make the two disagree.
    void SetVersion(uint16_t wVer) { Put16(file, store::layout::kHeaderVersionAt, wVer); }
    store::layout::Variant layoutVariant() const {
        return v_ == Variant::FourK ? store::layout::Variant::FourK
                                    : (ansi() ? store::layout::Variant::Ansi : store::layout::Variant::Unicode);
    }
    void SetCrypt(uint8_t crypt) { file[store::layout::HeaderFieldsOf(layoutVariant()).cryptMethod] = crypt; }
    // Takes page offsets, so it comes after the AddPage calls that yield them. Where the header's
    // width is 4, only the low 32 bits are kept.
    void SetRoots(uint64_t nbt, uint64_t bbt) {
        const store::layout::HeaderFields f = store::layout::HeaderFieldsOf(layoutVariant());
        if (f.width == 4) {
            Put32(file, f.nbtRoot, nbt);
            Put32(file, f.bbtRoot, bbt);
        } else {
            Put64(file, f.nbtRoot, nbt);
            Put64(file, f.bbtRoot, bbt);
        }
    }

    // Appends bytes at the next multiple of `align`; returns their offset.
    uint64_t Add(const std::vector<uint8_t>& bytes, size_t align = 64) {
        // Rounds the current size up to a multiple of align, which must not be zero. With 0x4400 +
        // 100 bytes and align 64, the next piece starts at 0x4480 and the gap is filled with
        // zeros.
        size_t at = (file.size() + align - 1) / align * align;
        file.resize(at, 0);
        file.insert(file.end(), bytes.begin(), bytes.end());
        return at;
    }
    uint64_t AddPage(const std::vector<uint8_t>& page) { return Add(page, pageSize()); }

    // Adds a data block stored as given and returns its offset.
    uint64_t AddBlock(const std::vector<uint8_t>& stored) { return Add(stored, 64); }

    // An index page with raw entry bytes.
    std::vector<uint8_t> Page(bool bbt, uint8_t level, const std::vector<std::vector<uint8_t>>& entries,
                              PageOverrides o = {}) const {
        std::vector<uint8_t> p(pageSize(), 0);
        const bool nbtLeaf = !bbt && level == 0;
        const store::layout::PageShape shape = store::layout::PageShapeOf(layoutVariant(), nbtLeaf);
        int cEntMax = static_cast<int>(shape.cEntMax), cbEnt = static_cast<int>(shape.cbEnt);
        size_t at = 0;
        // Entries sit at the variant's true stride, whatever the overrides say, and bytes past the
        // page's end are dropped. Counts and trailer are written later, so they win over entries
        // that reach into their place.
        for (const auto& e : entries) {
            for (size_t i = 0; i < e.size() && at + i < p.size(); ++i) p[at + i] = e[i];
            at += static_cast<size_t>(cbEnt);
        }
        const int cEnt = o.cEnt >= 0 ? o.cEnt : static_cast<int>(entries.size());
        // Applied after the entries are laid out, so an override alters just the number recorded
        // in the page, not where the entries lie.
        if (o.cEntMax >= 0) cEntMax = o.cEntMax;
        if (o.cbEnt >= 0) cbEnt = o.cbEnt;
        const uint8_t ptype = bbt ? store::layout::kPageTypeBbt : store::layout::kPageTypeNbt;
        store::layout::WritePageCounts(layoutVariant(), p.data(),
                                       {static_cast<uint32_t>(cEnt), static_cast<uint32_t>(cEntMax),
                                        static_cast<uint32_t>(cbEnt), level, 0});
        // Signature, CRC and page id stay zero: the reader does not ask for them.
        store::layout::WritePageTrailer(layoutVariant(), p.data(), {ptype, ptype, 0, 0, 0});
        return p;
    }

    // Keeps the entries in the order given; a caller wanting a page sorted by bid sorts them
    // first.
    std::vector<uint8_t> BbtLeaf(const std::vector<BbtEntry>& es, PageOverrides o = {}) const {
        std::vector<std::vector<uint8_t>> raw;
        for (const auto& e : es) {
            std::vector<uint8_t> b(store::layout::BlockEntrySize(layoutVariant()), 0);
            store::layout::WriteBlockEntry(layoutVariant(), b.data(), {e.bid, e.ib, e.cb, e.cRef});
            raw.push_back(b);
        }
        return Page(true, 0, raw, o);
    }

    std::vector<uint8_t> NbtLeaf(const std::vector<NbtEntry>& es, PageOverrides o = {}) const {
        std::vector<std::vector<uint8_t>> raw;
        for (const auto& e : es) {
            std::vector<uint8_t> b(store::layout::NodeEntrySize(layoutVariant()), 0);
            store::layout::WriteNodeEntry(layoutVariant(), b.data(), {e.nid, e.bidData, e.bidSub, e.parent});
            raw.push_back(b);
        }
        return Page(false, 0, raw, o);
    }

    // Level should be at least 1: with level 0 and bbt false, Page would pick the node-leaf shape
    // for these child entries.
    std::vector<uint8_t> Intermediate(bool bbt, uint8_t level, const std::vector<ChildRef>& children,
                                      PageOverrides o = {}) const {
        std::vector<std::vector<uint8_t>> raw;
        for (const auto& c : children) {
            std::vector<uint8_t> b(store::layout::ChildEntrySize(layoutVariant()), 0);
            store::layout::WriteChildEntry(layoutVariant(), b.data(), {c.key, c.ib, 0});
            raw.push_back(b);
        }
        return Page(bbt, level, raw, o);
    }

    // An XBLOCK (level 1) or XXBLOCK (level 2) listing child block ids.
    std::vector<uint8_t> DataTree(uint8_t level, const std::vector<uint64_t>& children, int cEnt = -1) const {
        // The block is sized by the real children; cEnt changes only the count in the header, so a
        // block can claim 9 entries and hold 3.
        const size_t w = store::layout::IdWidth(layoutVariant());
        std::vector<uint8_t> b(store::layout::kDataTreeHeader + w * children.size(), 0);
        // lcbTotal stays zero: the reader sums the leaves itself.
        store::layout::WriteTreeHeader(b.data(), store::layout::kBlockTypeDataTree, level,
                                       static_cast<uint16_t>(cEnt >= 0 ? cEnt : static_cast<int>(children.size())));
        for (size_t i = 0; i < children.size(); ++i)
            store::layout::PutId(layoutVariant(), b.data() + store::layout::kDataTreeHeader + i * w, children[i]);
        return b;
    }

    // An SLBLOCK (level 0) of (nid, bidData, bidSub) or SIBLOCK of (nid, bid).
    std::vector<uint8_t> SubnodeLeaf(const std::vector<NbtEntry>& es) const {
        const store::layout::Variant v = layoutVariant();
        const size_t head = store::layout::SubnodeHeader(v), w = store::layout::SubnodeLeafWidth(v);
        std::vector<uint8_t> b(head + w * es.size(), 0);
        store::layout::WriteTreeHeader(b.data(), store::layout::kBlockTypeSubnodes, 0, static_cast<uint16_t>(es.size()));
        for (size_t i = 0; i < es.size(); ++i)
            store::layout::WriteSubnodeLeaf(v, b.data() + head + i * w, {es[i].nid, es[i].bidData, es[i].bidSub});
        return b;
    }
    std::vector<uint8_t> SubnodeIntermediate(const std::vector<ChildRef>& es) const {
        const store::layout::Variant v = layoutVariant();
        const size_t head = store::layout::SubnodeHeader(v), w = store::layout::SubnodeChildWidth(v);
        std::vector<uint8_t> b(head + w * es.size(), 0);
        store::layout::WriteTreeHeader(b.data(), store::layout::kBlockTypeSubnodes, 1, static_cast<uint16_t>(es.size()));
        for (size_t i = 0; i < es.size(); ++i) store::layout::WriteSubnodeChild(v, b.data() + head + i * w, es[i].key, es[i].ib);
        return b;
    }

    void Write(const std::filesystem::path& p) const { WriteFileBytes(p, file); }

    // Public so that a test can change any byte before Write. Adding only appends, so offsets
    // already returned remain valid indexes into it.
    std::vector<uint8_t> file;

private:
    Variant v_;
};

// A heap-on-node block. The first block starts with HNHDR (12 bytes), later
// ones with HNPAGEHDR (2 bytes); the allocations follow in order and the
// page map closes the block.
inline std::vector<uint8_t> HeapBlock(uint8_t clientSig, const std::vector<std::vector<uint8_t>>& allocs,
                                      bool first = true) {
    std::vector<uint8_t> b(first ? store::layout::kHeapFirstHeader : 2, 0);
    if (first) {
        b[store::layout::kHeapSignatureAt] = store::layout::kHeapSignature;
        b[store::layout::kHeapClientAt] = clientSig;
        // The same value as Hid(0, 1), which is where PcAllocs puts the BTH header.
        Put32(b, store::layout::kHeapUserRootAt, 0x20);  // hidUserRoot: allocation 1
    }
    std::vector<uint16_t> starts;
    for (const auto& a : allocs) {
        starts.push_back(static_cast<uint16_t>(b.size()));
        b.insert(b.end(), a.begin(), a.end());
    }
    // One start more than there are allocations: allocation i, counted from 1, runs from starts[i
    // - 1] to starts[i]. The end is taken before padding, so the pad byte belongs to no
    // allocation.
    starts.push_back(static_cast<uint16_t>(b.size()));
    if (b.size() % 2) b.push_back(0);
    const size_t ibHnpm = b.size();
    // The map's offset is known only now, so it is filled in at the front of either kind of
    // header. A later block with one 6-byte allocation has starts 2 and 8, its map at 8 and a
    // total of 16 bytes.
    Put16(b, 0, ibHnpm);
    Put16(b, ibHnpm, allocs.size());
    Put16(b, ibHnpm + 2, 0);
    for (size_t i = 0; i < starts.size(); ++i) Put16(b, ibHnpm + 4 + 2 * i, starts[i]);
    return b;
}

// Index counts from 1 and must stay below 2048, or it spills into the block number. Hid(2, 2) is
// 0x20040.
inline uint32_t Hid(uint32_t block, uint32_t index) { return (block << 16) | (index << 5); }

struct PcProp {
    uint16_t id, type;
    uint32_t value;
};

// The BTH header (allocation 1) and records (allocation 2) of a property
// context, as the first two allocations of a heap.
inline std::vector<std::vector<uint8_t>> PcAllocs(const std::vector<PcProp>& props, uint32_t hidRoot = Hid(0, 2)) {
    // Keys of 2 bytes and data of 6 match the 8-byte records below: id, then type and value. Since
    // these take allocations 1 and 2, the first value a caller appends is Hid(0, 3).
    std::vector<uint8_t> bth(8, 0);
    bth[0] = store::layout::kHeapClientBth;
    bth[1] = 2;
    bth[2] = 6;
    Put32(bth, 4, hidRoot);
    std::vector<uint8_t> recs;
    for (const auto& p : props) {
        const size_t at = recs.size();
        Put16(recs, at, p.id);
        Put16(recs, at + 2, p.type);
        Put32(recs, at + 4, p.value);
    }
    return {bth, recs};
}

// Encodes stored bytes the way a store with `method` keeps them.
inline std::vector<uint8_t> Encode(std::vector<uint8_t> plain, int method, uint32_t bid) {
    if (method == store::kCryptPermute) {
        // Encoding with permute uses the table's first third.
        store::DecodeBlock(plain.data(), plain.size(), bid, false, method);
    } else if (method == store::kCryptCyclic) {
        // Cyclic undoes itself, so the decoding direction also encodes; bid is the key and must
        // match the id the block is read under. Methods other than these two return the bytes
        // unchanged.
        store::DecodeBlock(plain.data(), plain.size(), bid, true, method);
    }
    return plain;
}

}  // namespace testing_support

namespace testing_support {
// Reads back what Put16 writes. There is no bounds check, so at + 1 must lie inside the buffer.
inline uint16_t Le16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
}  // namespace testing_support
