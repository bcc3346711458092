#pragma once

// A store written anew from one the PST writer made (Unicode, 512-byte
// pages): in the ANSI variant as Outlook 97-2002 wrote stores, with another
// encoding, the blocks of folders and tables put before the messages' or
// after them, and the index pages always last. Node and block ids stay what
// they were; blocks keep their contents, re-encoded, with the shapes the
// target variant gives trees, subnode lists and tables' row indexes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "store/crypt.h"
#include "store/layout.h"
#include "store/node_ids.h"
#include "tests/store_builder.h"

namespace testing_support {

// An older version of a node's data block, as a store that rewrites a
// node leaves behind: a copy of the node's (one-block) data made by `edit`,
// with the id just below the current one, in the file where the node was
// first written. A stale node page names it. When `kept` is false its space
// was taken since: only the stale node record is left of it.
struct OlderVersion {
    uint64_t nid = 0;
    std::function<void(std::vector<uint8_t>&)> edit;  // the older plain bytes, made from the current
    bool kept = true;
    // Another node whose data (as `overEdit` makes it, with an id below
    // that node's) was written since over the start of this older version,
    // leaving this one's trailer behind it.
    uint64_t overwrittenBy = 0;
    std::function<void(std::vector<uint8_t>&)> overEdit;
};

struct RelayoutOptions {
    bool ansi = true;
    int cryptMethod = -1;            // -1 keeps the source's
    // The blocks of folder nodes and of tables (hierarchy, contents,
    // associated contents) first, as a store that rewrites them as mail
    // arrives keeps their latest versions in space freed early; else in the
    // order the source holds them.
    bool foldersFirst = false;
    std::vector<OlderVersion> olderVersions;
    // The current blocks of the nodes with older versions go after every
    // other block (they were written last); else they stay in place.
    bool rewrittenLast = true;
    // Where the stale node pages go: after this share of the blocks.
    double stalePagesAt = 0.25;
    // Nodes the live index leaves out (their records are gone).
    std::vector<uint64_t> droppedNodes;
    // Copies of nodes' (one-block) data that no record names, with ids just
    // above the current ones, right after them: a copy made and deleted
    // since, say. `edit` makes each from the current bytes.
    std::vector<OlderVersion> strays;
};

// Changes an inline 32-bit property (an integer, a Boolean) of a property
// context's one-block heap; nothing when the heap has none.
inline void EditPcInt32(std::vector<uint8_t>& heap, uint16_t id, const std::function<uint32_t(uint32_t)>& edit) {
    namespace L = store::layout;
    if (!L::IsHeapStart(heap.data(), heap.size(), L::kHeapClientProperties)) return;
    const uint16_t ibHnpm = store::Le16(heap.data());
    auto alloc = [&](uint32_t hid, size_t& b, size_t& e) {
        const size_t k = (hid >> 5) & 0x7FF;
        if ((hid >> 16) != 0 || k == 0 || ibHnpm + 4 + 2 * k + 2 > heap.size()) return false;
        b = store::Le16(heap.data() + ibHnpm + 4 + 2 * (k - 1));
        e = store::Le16(heap.data() + ibHnpm + 4 + 2 * k);
        return b + 8 <= e && e <= heap.size();
    };
    size_t b, e;
    if (!alloc(store::Le32(heap.data() + L::kHeapUserRootAt), b, e)) return;
    if (!alloc(store::Le32(heap.data() + b + 4), b, e)) return;
    for (size_t at = b; at + 8 <= e; at += 8)
        if (store::Le16(heap.data() + at) == id) Put32(heap, at + 4, edit(store::Le32(heap.data() + at + 4)));
}
inline void SetPcInt32(std::vector<uint8_t>& heap, uint16_t id, uint32_t value) {
    EditPcInt32(heap, id, [value](uint32_t) { return value; });
}

namespace relayout_detail {

namespace L = store::layout;

struct Block {
    uint64_t ib = 0;
    uint16_t cb = 0, cRef = 2;
    std::vector<uint8_t> plain;  // decoded
    // A block written over this one's start, and its id.
    std::vector<uint8_t> over;
    uint64_t overBid = 0;
    bool stale = false;  // freed: the block index no longer lists it
};

inline uint32_t Hid32(const uint8_t* p) { return store::Le32(p); }

// A heap block with allocation `k` (1-based) replaced by `bytes`.
inline std::vector<uint8_t> ReplaceAllocation(const std::vector<uint8_t>& block, size_t k,
                                              const std::vector<uint8_t>& bytes) {
    const uint16_t ibHnpm = store::Le16(block.data());
    const uint16_t cAlloc = store::Le16(block.data() + ibHnpm);
    std::vector<uint16_t> starts(cAlloc + 1);
    for (size_t i = 0; i <= cAlloc; ++i) starts[i] = store::Le16(block.data() + ibHnpm + 4 + 2 * i);
    std::vector<uint8_t> out(block.begin(), block.begin() + starts[0]);
    std::vector<uint16_t> fresh{starts[0]};
    for (size_t i = 1; i <= cAlloc; ++i) {
        if (i == k)
            out.insert(out.end(), bytes.begin(), bytes.end());
        else
            out.insert(out.end(), block.begin() + starts[i - 1], block.begin() + starts[i]);
        fresh.push_back(static_cast<uint16_t>(out.size()));
    }
    if (out.size() % 2) out.push_back(0);
    const size_t map = out.size();
    Put16(out, 0, map);
    Put16(out, map, cAlloc);
    Put16(out, map + 2, store::Le16(block.data() + ibHnpm + 2));
    for (size_t i = 0; i < fresh.size(); ++i) Put16(out, map + 4 + 2 * i, fresh[i]);
    return out;
}

inline bool Allocation(const std::vector<std::vector<uint8_t>*>& heap, uint32_t hid, size_t& block, size_t& k,
                       size_t& b, size_t& e) {
    block = hid >> 16;
    k = (hid >> 5) & 0x7FF;
    if (block >= heap.size() || k == 0) return false;
    const std::vector<uint8_t>& d = *heap[block];
    if (d.size() < 2) return false;
    const uint16_t ibHnpm = store::Le16(d.data());
    if (ibHnpm + 4u > d.size() || k > store::Le16(d.data() + ibHnpm)) return false;
    b = store::Le16(d.data() + ibHnpm + 4 + 2 * (k - 1));
    e = store::Le16(d.data() + ibHnpm + 4 + 2 * k);
    return b <= e && e <= d.size();
}

// A table's row index keeps 4-byte row numbers in Unicode stores and 2-byte
// ones in ANSI stores: its leaf records are narrowed.
inline void NarrowRowIndex(const std::vector<std::vector<uint8_t>*>& heap) {
    std::vector<uint8_t>& first = *heap[0];
    if (!L::IsHeapStart(first.data(), first.size(), L::kHeapClientTable)) return;
    size_t blk, k, b, e;
    if (!Allocation(heap, Hid32(first.data() + L::kHeapUserRootAt), blk, k, b, e) || e < b + 22) return;
    const uint32_t hidRowIndex = store::Le32(heap[blk]->data() + b + 10);
    if (!Allocation(heap, hidRowIndex, blk, k, b, e) || e < b + 8) return;
    std::vector<uint8_t>& head = *heap[blk];
    if (head[b] != L::kHeapClientBth || head[b + 1] != 4 || head[b + 2] != 4) return;
    const uint8_t levels = head[b + 3];
    const uint32_t root = store::Le32(head.data() + b + 4);
    head[b + 2] = 2;
    std::function<void(uint32_t, int)> narrow = [&](uint32_t hid, int level) {
        size_t lb, lk, s, t;
        if (hid == 0 || !Allocation(heap, hid, lb, lk, s, t)) return;
        std::vector<uint8_t>& d = *heap[lb];
        if (level > 0) {
            for (size_t at = s; at + 8 <= t; at += 8) narrow(store::Le32(d.data() + at + 4), level - 1);
            return;
        }
        std::vector<uint8_t> recs;
        for (size_t at = s; at + 8 <= t; at += 8) recs.insert(recs.end(), d.begin() + at, d.begin() + at + 6);
        d = ReplaceAllocation(d, lk, recs);
    };
    narrow(root, levels);
}

}  // namespace relayout_detail

// An older version of a one-block table: its row index without the `drop`
// rows of the highest row numbers (the rows added last). The rows stay in
// the matrix, which a table may hold spare rows in.
inline void DropTableRows(std::vector<uint8_t>& heap, size_t drop) {
    namespace L = store::layout;
    using relayout_detail::Allocation;
    if (!L::IsHeapStart(heap.data(), heap.size(), L::kHeapClientTable)) return;
    const std::vector<std::vector<uint8_t>*> one{&heap};
    size_t blk, k, b, e;
    if (!Allocation(one, store::Le32(heap.data() + L::kHeapUserRootAt), blk, k, b, e) || e < b + 22) return;
    if (!Allocation(one, store::Le32(heap.data() + b + 10), blk, k, b, e) || e < b + 8) return;
    const uint8_t cbEnt = heap[b + 2];
    if (heap[b] != L::kHeapClientBth || heap[b + 3] != 0) return;  // one level of records only
    if (!Allocation(one, store::Le32(heap.data() + b + 4), blk, k, b, e)) return;
    const size_t stride = 4 + cbEnt;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;  // row number, record
    for (size_t at = b; at + stride <= e; at += stride) {
        const uint32_t row = cbEnt == 2 ? store::Le16(heap.data() + at + 4) : store::Le32(heap.data() + at + 4);
        records.push_back({row, std::vector<uint8_t>(heap.begin() + static_cast<std::ptrdiff_t>(at),
                                                     heap.begin() + static_cast<std::ptrdiff_t>(at + stride))});
    }
    std::vector<uint32_t> rows;
    for (const auto& r : records) rows.push_back(r.first);
    std::sort(rows.rbegin(), rows.rend());
    const std::set<uint32_t> dropped(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(drop, rows.size())));
    std::vector<uint8_t> kept;
    for (const auto& [row, bytes] : records)
        if (!dropped.count(row)) kept.insert(kept.end(), bytes.begin(), bytes.end());
    heap = relayout_detail::ReplaceAllocation(heap, k, kept);
}

