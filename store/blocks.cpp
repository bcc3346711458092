// Turning block ids into plain bytes: reading, decoding, inflating, and
// following data trees and subnode trees.
#include <cstring>

#include "store/crypt.h"
#include "store/inflate.h"
#include "store/layout.h"
#include "store/pst_store.h"

namespace store {

namespace {
bool IsZlibStream(const std::vector<uint8_t>& d) { return d.size() > 3 && d[0] == 0x78 && d[1] == 0x9C; }

// Whether plain bytes begin a heap on node: its signature, a client
// signature the format knows, and a page map inside the block. Any random
// block has the signature byte once in 256; all three together almost never.
bool LooksLikeHeap(const std::vector<uint8_t>& d) {
    if (d.size() < 16 || d[layout::kHeapSignatureAt] != layout::kHeapSignature) return false;
    const size_t ibHnpm = d[0] | (d[1] << 8);
    if (ibHnpm < layout::kHeapFirstHeader || ibHnpm + 4 > d.size()) return false;
    switch (d[layout::kHeapClientAt]) {
        case 0x6C: case 0x7C: case 0x8C: case 0x9C: case 0xA5: case 0xAC: case 0xB5: case 0xBC: case 0xCC:
            return true;
        default:
            return false;
    }
}
}  // namespace

bool PstStore::ReadRawAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (size > kMaxBlockSize) return false;
    if (offset >= FileSize()) return false;
    // Bytes past the end of a cut file read as zeros, like the zeroed
    // buffer they would have been read into.
    out.assign(static_cast<size_t>(size), 0);
    storeFile_.ReadAt(offset, out.data(), out.size());
    return true;
}

bool PstStore::ReadRawBlock(uint64_t bid, std::vector<uint8_t>& out) {
    uint64_t offset = 0, size = 0;
    out.clear();
    if (!FindBlock(bid, offset, size)) return false;
    return ReadRawAt(offset, size, out);
}

void PstStore::MakePlain(std::vector<uint8_t>& data, uint32_t key) {
    if (cryptMethod_ != kCryptNone) {
        // An unknown method leaves the data as stored.
        DecodeBlock(data.data(), data.size(), key, true, cryptMethod_);
        return;
    }
    if (IsZlibStream(data)) data = InflateBlock(data.data(), data.size(), kMaxBlockSize);
}

void PstStore::ReadBlock(uint64_t bid, ByteSink& sink) { ReadLeafBlock(bid, sink); }

bool PstStore::ReadLeafBlock(uint64_t bid, ByteSink& sink) {
    bid &= ~uint64_t{1};
    std::vector<uint8_t> data;
    if (!ReadRawBlock(bid, data)) return true;
    MakePlain(data, static_cast<uint32_t>(bid));
    return sink.Append(data.data(), data.size());
}

void PstStore::ReadDataTree(uint32_t bidLow, uint32_t bidHigh, ByteSink& sink) {
    ReadDataTreeAt((static_cast<uint64_t>(bidHigh) << 32) | bidLow, sink, 0);
}

bool PstStore::ReadDataTreeAt(uint64_t bid, ByteSink& sink, int depth) {
    std::vector<uint8_t> data;
    if (!ReadRawBlock(bid, data)) return true;
    if (!data.empty() && data[0] == 0x01) {
        // XBLOCK (level 1) or XXBLOCK (level 2). A tree is never deeper, so
        // a damaged tree that nests further is not followed.
        if (depth >= 2 || data.size() < layout::kDataTreeHeader) return true;
        const uint8_t cLevel = data[1];
        const uint32_t cEnt = Le16(data.data() + 2);
        // The whole value's size, so that a sink in memory need not grow
        // block by block.
        if (depth == 0) sink.Expect(Le32(data.data() + 4));
        const size_t width = layout::IdWidth(variant());
        for (uint32_t i = 0; i < cEnt && layout::kDataTreeHeader + (i + 1) * width <= data.size(); ++i) {
            // Data block ids of a tree fit in 32 bits in every store we read.
            const uint32_t child = Le32(data.data() + layout::kDataTreeHeader + i * width);
            // A sink that takes no more (a size cap reached) ends the walk:
            // a damaged tree repeating its references could otherwise make
            // millions of reads for nothing.
            const bool more = cLevel == 1 ? ReadLeafBlock(child, sink) : ReadDataTreeAt(child, sink, depth + 1);
            if (!more || stop_()) return false;
        }
        return true;
    }
    MakePlain(data, static_cast<uint32_t>(bid));
    return sink.Append(data.data(), data.size());
}

