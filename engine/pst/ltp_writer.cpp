/*
 * Builds the heap-based structures of a PST node: property contexts (PC) and table contexts (TC),
 * both resting on a heap and on a B-tree (BTH) kept inside it. Values collect in a builder, small
 * ones go into heap allocations and large ones into subnodes, and the 32-bit reference left behind
 * says where each went. Write then builds the BTH, names the structure's root in the heap and
 * hands the heap's blocks to the NdbWriter, returning the joined data's block id. Subnode entries
 * gather in the caller's SubnodeSink, so the caller has to store them with the same node.
 */
#include "engine/pst/ltp_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "engine/pst/bytes.h"
#include "store/property_ids.h"

namespace engine::pst {

namespace {

// Maps the free bytes of a block to a 4-bit level, 0 for the emptiest and 15 for less than 8 bytes
// free. With 3000 bytes free, 3584 is not reached but 2560 is, so the level is 1.
uint8_t FillLevel(size_t freeBytes) {
    static const size_t kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (uint8_t i = 0; i < 15; ++i)
        if (freeBytes >= kLimits[i]) return i;
    return 15;
}

// Where a value too large for the heap goes: a subnode of the node.
uint32_t ToSubnode(NdbWriter& ndb, SubnodeSink& subs, const uint8_t* data, size_t size) {
    const uint64_t bid = ndb.WriteData(data, size);
    const uint32_t nid = subs.NewNid(0x1F);
    subs.entries.push_back({nid, bid, 0});
    return nid;
}

}  // namespace

// Returns 0 for every type not listed, which callers read as variable size: the value then sits
// behind a reference instead of in a cell or record.
size_t FixedSize(uint16_t type) {
    switch (type) {
        case 0x0002: return 2;
        case 0x0003:
        case 0x0004:
        case 0x000A: return 4;
        case 0x000B: return 1;
        case 0x0005:
        case 0x0006:
        case 0x0007:
        case 0x0014:
        case 0x0040: return 8;
        default: return 0;
    }
}

// ---------------------------------------------------------------- heap

Heap::Heap(uint8_t clientSig) : clientSig_(clientSig) {
    blocks_.push_back({std::vector<uint8_t>(HeaderSize(0), 0), {}});
}

// Room reserved at the front of a block, which Write fills in later. Block 0 has the full header,
// blocks 8, 136, 264 and so on have 2 bytes plus 64 bytes of fill levels for 128 blocks, and the
// others only the 2-byte offset of their allocation map.
size_t Heap::HeaderSize(size_t blockIndex) {
    if (blockIndex == 0) return store::layout::kHeapFirstHeader;
    if (blockIndex % 128 == 8) return 66;
    return 2;
}

// Returns the heap id: block index in the upper 16 bits, 1-based allocation number from bit 5. The
// third allocation of block 0 is 0x60, the first of block 1 is 0x10020. A result of 0 means the
// data was too large; an empty allocation still gets an id.
uint32_t Heap::Alloc(const uint8_t* data, size_t size) {
    if (size > kMaxHeapAlloc) return 0;
    auto fits = [&](const Block& b) {
        const size_t end = b.bytes.size() + size;
        // The map's size once this allocation is in: two 16-bit counters, the existing starts, the
        // new start and the closing end offset. The 2047 limit below keeps the allocation number
        // within its 11 bits.
        const size_t map = 4 + 2 * (b.starts.size() + 2);
        return b.starts.size() < 2047 && ((end + 1) & ~size_t(1)) + map <= kMaxBlockData;
    };
    if (!fits(blocks_.back())) blocks_.push_back({std::vector<uint8_t>(HeaderSize(blocks_.size()), 0), {}});
    Block& b = blocks_.back();
    b.starts.push_back(static_cast<uint16_t>(b.bytes.size()));
    if (size) b.bytes.insert(b.bytes.end(), data, data + size);
    return static_cast<uint32_t>(((blocks_.size() - 1) << 16) | (b.starts.size() << 5));
}

// Takes only ids that Alloc returned; 0 would underflow the index. The pointer lasts until the
// next Alloc, which may move the block's bytes.
uint8_t* Heap::At(uint32_t hid) {
    const size_t block = hid >> 16;
    const size_t index = ((hid >> 5) & 0x7FF) - 1;
    return blocks_[block].bytes.data() + blocks_[block].starts[index];
}

uint64_t Heap::Write(NdbWriter& ndb) const {
    std::vector<std::vector<uint8_t>> out;
    for (const Block& b : blocks_) {
        std::vector<uint8_t> v = b.bytes;
        // Taken before padding, so the last allocation's length does not include the byte that
        // aligns the map.
        const uint16_t end = static_cast<uint16_t>(v.size());
        if (v.size() & 1) v.push_back(0);
        const uint16_t ibHnpm = static_cast<uint16_t>(v.size());
        Append16(v, static_cast<uint16_t>(b.starts.size()));
        Append16(v, 0);
        for (uint16_t s : b.starts) Append16(v, s);
        Append16(v, end);
        PutLe16(v.data(), ibHnpm);
        out.push_back(std::move(v));
    }
    // Levels need the final sizes, maps included, so all blocks are finished before any header is
    // filled.
    std::vector<uint8_t> fill(out.size());
    for (size_t i = 0; i < out.size(); ++i) fill[i] = FillLevel(kMaxBlockData - out[i].size());
    for (size_t i = 0; i < out.size(); ++i) {
        std::vector<uint8_t>& v = out[i];
        if (i == 0) {
            v[store::layout::kHeapSignatureAt] = store::layout::kHeapSignature;
            v[store::layout::kHeapClientAt] = clientSig_;
            PutLe32(v.data() + store::layout::kHeapUserRootAt, userRoot_);
            // Two levels share a byte, the even block in the low nibble. Block 0 describes blocks
            // 0 to 7 in bytes 8 to 11; block 8 takes over from there with 8 to 135.
            for (size_t j = 0; j < 8 && j < fill.size(); ++j) v[8 + j / 2] |= uint8_t(fill[j] << (4 * (j % 2)));
        } else if (i % 128 == 8) {
            for (size_t j = 0; j < 128 && i + j < fill.size(); ++j)
                v[2 + j / 2] |= uint8_t(fill[i + j] << (4 * (j % 2)));
        }
    }
    std::vector<uint64_t> bids;
    std::vector<uint32_t> sizes;
    for (const auto& v : out) {
        bids.push_back(ndb.WriteBlock(v.data(), v.size()));
        sizes.push_back(static_cast<uint32_t>(v.size()));
    }
    return ndb.JoinBlocks(bids, sizes);
}

// ---------------------------------------------------------------- BTH

uint32_t BuildBth(Heap& heap, uint8_t cbKey, uint8_t cbEnt, const std::vector<std::vector<uint8_t>>& records,
                  uint32_t hidHeader) {
    // The header comes before its records, as readers expect it first.
    uint8_t header[8] = {store::layout::kHeapClientBth, cbKey, cbEnt, 0, 0, 0, 0, 0};
    // A caller that needs the header at a fixed place in the heap allocates its 8 bytes beforehand
    // and passes the id; 0 allocates it here.
    if (hidHeader)
        std::memcpy(heap.At(hidHeader), header, 8);
    else
        hidHeader = heap.Alloc(header, 8);
    // An empty tree is a header with zero levels and a zero root.
    if (records.empty()) return hidHeader;
    struct Node {
        std::vector<uint8_t> firstKey;
        uint32_t hid;
    };
    std::vector<Node> level;
    // Records are packed in the order given and never sorted here, so callers must pass them
    // ascending by key, each exactly cbKey + cbEnt bytes long.
    const size_t leafPer = kMaxHeapAlloc / (cbKey + cbEnt);
    for (size_t i = 0; i < records.size(); i += leafPer) {
        std::vector<uint8_t> chunk;
        const size_t n = std::min(leafPer, records.size() - i);
        for (size_t j = 0; j < n; ++j) chunk.insert(chunk.end(), records[i + j].begin(), records[i + j].end());
        level.push_back({std::vector<uint8_t>(records[i].begin(), records[i].begin() + cbKey), heap.Alloc(chunk)});
    }
    uint8_t levels = 0;
    const size_t innerPer = kMaxHeapAlloc / (cbKey + 4);
    // Each pass builds one index level of first key and heap id, until a single node is left. One
    // leaf needs no pass and is the root itself with levels 0; two leaves give one index node and
    // levels 1.
    while (level.size() > 1) {
        std::vector<Node> up;
        for (size_t i = 0; i < level.size(); i += innerPer) {
            std::vector<uint8_t> chunk;
            const size_t n = std::min(innerPer, level.size() - i);
            for (size_t j = 0; j < n; ++j) {
                chunk.insert(chunk.end(), level[i + j].firstKey.begin(), level[i + j].firstKey.end());
                Append32(chunk, level[i + j].hid);
            }
            up.push_back({level[i].firstKey, heap.Alloc(chunk)});
        }
        level = std::move(up);
        ++levels;
    }
    // Looked up only now, because the allocations above could have moved the header.
    uint8_t* h = heap.At(hidHeader);
    h[3] = levels;
    PutLe32(h + 4, level[0].hid);
    return hidHeader;
}

// ---------------------------------------------------------------- PC

void PcBuilder::Add(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    Value v;
    v.type = type;
    v.bytes = std::move(bytes);
    values_[id] = std::move(v);
}

// Keeps a pointer to a file-backed source instead of its data, so `src` must stay alive until
// Write has run. A source without a file is copied like any other value.
void PcBuilder::AddSource(uint16_t id, uint16_t type, const ValueSource& src) {
    if (src.file.empty()) return Add(id, type, src.bytes);
    Value v;
    v.type = type;
    v.source = &src;
    values_[id] = std::move(v);
}

void PcBuilder::AddObject(uint16_t id, uint32_t nid, uint32_t size) {
    Value v;
    v.type = 0x000D;
    v.objectNid = nid;
    v.objectSize = size;
    values_[id] = std::move(v);
}

uint64_t PcBuilder::Write(NdbWriter& ndb, SubnodeSink& subs) const {
    Heap heap(kClientPc);
    const uint32_t hidBth = heap.Alloc(std::vector<uint8_t>(8, 0));   // the BTH header goes first
    std::vector<std::vector<uint8_t>> records;
    // The records follow the iteration order of values_, which therefore has to be ascending by id
    // for BuildBth.
    for (const auto& [id, v] : values_) {
        uint32_t hnid = 0;
        const size_t fixed = FixedSize(v.type);
        if (v.type == store::kPtypObject) {
            std::vector<uint8_t> obj;
            Append32(obj, v.objectNid);
            Append32(obj, v.objectSize);
            hnid = heap.Alloc(obj);
        } else if (fixed && fixed <= 4) {
            // Values of up to 4 bytes sit in the record itself, zero-padded: a one-byte 1 is
            // stored as 0x00000001.
            uint8_t b[4] = {};
            std::memcpy(b, v.bytes.data(), std::min(fixed, v.bytes.size()));
            hnid = store::Le32(b);
        } else if (fixed == 8) {
            std::vector<uint8_t> b(8, 0);
            std::memcpy(b.data(), v.bytes.data(), std::min<size_t>(8, v.bytes.size()));
            hnid = heap.Alloc(b);
        } else if (v.source) {
            const ValueSource& src = *v.source;
            if (src.size <= kMaxHeapAlloc) {
                const std::vector<uint8_t> data = src.Load();
                // A file that is missing or has become shorter fails the whole write here, rather
                // than storing a value of the wrong length.
                if (data.size() != src.size) {
                    ndb.Fail(L"the file " + src.file.wstring() + L" could not be read", 0);
                    return 0;
                }
                hnid = data.empty() ? 0 : heap.Alloc(data);
            } else {
                std::ifstream in(src.file, std::ios::binary);
                in.seekg(static_cast<std::streamoff>(src.offset));
                const uint64_t bid = ndb.WriteStream(src.size, [&in](uint8_t* out, size_t n) -> int64_t {
                    // Too large for the heap, the file is streamed instead of loaded. A file that
                    // did not open, or that ends early, gives -1 on the next read.
                    if (!in) return -1;
                    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
                    return in.gcount() > 0 ? in.gcount() : -1;
                });
                hnid = subs.NewNid(0x1F);
                subs.entries.push_back({hnid, bid, 0});
            }
        } else if (v.bytes.empty()) {
            hnid = 0;
        } else if (v.bytes.size() <= kMaxHeapAlloc) {
            hnid = heap.Alloc(v.bytes);
        } else {
            hnid = ToSubnode(ndb, subs, v.bytes.data(), v.bytes.size());
        }
        std::vector<uint8_t> rec;
        Append16(rec, id);
        Append16(rec, v.type);
        Append32(rec, hnid);
        records.push_back(std::move(rec));
    }
    heap.SetUserRoot(BuildBth(heap, 2, 6, records, hidBth));
    return heap.Write(ndb);
}

// ---------------------------------------------------------------- TC

TcBuilder::TcBuilder(NdbWriter& ndb, SubnodeSink& subs, std::vector<uint32_t> tags) : ndb_(ndb), subs_(subs) {
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    if (tags.size() > 250) tags.resize(250);   // a table holds at most 255 columns
    // Both tags are always added below as the first two columns, so a caller's own copy would
    // appear twice.
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [](uint32_t t) { return t == 0x67F20003 || t == 0x67F30003; }),
               tags.end());
    columns_.push_back({0x67F20003, 0, 4, 0});
    columns_.push_back({0x67F30003, 4, 4, 1});
    uint16_t ib = 8;
    uint8_t bit = 2;
    auto sizeOf = [](uint32_t tag) {
        const size_t f = FixedSize(static_cast<uint16_t>(tag));
        return f ? f : size_t(4);
    };
    // Cells are laid out widest first, after the 8 bytes of the two fixed columns; variable-size
    // values take a 4-byte reference. One column each of 8, 4 and 1 bytes lands at 8, 16 and 20,
    // the existence bits start at 21, and five columns need one byte of them, so a row is 22
    // bytes.
    for (size_t want : {size_t(8), size_t(4), size_t(2), size_t(1)}) {
        for (uint32_t t : tags) {
            if (sizeOf(t) != want) continue;
            columns_.push_back({t, ib, static_cast<uint8_t>(want), bit++});
            ib = static_cast<uint16_t>(ib + want);
        }
    }
    cebOffset_ = ib;
    rowSize_ = ib + (columns_.size() + 7) / 8;
    // The table's description is the heap's first allocation; filled in last.
    infoHid_ = heap_.Alloc(std::vector<uint8_t>(22 + 8 * columns_.size(), 0));
}

