// The layout's writes and reads must agree field for field in every
// variant: the PST writer writes through them and the reader reads through
// them, so a field put at the wrong offset on one side would otherwise only
// show as a store the reader cannot open. The bytes a real store holds are
// checked by the reader's fixture tests; here each field gets a distinct
// value so that two swapped or overlapping fields cannot pass.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/layout.h"

namespace {

using store::layout::Variant;
namespace layout = store::layout;

struct VariantCase {
    Variant v;
    const char* name;
    bool wideIds;
};

const VariantCase kVariants[] = {
    {Variant::Ansi, "ANSI", false},
    {Variant::Unicode, "Unicode", true},
    {Variant::FourK, "4 KB pages", true},
};

// Ids that fit the variant's width but use every byte of it.
uint64_t Id(const VariantCase& c, uint64_t wide, uint32_t narrow) { return c.wideIds ? wide : narrow; }

TEST(StoreLayout, PageTrailerAndCountsReadBackAsWritten) {
    for (const VariantCase& c : kVariants) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> page(layout::PageSize(c.v), 0);
        const layout::PageTrailer t{layout::kPageTypeNbt, layout::kPageTypeNbt, 0xA1B2, 0xC3D4E5F6,
                                    Id(c, 0x1122334455667788ull, 0x11223344u)};
        const layout::PageShape shape = layout::PageShapeOf(c.v, true);
        const layout::PageCounts counts{7, shape.cEntMax, shape.cbEnt, 3, 0};
        layout::WritePageCounts(c.v, page.data(), counts);
        layout::WritePageTrailer(c.v, page.data(), t);

        const layout::PageTrailer r = layout::ReadPageTrailer(c.v, page.data());
        EXPECT_EQ(r.ptype, t.ptype);
        EXPECT_EQ(r.ptypeRepeat, t.ptypeRepeat);
        EXPECT_EQ(r.wSig, t.wSig);
        EXPECT_EQ(r.crc, t.crc);
        EXPECT_EQ(r.bid, t.bid);
        const layout::PageCounts rc = layout::ReadPageCounts(c.v, page.data());
        EXPECT_EQ(rc.cEnt, 7u);
        EXPECT_EQ(rc.cEntMax, shape.cEntMax);
        EXPECT_EQ(rc.cbEnt, shape.cbEnt);
        EXPECT_EQ(rc.cLevel, 3u);
        EXPECT_TRUE(layout::PageShapeMatches(c.v, true, rc.cEntMax, rc.cbEnt));
        // The counts (16-bit entry counts on 4 KB pages) end before the trailer.
        EXPECT_LE(layout::PageCountsAt(c.v) + (c.v == Variant::FourK ? 6u : 4u), layout::PageTypeAt(c.v));
    }
}

TEST(StoreLayout, IndexEntriesReadBackAsWritten) {
    for (const VariantCase& c : kVariants) {
        SCOPED_TRACE(c.name);
        // Written one after another at their sizes: an entry that spilled
        // into the next would change its neighbour.
        std::vector<uint8_t> b(3 * 32, 0);
        const layout::ChildEntry child{Id(c, 0x0102030405060708ull, 0x01020304u),
                                       Id(c, 0x1112131415161718ull, 0x11121314u),
                                       Id(c, 0x2122232425262728ull, 0x21222324u)};
        const layout::BlockEntry block{Id(c, 0x3132333435363738ull, 0x31323334u),
                                       Id(c, 0x4142434445464748ull, 0x41424344u), 0x5152, 0x6162};
        const layout::NodeEntry node{0x71727374u, Id(c, 0x8182838485868788ull, 0x81828384u),
                                     Id(c, 0x9192939495969798ull, 0x91929394u), 0xA1A2A3A4u};
        const uint32_t childAt = 0, blockAt = layout::ChildEntrySize(c.v),
                       nodeAt = blockAt + layout::BlockEntrySize(c.v);
        layout::WriteChildEntry(c.v, b.data() + childAt, child);
        layout::WriteBlockEntry(c.v, b.data() + blockAt, block);
        layout::WriteNodeEntry(c.v, b.data() + nodeAt, node);

        const layout::ChildEntry rc = layout::ReadChildEntry(c.v, b.data() + childAt);
        EXPECT_EQ(rc.key, child.key);
        EXPECT_EQ(rc.ib, child.ib);
        EXPECT_EQ(rc.bid, child.bid);
        const layout::BlockEntry rb = layout::ReadBlockEntry(c.v, b.data() + blockAt);
        EXPECT_EQ(rb.bid, block.bid);
        EXPECT_EQ(rb.ib, block.ib);
        EXPECT_EQ(rb.cb, block.cb);
        EXPECT_EQ(rb.cRef, block.cRef);
        const layout::NodeEntry rn = layout::ReadNodeEntry(c.v, b.data() + nodeAt);
        EXPECT_EQ(rn.nid, node.nid);
        EXPECT_EQ(rn.bidData, node.bidData);
        EXPECT_EQ(rn.bidSub, node.bidSub);
        EXPECT_EQ(rn.parent, node.parent);
        // Each entry fits the size its index page gives it.
        EXPECT_EQ(layout::NodeEntrySize(c.v), layout::PageShapeOf(c.v, true).cbEnt);
        EXPECT_LE(layout::BlockEntrySize(c.v), layout::PageShapeOf(c.v, false).cbEnt);
    }
}