bool PstStore::ReadPlainBlockCached(uint64_t bid, std::vector<uint8_t>& out) {
    for (const PlainBlock& b : plainBlocks_)
        if (b.bid == bid && b.generation == blockGeneration_ && b.crypt == cryptMethod_) {
            out = b.bytes;
            return true;
        }
    if (!ReadRawBlock(bid, out)) return false;
    MakePlain(out, static_cast<uint32_t>(bid));
    if (out.size() <= kMaxPlainBlockBytes) {
        PlainBlock& slot = plainBlocks_[nextPlainBlock_];
        nextPlainBlock_ = (nextPlainBlock_ + 1) % kPlainBlocks;
        slot.bid = bid;
        slot.generation = blockGeneration_;
        slot.crypt = cryptMethod_;
        slot.bytes = out;
    }
    return true;
}

uint64_t PstStore::ReadSubnodeData(uint64_t subnodeId, const SubnodeList& list, ByteSink& sink) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list.nid[i] != subnodeId) continue;
        const uint32_t dataId = static_cast<uint32_t>(list.dataBid[i]) & ~1u;
        const uint32_t subId = static_cast<uint32_t>(list.subBid[i]) & ~1u;
        if (dataId & 2u) {
            ReadDataTree(dataId, 0, sink);
        } else {
            std::vector<uint8_t> data;
            if (ReadPlainBlockCached(dataId, data)) sink.Append(data.data(), data.size());
        }
        return subId;
    }
    return 0;
}

void PstStore::ReadSubnodeList(uint64_t subnodeBid, SubnodeList& list) { ReadSubnodeListAt(subnodeBid, list, 0); }

void PstStore::ReadSubnodeListAt(uint64_t bid, SubnodeList& list, int depth) {
    if (bid == 0) return;
    std::vector<uint8_t> b;
    if (!ReadRawBlock(bid, b)) return;  // subnode blocks are never encoded...
    // ...but a 4 KB-page store may keep a large one compressed. A plain one
    // starts with its btype 0x02, so the zlib header cannot be mistaken.
    if (IsZlibStream(b)) b = InflateBlock(b.data(), b.size(), kMaxBlockSize);
    const layout::Variant v = variant();
    const size_t head = layout::SubnodeHeader(v);
    if (b.size() <= head || b[0] != layout::kBlockTypeSubnodes) return;
    const uint8_t cLevel = b[1];
    const size_t cEnt = Le16(b.data() + 2);
    const uint8_t* e = b.data() + head;
    if (cLevel == 0) {
        const size_t w = layout::SubnodeLeafWidth(v);
        if (b.size() < head + w * cEnt) return;
        for (size_t i = 0; i < cEnt; ++i, e += w) {
            const layout::SubnodeLeaf leaf = layout::ReadSubnodeLeaf(v, e);
            list.Append(leaf.nid, leaf.bidData, leaf.bidSub);
        }
        return;
    }
    // SIBLOCK: its entries name SLBLOCKs. There is one such level only, so
    // a damaged block that nests further is not followed.
    if (depth >= 1) return;
    const size_t w = layout::SubnodeChildWidth(v);
    if (b.size() < head + w * cEnt) return;
    for (size_t i = 0; i < cEnt; ++i, e += w) ReadSubnodeListAt(layout::ReadSubnodeChild(v, e), list, depth + 1);
}