uint32_t TcBuilder::ValueRef(const std::vector<uint8_t>& v) {
    if (v.empty()) return 0;
    if (v.size() <= kMaxHeapAlloc) return heap_.Alloc(v);
    return ToSubnode(ndb_, subs_, v.data(), v.size());
}

void TcBuilder::AddRow(uint32_t rowId, const Row& values) {
    const size_t base = rows_.size();
    rows_.resize(base + rowSize_, 0);
    rowIds_.push_back(rowId);
    auto set = [&](const Column& c, const std::vector<uint8_t>& v) {
        uint8_t* cell = rows_.data() + base + c.ib;
        if (FixedSize(static_cast<uint16_t>(c.tag)))
            std::memcpy(cell, v.data(), std::min<size_t>(c.cb, v.size()));
        else
            PutLe32(cell, ValueRef(v));
        // Marks the cell as present, counting bits from the top of each byte: iBit 9 sets 0x40 in
        // the second byte. An empty variable-size value is marked too, with reference 0.
        rows_[base + cebOffset_ + c.iBit / 8] |= uint8_t(0x80 >> (c.iBit % 8));
    };
    set(columns_[0], U32Bytes(rowId));
    set(columns_[1], U32Bytes(1));
    for (const auto& [tag, v] : values) {
        for (const Column& c : columns_) {
            // Bits 0 and 1 belong to the row id and the column after it, which values cannot
            // overwrite. A tag without a column is dropped.
            if (c.tag == tag && c.iBit > 1) {
                set(c, v);
                break;
            }
        }
    }
}