TEST(StoreLayout, BlockTrailerAndTreeBlocksReadBackAsWritten) {
    for (const VariantCase& c : kVariants) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> unit(layout::BlockAlignment(c.v), 0);
        const layout::BlockTrailer t{0x0123, 0x4567, 0x89ABCDEF, Id(c, 0x0A0B0C0D0E0F1011ull, 0x0A0B0C0Du)};
        layout::WriteBlockTrailer(c.v, unit.data() + unit.size(), t);
        const layout::BlockTrailer r = layout::ReadBlockTrailer(c.v, unit.data() + unit.size());
        EXPECT_EQ(r.cb, t.cb);
        EXPECT_EQ(r.wSig, t.wSig);
        EXPECT_EQ(r.crc, t.crc);
        EXPECT_EQ(r.bid, t.bid);
        EXPECT_EQ(layout::MaxBlockData(c.v) + layout::BlockTrailerSize(c.v), layout::MaxBlockSize(c.v));

        // An SLBLOCK of two entries and an SIBLOCK of one.
        const size_t head = layout::SubnodeHeader(c.v), w = layout::SubnodeLeafWidth(c.v);
        std::vector<uint8_t> sl(head + 2 * w, 0);
        layout::WriteTreeHeader(sl.data(), layout::kBlockTypeSubnodes, 0, 2);
        const layout::SubnodeLeaf a{0x12345678u, Id(c, 0x2122232425262728ull, 0x21222324u),
                                    Id(c, 0x3132333435363738ull, 0x31323334u)};
        const layout::SubnodeLeaf z{0x7654321Fu, Id(c, 0x4142434445464748ull, 0x41424344u), 0};
        layout::WriteSubnodeLeaf(c.v, sl.data() + head, a);
        layout::WriteSubnodeLeaf(c.v, sl.data() + head + w, z);
        EXPECT_EQ(sl[0], layout::kBlockTypeSubnodes);
        EXPECT_EQ(sl[1], 0);
        EXPECT_EQ(store::Le16(sl.data() + 2), 2);
        const layout::SubnodeLeaf ra = layout::ReadSubnodeLeaf(c.v, sl.data() + head);
        const layout::SubnodeLeaf rz = layout::ReadSubnodeLeaf(c.v, sl.data() + head + w);
        EXPECT_EQ(ra.nid, a.nid);
        EXPECT_EQ(ra.bidData, a.bidData);
        EXPECT_EQ(ra.bidSub, a.bidSub);
        EXPECT_EQ(rz.nid, z.nid);
        EXPECT_EQ(rz.bidData, z.bidData);
        EXPECT_EQ(rz.bidSub, 0u);

        std::vector<uint8_t> si(head + layout::SubnodeChildWidth(c.v), 0);
        layout::WriteSubnodeChild(c.v, si.data() + head, 0x1F, Id(c, 0x5152535455565758ull, 0x51525354u));
        EXPECT_EQ(layout::ReadSubnodeChild(c.v, si.data() + head), Id(c, 0x5152535455565758ull, 0x51525354u));

        // An XBLOCK keeps lcbTotal after its counts; ids follow the header.
        std::vector<uint8_t> x(layout::kDataTreeHeader + 2 * layout::IdWidth(c.v), 0);
        layout::WriteTreeHeader(x.data(), layout::kBlockTypeDataTree, 1, 2, 0x00ABCDEF);
        layout::PutId(c.v, x.data() + layout::kDataTreeHeader, t.bid);
        EXPECT_EQ(store::Le32(x.data() + 4), 0x00ABCDEFu);
        EXPECT_EQ(layout::ReadId(c.v, x.data() + layout::kDataTreeHeader), t.bid);
    }
}

TEST(StoreLayout, UnicodeHeaderSealsAndReadsItsRoots) {
    // The writer's header: roots where the reader looks for them, and both
    // CRCs over the spans the header check recomputes.
    const Variant v = Variant::Unicode;
    std::vector<uint8_t> h(layout::kHeaderMinUnicode, 0);
    const layout::HeaderFields f = layout::HeaderFieldsOf(v);
    store::PutLe64(h.data() + f.nbtRoot, 0x1111222233334444ull);
    store::PutLe64(h.data() + f.bbtRoot, 0x5555666677778888ull);
    store::PutLe64(h.data() + f.bidNextB, 0x99990000AAAA0004ull);
    h[f.cryptMethod] = 2;
    // The roots' block ids sit just before their offsets.
    EXPECT_EQ(layout::unicode_header::kNbtBid + 8, f.nbtRoot);
    EXPECT_EQ(layout::unicode_header::kBbtBid + 8, f.bbtRoot);
    size_t calls = 0;
    layout::SealHeader(v, h.data(), [&](const uint8_t* p, size_t n) {
        ++calls;
        EXPECT_EQ(p, h.data() + layout::kHeaderCrcFrom);
        return static_cast<uint32_t>(n);   // the span, so the test sees which went where
    });
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(store::Le32(h.data() + layout::kHeaderCrcPartialAt), layout::kHeaderCrcPartialSpan);
    EXPECT_EQ(store::Le32(h.data() + layout::kHeaderCrcFullAt), layout::kHeaderCrcFullSpan);

    const layout::HeaderRoots r = layout::ReadHeaderRoots(v, h.data());
    EXPECT_EQ(r.nbtRoot, 0x1111222233334444ull);
    EXPECT_EQ(r.bbtRoot, 0x5555666677778888ull);
    EXPECT_EQ(r.bidNextB, 0x99990000AAAA0004ull);
    EXPECT_EQ(r.cryptMethod, 2);
}

}  // namespace