inline std::vector<uint8_t> RelayoutStore(const std::vector<uint8_t>& src, const RelayoutOptions& o = {}) {
    namespace L = store::layout;
    using relayout_detail::Block;
    const L::Variant from = L::Variant::Unicode;
    const L::Variant to = o.ansi ? L::Variant::Ansi : L::Variant::Unicode;
    if (src.size() < L::kHeaderMinUnicode || L::VariantOfVersion(store::Le16(src.data() + L::kHeaderVersionAt)) != from)
        throw std::runtime_error("not a Unicode store");
    const L::HeaderRoots roots = L::ReadHeaderRoots(from, src.data());
    const int crypt = o.cryptMethod >= 0 ? o.cryptMethod : roots.cryptMethod;

    // The source's index, straight from its pages.
    std::map<uint64_t, Block> blocks;
    std::vector<L::NodeEntry> nodes;
    std::function<void(uint64_t, bool, int)> walk = [&](uint64_t ib, bool bbt, int depth) {
        if (depth > 8 || ib + 512 > src.size()) return;
        const uint8_t* p = src.data() + ib;
        const L::PageCounts c = L::ReadPageCounts(from, p);
        for (uint32_t i = 0; i < c.cEnt && (i + 1) * c.cbEnt <= c.area; ++i) {
            const uint8_t* e = p + i * c.cbEnt;
            if (c.cLevel > 0) {
                walk(L::ReadChildEntry(from, e).ib, bbt, depth + 1);
            } else if (bbt) {
                const L::BlockEntry be = L::ReadBlockEntry(from, e);
                Block b;
                b.ib = be.ib;
                b.cb = be.cb;
                b.cRef = be.cRef;
                if (be.ib + be.cb > src.size()) continue;
                b.plain.assign(src.begin() + static_cast<std::ptrdiff_t>(be.ib),
                               src.begin() + static_cast<std::ptrdiff_t>(be.ib + be.cb));
                // Internal blocks (bit 1 of the id) are never encoded.
                if ((be.bid & 2) == 0 && roots.cryptMethod != 0)
                    store::DecodeBlock(b.plain.data(), b.plain.size(), static_cast<uint32_t>(be.bid), true,
                                       roots.cryptMethod);
                blocks[be.bid] = std::move(b);
            } else {
                nodes.push_back(L::ReadNodeEntry(from, e));
            }
        }
    };
    walk(roots.bbtRoot, true, 0);
    walk(roots.nbtRoot, false, 0);

    // The leaves of a node's data, in order.
    std::function<void(uint64_t, std::vector<uint64_t>&, int)> leaves = [&](uint64_t bid, std::vector<uint64_t>& out,
                                                                             int depth) {
        auto it = blocks.find(bid);
        if (it == blocks.end() || depth > 3) return;
        if ((bid & 2) == 0) {
            out.push_back(bid);
            return;
        }
        const std::vector<uint8_t>& d = it->second.plain;
        if (d.size() < 8 || d[0] != L::kBlockTypeDataTree) return;
        for (size_t i = 0; i < store::Le16(d.data() + 2) && 8 + (i + 1) * 8 <= d.size(); ++i)
            leaves(store::Le64(d.data() + 8 + i * 8), out, depth + 1);
    };
    // Every node's heap, subnodes included, with its row index narrowed;
    // the blocks of folders and tables noted.
    std::set<uint64_t> folderBlocks;
    std::set<uint64_t> narrowed;
    std::function<void(uint64_t, std::vector<uint64_t>&, int)> treeBlocks;
    auto visitData = [&](uint64_t bidData) {
        std::vector<uint64_t> ls;
        leaves(bidData, ls, 0);
        if (ls.empty() || !o.ansi || narrowed.count(ls.front())) return;
        narrowed.insert(ls.front());
        std::vector<std::vector<uint8_t>*> heap;
        for (uint64_t l : ls) heap.push_back(&blocks[l].plain);
        relayout_detail::NarrowRowIndex(heap);
    };
    std::function<void(uint64_t, int)> visitSubnodes = [&](uint64_t bidSub, int depth) {
        auto it = blocks.find(bidSub);
        if (bidSub == 0 || it == blocks.end() || depth > 4) return;
        const std::vector<uint8_t> d = it->second.plain;
        if (d.size() < 8 || d[0] != L::kBlockTypeSubnodes) return;
        const uint16_t n = store::Le16(d.data() + 2);
        for (size_t i = 0; i < n; ++i) {
            if (d[1] == 0) {
                if (8 + (i + 1) * 24 > d.size()) break;
                const L::SubnodeLeaf e = L::ReadSubnodeLeaf(from, d.data() + 8 + i * 24);
                visitData(e.bidData);
                visitSubnodes(e.bidSub, depth + 1);
            } else {
                if (8 + (i + 1) * 16 > d.size()) break;
                visitSubnodes(L::ReadSubnodeChild(from, d.data() + 8 + i * 16), depth + 1);
            }
        }
    };
    treeBlocks = [&](uint64_t bid, std::vector<uint64_t>& out, int depth) {
        auto it = blocks.find(bid);
        if (bid == 0 || it == blocks.end() || depth > 6) return;
        out.push_back(bid);
        if ((bid & 2) == 0) return;
        const std::vector<uint8_t>& d = it->second.plain;
        if (d.size() < 8) return;
        const uint16_t n = store::Le16(d.data() + 2);
        if (d[0] == L::kBlockTypeDataTree) {
            for (size_t i = 0; i < n && 8 + (i + 1) * 8 <= d.size(); ++i)
                treeBlocks(store::Le64(d.data() + 8 + i * 8), out, depth + 1);
        } else if (d[1] == 0) {
            for (size_t i = 0; i < n && 8 + (i + 1) * 24 <= d.size(); ++i) {
                const L::SubnodeLeaf e = L::ReadSubnodeLeaf(from, d.data() + 8 + i * 24);
                treeBlocks(e.bidData, out, depth + 1);
                treeBlocks(e.bidSub, out, depth + 1);
            }
        } else {
            for (size_t i = 0; i < n && 8 + (i + 1) * 16 <= d.size(); ++i)
                treeBlocks(L::ReadSubnodeChild(from, d.data() + 8 + i * 16), out, depth + 1);
        }
    };
    for (const L::NodeEntry& n : nodes) {
        visitData(n.bidData);
        visitSubnodes(n.bidSub, 0);
        const uint64_t type = n.nid & 0x1F;
        if (type == 0x02 || type == 0x0D || type == 0x0E || type == 0x0F) {
            std::vector<uint64_t> own;
            treeBlocks(n.bidData, own, 0);
            treeBlocks(n.bidSub, own, 0);
            folderBlocks.insert(own.begin(), own.end());
        }
    }

    // Ids are spread out so that an older version fits below any block's:
    // the index part times eight, the low bits kept.
    auto renum = [](uint64_t b) { return b == 0 ? 0 : ((b & ~uint64_t{3}) << 3) | (b & 3); };

    // Internal blocks in the target's shapes, with the ids renumbered.
    for (auto& [bid, b] : blocks) {
        if ((bid & 2) == 0) continue;
        std::vector<uint8_t>& d = b.plain;
        if (d.size() < 8) continue;
        const uint16_t n = store::Le16(d.data() + 2);
        std::vector<uint8_t> out;
        if (d[0] == L::kBlockTypeDataTree) {
            out.assign(d.begin(), d.begin() + 8);
            const size_t w = L::IdWidth(to);
            for (size_t i = 0; i < n && 8 + (i + 1) * 8 <= d.size(); ++i) {
                out.resize(out.size() + w, 0);
                L::PutId(to, out.data() + out.size() - w, renum(store::Le64(d.data() + 8 + i * 8)));
            }
        } else if (d[0] == L::kBlockTypeSubnodes) {
            out.assign(d.begin(), d.begin() + 4);
            out.resize(L::SubnodeHeader(to), 0);
            const size_t w = d[1] == 0 ? 24 : 16;
            for (size_t i = 0; i < n && 8 + (i + 1) * w <= d.size(); ++i) {
                const uint8_t* e = d.data() + 8 + i * w;
                std::vector<uint8_t> ent(d[1] == 0 ? L::SubnodeLeafWidth(to) : L::SubnodeChildWidth(to), 0);
                if (d[1] == 0) {
                    L::SubnodeLeaf l = L::ReadSubnodeLeaf(from, e);
                    l.bidData = renum(l.bidData);
                    l.bidSub = renum(l.bidSub);
                    L::WriteSubnodeLeaf(to, ent.data(), l);
                } else {
                    L::WriteSubnodeChild(to, ent.data(), store::Le32(e), renum(L::ReadSubnodeChild(from, e)));
                }
                out.insert(out.end(), ent.begin(), ent.end());
            }
        } else {
            continue;
        }
        d = std::move(out);
    }
    {
        std::map<uint64_t, Block> moved;
        for (auto& [bid, b] : blocks) moved[renum(bid)] = std::move(b);
        blocks = std::move(moved);
        std::set<uint64_t> f;
        for (uint64_t b : folderBlocks) f.insert(renum(b));
        folderBlocks = std::move(f);
        for (L::NodeEntry& n : nodes) {
            n.bidData = renum(n.bidData);
            n.bidSub = renum(n.bidSub);
        }
    }

    const uint32_t align = L::BlockAlignment(to), trailer = L::BlockTrailerSize(to);

    // Older versions, and the stale node records that name them.
    std::vector<L::NodeEntry> stale;
    std::set<uint64_t> rewritten;
    for (const OlderVersion& v : o.olderVersions) {
        for (const L::NodeEntry& n : nodes) {
            if (n.nid != v.nid || (n.bidData & 2) != 0 || !blocks.count(n.bidData)) continue;
            const uint64_t older = n.bidData - 4;
            Block copy = blocks[n.bidData];
            if (v.edit) v.edit(copy.plain);
            // Just before the current block, where the node was first written.
            copy.ib = blocks[n.bidData].ib;
            copy.stale = true;
            if (folderBlocks.count(n.bidData)) folderBlocks.insert(older);
            if (v.overwrittenBy != 0) {
                for (const L::NodeEntry& w : nodes) {
                    if (w.nid != v.overwrittenBy || (w.bidData & 2) != 0 || !blocks.count(w.bidData)) continue;
                    copy.over = blocks[w.bidData].plain;
                    if (v.overEdit) v.overEdit(copy.over);
                    copy.overBid = w.bidData - 8;
                    // Long enough that the other's block ends inside it.
                    const size_t need = (copy.over.size() + trailer + align - 1) / align * align + align;
                    if (copy.plain.size() < need) copy.plain.resize(need, 0);
                }
            }
            if (v.kept) blocks[older] = std::move(copy);
            rewritten.insert(n.bidData);
            stale.push_back({n.nid, older, n.bidSub, n.parent});
        }
    }
    for (const OlderVersion& v : o.strays)
        for (const L::NodeEntry& n : nodes) {
            if (n.nid != v.nid || (n.bidData & 2) != 0 || !blocks.count(n.bidData)) continue;
            Block copy = blocks[n.bidData];
            if (v.edit) v.edit(copy.plain);
            copy.stale = true;
            blocks[n.bidData + 4] = std::move(copy);
        }
    if (!o.droppedNodes.empty()) {
        std::vector<L::NodeEntry> live;
        for (const L::NodeEntry& n : nodes)
            if (std::find(o.droppedNodes.begin(), o.droppedNodes.end(), n.nid) == o.droppedNodes.end()) live.push_back(n);
        nodes = std::move(live);
    }

    // The new file: header space, the blocks, then the index pages.
    StoreBuilder out(o.ansi ? Variant::Ansi : Variant::Unicode, static_cast<uint8_t>(crypt));
    constexpr uint64_t kMapCoverage = 253952;  // bytes one allocation map covers, in both variants
    // Each map interval begins with its allocation map; every eighth, with
    // a page map after it too. No block covers them.
    auto mapPages = [&](uint64_t region) { return region % 8 == 0 ? 1024u : 512u; };
    auto skipMaps = [&](uint64_t at, uint64_t span) {
        for (;;) {
            if (at < L::kFirstAMapAt) at = L::kFirstAMapAt;
            const uint64_t region = (at - L::kFirstAMapAt) / kMapCoverage;
            const uint64_t map = L::kFirstAMapAt + region * kMapCoverage;
            if (at < map + mapPages(region)) {
                at = map + mapPages(region);
                continue;
            }
            if (at + span > map + kMapCoverage) {
                at = map + kMapCoverage;
                continue;
            }
            return at;
        }
    };
    // (sort key, bid); an older version sorts just before its current
    // block, which it was first written as.
    std::vector<std::pair<uint64_t, uint64_t>> order;
    for (const auto& [bid, b] : blocks) {
        uint64_t key = (b.ib << 1) | (blocks.count(bid + 4) && rewritten.count(bid + 4) ? 0 : 1);
        if (o.foldersFirst && !folderBlocks.count(bid)) key += uint64_t{1} << 60;
        if (o.rewrittenLast && rewritten.count(bid)) key += uint64_t{1} << 61;
        order.push_back({key, bid});
    }
    std::sort(order.begin(), order.end());
    std::vector<BbtEntry> bbt;
    uint64_t end = L::kFirstAMapAt + 1024;
    std::vector<std::pair<uint64_t, uint64_t>> used;  // extents, for the maps
    uint64_t nextPage = 0x10000;
    std::function<L::ChildEntry(std::vector<uint8_t>)> placePage;
    placePage = [&](std::vector<uint8_t> page) {
        const uint64_t at = skipMaps((end + 511) / 512 * 512, 512);
        const uint64_t bid = nextPage++ * 4;
        L::PageTrailer t = L::ReadPageTrailer(to, page.data());
        t.wSig = store::BlockSignature(at, bid);
        t.bid = bid;
        t.crc = store::ComputeCrc(page.data(), L::PageCrcSpan(to));
        L::WritePageTrailer(to, page.data(), t);
        out.file.resize(at, 0);
        out.file.insert(out.file.end(), page.begin(), page.end());
        end = at + 512;
        used.push_back({at, 512});
        return L::ChildEntry{0, at, bid};
    };
    const size_t staleAfter = static_cast<size_t>(static_cast<double>(order.size()) * o.stalePagesAt);
    for (size_t i = 0; i <= order.size(); ++i) {
        if (i == staleAfter && !stale.empty()) {
            const size_t per = L::PageShapeOf(to, true).cEntMax;
            for (size_t k = 0; k < stale.size(); k += per) {
                std::vector<NbtEntry> es;
                for (size_t j = k; j < std::min(stale.size(), k + per); ++j)
                    es.push_back({stale[j].nid, stale[j].bidData, stale[j].bidSub, stale[j].parent});
                placePage(out.NbtLeaf(es));
            }
        }
        if (i == order.size()) break;
        const uint64_t bid = order[i].second;
        Block& b = blocks[bid];
        std::vector<uint8_t> stored = b.plain;
        if ((bid & 2) == 0 && crypt != 0)
            store::DecodeBlock(stored.data(), stored.size(), static_cast<uint32_t>(bid), false, crypt);
        const size_t span = (stored.size() + trailer + align - 1) / align * align;
        const uint64_t at = skipMaps(end, span);
        stored.resize(span, 0);
        L::WriteBlockTrailer(to, stored.data() + span,
                             {static_cast<uint16_t>(b.plain.size()), store::BlockSignature(at, bid),
                              store::ComputeCrc(stored.data(), b.plain.size()), bid});
        if (!b.over.empty()) {
            std::vector<uint8_t> over = b.over;
            if (crypt != 0) store::DecodeBlock(over.data(), over.size(), static_cast<uint32_t>(b.overBid), false, crypt);
            const size_t overSpan = (over.size() + trailer + align - 1) / align * align;
            over.resize(overSpan, 0);
            L::WriteBlockTrailer(to, over.data() + overSpan,
                                 {static_cast<uint16_t>(b.over.size()), store::BlockSignature(at, b.overBid),
                                  store::ComputeCrc(over.data(), b.over.size()), b.overBid});
            std::copy(over.begin(), over.end(), stored.begin());
        }
        out.file.resize(at, 0);
        out.file.insert(out.file.end(), stored.begin(), stored.end());
        end = at + span;
        used.push_back({at, span});
        if (!b.stale) bbt.push_back({bid, at, static_cast<uint16_t>(b.plain.size()), b.cRef});
    }

    // A tree of pages over leaf entries; returns the root's offset.
    auto writeTree = [&](bool isBbt, size_t count, const std::function<std::vector<uint8_t>(size_t, size_t)>& leaf,
                         const std::function<uint64_t(size_t)>& keyOf) {
        const size_t perLeaf = L::PageShapeOf(to, !isBbt).cEntMax;
        const size_t perNode = L::PageShapeOf(to, false).cEntMax;
        std::vector<L::ChildEntry> level;
        for (size_t i = 0; i < count || (count == 0 && i == 0); i += perLeaf) {
            L::ChildEntry r = placePage(leaf(i, std::min(count, i + perLeaf)));
            r.key = count == 0 ? 0 : keyOf(i);
            level.push_back(r);
        }
        uint8_t depth = 0;
        while (level.size() > 1) {
            ++depth;
            std::vector<L::ChildEntry> up;
            for (size_t i = 0; i < level.size(); i += perNode) {
                std::vector<std::vector<uint8_t>> part;
                for (size_t k = i; k < std::min(level.size(), i + perNode); ++k) {
                    part.emplace_back(L::ChildEntrySize(to), 0);
                    L::WriteChildEntry(to, part.back().data(), level[k]);
                }
                L::ChildEntry r = placePage(out.Page(isBbt, depth, part));
                r.key = level[i].key;
                up.push_back(r);
            }
            level = std::move(up);
        }
        return level.front();
    };
    std::sort(nodes.begin(), nodes.end(), [](const L::NodeEntry& a, const L::NodeEntry& b) { return a.nid < b.nid; });
    const L::ChildEntry nbtRoot = writeTree(
        false, nodes.size(),
        [&](size_t a, size_t z) {
            std::vector<NbtEntry> es;
            for (size_t i = a; i < z; ++i) es.push_back({nodes[i].nid, nodes[i].bidData, nodes[i].bidSub, nodes[i].parent});
            return out.NbtLeaf(es);
        },
        [&](size_t i) { return nodes[i].nid; });
    std::sort(bbt.begin(), bbt.end(), [](const BbtEntry& a, const BbtEntry& b) { return a.bid < b.bid; });
    const L::ChildEntry bbtRoot = writeTree(
        true, bbt.size(),
        [&](size_t a, size_t z) { return out.BbtLeaf(std::vector<BbtEntry>(bbt.begin() + a, bbt.begin() + z)); },
        [&](size_t i) { return bbt[i].bid; });
    const uint64_t regions = (out.file.size() - L::kFirstAMapAt + kMapCoverage - 1) / kMapCoverage;
    out.file.resize(L::kFirstAMapAt + regions * kMapCoverage, 0);

    // Allocation maps: one bit per 64-byte unit in use, the first unit the
    // highest bit (the map pages themselves too); the page maps all taken.
    const size_t bitsAt = o.ansi ? 4 : 0;
    uint64_t amapFree = 0;
    for (uint64_t region = 0; region < regions; ++region) {
        const uint64_t map = L::kFirstAMapAt + region * kMapCoverage;
        std::vector<uint8_t> page(512, 0);
        auto mark = [&](uint64_t at, uint64_t span) {
            for (uint64_t u = at; u < at + span; u += 64) {
                if (u < map || u >= map + kMapCoverage) continue;
                const uint64_t bit = (u - map) / 64;
                page[bitsAt + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            }
        };
        mark(map, mapPages(region));
        for (const auto& [at, span] : used) mark(at, span);
        for (size_t i = 0; i < 496; ++i)
            for (int bit = 0; bit < 8; ++bit) amapFree += ((page[bitsAt + i] >> bit) & 1) ? 0 : 64;
        L::WritePageTrailer(to, page.data(),
                            {L::kPageTypeAMap, L::kPageTypeAMap, 0, store::ComputeCrc(page.data(), L::PageCrcSpan(to)), map});
        std::copy(page.begin(), page.end(), out.file.begin() + static_cast<std::ptrdiff_t>(map));
        if (mapPages(region) > 512) {
            std::vector<uint8_t> pmap(512, 0);
            std::fill(pmap.begin() + static_cast<std::ptrdiff_t>(bitsAt), pmap.begin() + static_cast<std::ptrdiff_t>(bitsAt + 496), 0xFF);
            L::WritePageTrailer(to, pmap.data(),
                                {L::kPageTypePMap, L::kPageTypePMap, 0, store::ComputeCrc(pmap.data(), L::PageCrcSpan(to)), map + 512});
            std::copy(pmap.begin(), pmap.end(), out.file.begin() + static_cast<std::ptrdiff_t>(map + 512));
        }
    }
    const uint64_t lastMap = L::kFirstAMapAt + (regions - 1) * kMapCoverage;

    // The header: roots, the next ids, the node counters of the source.
    out.SetRoots(nbtRoot.ib, bbtRoot.ib);
    uint8_t* h = out.file.data();
    const L::HeaderFields f = L::HeaderFieldsOf(to);
    const uint64_t bidNext = (blocks.empty() ? 4 : blocks.rbegin()->first + 4);
    if (o.ansi) {
        Put32(out.file, f.bidNextB, std::max<uint64_t>(bidNext, renum(roots.bidNextB)));
        Put32(out.file, 28, nextPage * 4);
        std::copy(src.begin() + L::unicode_header::kRgnid, src.begin() + L::unicode_header::kRgnid + 128, out.file.begin() + 36);
        Put32(out.file, 168, out.file.size());   // ibFileEof
        Put32(out.file, 172, lastMap);
        Put32(out.file, 176, amapFree);
        Put16(out.file, 12, 19);  // wVerClient
        Put32(out.file, 184, nbtRoot.bid);
        Put32(out.file, 192, bbtRoot.bid);
        h[200] = L::unicode_header::kAMapValid2;
        h[460] = L::unicode_header::kSentinelValue;
    } else {
        std::copy(src.begin() + 12, src.begin() + 184, out.file.begin() + 12);
        Put64(out.file, f.bidNextB, std::max<uint64_t>(bidNext, renum(roots.bidNextB)));
        Put64(out.file, L::unicode_header::kBidNextP, nextPage * 4);
        Put64(out.file, L::unicode_header::kFileEof, out.file.size());
        Put64(out.file, L::unicode_header::kAMapLast, lastMap);
        Put64(out.file, L::unicode_header::kAMapFree, amapFree);
        Put64(out.file, L::unicode_header::kPMapFree, 0);
        Put64(out.file, L::unicode_header::kNbtBid, nbtRoot.bid);
        Put64(out.file, L::unicode_header::kBbtBid, bbtRoot.bid);
        h[L::unicode_header::kAMapValid] = L::unicode_header::kAMapValid2;
        h[L::unicode_header::kSentinel] = L::unicode_header::kSentinelValue;
    }
    out.SetCrypt(static_cast<uint8_t>(crypt));
    L::SealHeader(to, h, [](const uint8_t* p, size_t n) { return store::ComputeCrc(p, n); });
    return out.file;
}

}  // namespace testing_support