bool PstStore::TrialPlain(std::vector<uint8_t>& data, uint32_t key) {
    if (data.size() < 2) return true;
    if (data[0] == 0x78 && data[1] == 0x9C) {
        data = InflateBlock(data.data(), data.size(), kMaxBlockSize);
        return true;
    }
    auto decoded = [&](int method) {
        std::vector<uint8_t> copy = data;
        if (method != kCryptNone) DecodeBlock(copy.data(), copy.size(), key, true, method);
        return copy;
    };
    // The store's encoding first. The first heap read in it settles it:
    // from then on no block, whatever it happens to hold, changes it.
    std::vector<uint8_t> copy = decoded(cryptMethod_);
    if (LooksLikeHeap(copy)) {
        data.swap(copy);
        encodingSettled_ = true;
        return true;
    }
    if (encodingSettled_) return false;
    // Until then a heap read in another encoding means the header's
    // encoding byte is wrong (copies whose header mislabels it exist).
    for (int method : {kCryptNone, kCryptPermute, kCryptCyclic}) {
        if (method == cryptMethod_) continue;
        copy = decoded(method);
        if (LooksLikeHeap(copy)) {
            data.swap(copy);
            cryptMethod_ = method;
            encodingSettled_ = true;
            return true;
        }
    }
    return false;
}

void PstStore::SettleEncoding() {
    // The message store's own node is a heap in every store: reading its
    // first block decides the encoding at open.
    uint64_t bidData = 0, bidSub = 0;
    FindNode(kNidMessageStore, bidData, bidSub);
    std::vector<uint8_t> data;
    if (bidData == 0 || !ReadRawBlock(bidData, data)) return;
    if (data.size() > 8 && data[0] == layout::kBlockTypeDataTree && data[1] == 1) {
        // A data tree: its first leaf begins the heap.
        const uint64_t leaf = layout::ReadId(variant(), data.data() + layout::kDataTreeHeader);
        bidData = leaf;
        if (!ReadRawBlock(leaf, data)) return;
    }
    // A header whose encoding byte alone is wrong is corrected here
    // without being called damaged: it has always read like the original.
    TrialPlain(data, static_cast<uint32_t>(bidData));
}

void PstStore::NormalizeBlock(std::vector<uint8_t>& data, uint32_t bidLow, uint32_t bidHigh, BlockStartList* starts) {
    if (TrialPlain(data, bidLow)) return;
    (void)bidHigh;
    if (data.size() <= 8 || data[0] != layout::kBlockTypeDataTree || (data[1] != 1 && data[1] != 2)) return;

    // A data tree. Collect the leaf ids, through an XXBLOCK's XBLOCKs when
    // the tree has two levels (internal blocks are never encoded).
    const size_t width = layout::IdWidth(variant());
    auto childIds = [&](const std::vector<uint8_t>& x, std::vector<uint64_t>& out) {
        const uint32_t cEnt = Le16(x.data() + 2);
        for (uint32_t i = 0; i < cEnt && layout::kDataTreeHeader + (i + 1) * width <= x.size(); ++i) {
            const uint8_t* id = x.data() + layout::kDataTreeHeader + i * width;
            out.push_back(layout::ReadId(variant(), id));
        }
    };
    std::vector<uint64_t> leaves;
    if (data[1] == 1) {
        childIds(data, leaves);
    } else {
        std::vector<uint64_t> xblocks;
        childIds(data, xblocks);
        std::vector<uint8_t> x;
        for (uint64_t id : xblocks) {
            if (ReadRawBlock(id, x) && x.size() > 8 && x[0] == layout::kBlockTypeDataTree && x[1] == 1) childIds(x, leaves);
        }
    }
    if (leaves.empty()) return;

    // Each leaf is made plain on its own, with its own id as key, so that
    // cyclic encoding and per-block compression come out right; the first
    // leaf (the heap's first block) decides the encoding by trial.
    std::vector<uint8_t> joined;
    BlockStartList found;
    bool first = true;
    std::vector<uint8_t> leaf;
    for (uint64_t id : leaves) {
        if (!ReadRawBlock(id, leaf)) continue;
        if (first) {
            TrialPlain(leaf, static_cast<uint32_t>(id));
            first = false;
        } else {
            MakePlain(leaf, static_cast<uint32_t>(id));
        }
        if (joined.size() + leaf.size() > kMaxBlockSize) return;  // too big: keep the XBLOCK
        found.Append(static_cast<uint32_t>(joined.size()), static_cast<uint32_t>(leaf.size()));
        joined.insert(joined.end(), leaf.begin(), leaf.end());
    }
    if (joined.empty()) return;
    data.swap(joined);
    if (starts != nullptr) *starts = std::move(found);
}

}  // namespace store