uint64_t TcBuilder::Write() {
    // Row index: row id to row number, sorted by id.
    std::vector<std::vector<uint8_t>> index;
    for (size_t i = 0; i < rowIds_.size(); ++i) {
        std::vector<uint8_t> r;
        Append32(r, rowIds_[i]);
        Append32(r, static_cast<uint32_t>(i));
        index.push_back(std::move(r));
    }
    // Compares the ids as numbers, since their little-endian bytes would put 256 before 1.
    std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return store::Le32(a.data()) < store::Le32(b.data()); });
    const uint32_t hidRowIndex = BuildBth(heap_, 4, 4, index);

    uint32_t hnidRows = 0;
    if (!rows_.empty()) {
        if (rows_.size() <= kMaxHeapAlloc) {
            hnidRows = heap_.Alloc(rows_);
        } else {
            // Whole rows per block, blocks joined under a data tree.
            const size_t perBlock = kMaxBlockData / rowSize_;
            std::vector<uint64_t> bids;
            std::vector<uint32_t> sizes;
            for (size_t r = 0; r < rowIds_.size(); r += perBlock) {
                const size_t n = std::min(perBlock, rowIds_.size() - r);
                bids.push_back(ndb_.WriteBlock(rows_.data() + r * rowSize_, n * rowSize_));
                sizes.push_back(static_cast<uint32_t>(n * rowSize_));
            }
            hnidRows = subs_.NewNid(0x1F);
            subs_.entries.push_back({hnidRows, ndb_.JoinBlocks(bids, sizes), 0});
        }
    }

    std::vector<Column> sorted = columns_;
    std::sort(sorted.begin(), sorted.end(), [](const Column& a, const Column& b) { return a.tag < b.tag; });
    std::vector<uint8_t> info;
    info.push_back(kClientTc);
    info.push_back(static_cast<uint8_t>(columns_.size()));
    // End offsets of the cell groups by width, 8-byte cells counting with the 4-byte ones. An
    // absent group takes the end of the one before it: for cells of 8, 4 and 1 bytes the ends are
    // 20, 20 and 21.
    uint16_t end4 = 8, end2 = 8, end1 = 8;
    for (const Column& c : columns_) {
        const uint16_t e = static_cast<uint16_t>(c.ib + c.cb);
        if (c.cb >= 4) end4 = std::max(end4, e);
        if (c.cb == 2) end2 = std::max(end2, e);
        if (c.cb == 1) end1 = std::max(end1, e);
    }
    end2 = std::max(end2, end4);
    end1 = std::max(end1, end2);
    Append16(info, end4);
    Append16(info, end2);
    Append16(info, end1);
    Append16(info, static_cast<uint16_t>(rowSize_));
    Append32(info, hidRowIndex);
    Append32(info, hnidRows);
    Append32(info, 0);
    // Descriptors go out by tag although cells are ordered by width; ib and iBit tie each one to
    // its cell.
    for (const Column& c : sorted) {
        Append32(info, c.tag);
        Append16(info, c.ib);
        info.push_back(c.cb);
        info.push_back(c.iBit);
    }
    std::memcpy(heap_.At(infoHid_), info.data(), info.size());
    heap_.SetUserRoot(infoHid_);
    return heap_.Write(ndb_);
}

}  // namespace engine::pst
