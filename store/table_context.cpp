/*
 * Turns a table stored in a heap into columns and fixed-size rows, then reads single cells on
 * request. Load gathers the table's bytes and block starts from a subnode and passes them to Parse
 * with a reader for the table's own subnodes. Parse checks the header, keeps the usable columns
 * and copies the rows. Cells are resolved through the same lookup that Parse uses, so the heap
 * copy, block list and reader stay in the object after parsing.
 */
#include "store/table_context.h"

#include <algorithm>

#include "store/heap.h"
#include "store/layout.h"
#include "store/node_ids.h"
#include "store/property_list.h"
#include "store/pst_store.h"

namespace store {

namespace {

// Length of the fixed header; the 8-byte column descriptors follow it, so descriptor 2 starts at
// 22 + 16 = 38.
constexpr size_t kTcInfoSize = 22;

// Keeps each appended block's start, as a multi-block heap needs them.
class BlockRecordingSink final : public ByteSink {
public:
    // Holds references only, so both containers must outlive the sink, and they should start out
    // empty together for the recorded starts to match the data.
    BlockRecordingSink(std::vector<uint8_t>& data, BlockStartList& blocks, uint64_t limit)
        : data_(data), blocks_(blocks), limit_(limit) {}
    bool Append(const uint8_t* p, size_t n) override {
        // A block that would pass the limit is refused whole, so the data never ends in part of a
        // block.
        if (data_.size() + n > limit_) {
            overflow_ = true;
            return false;
        }
        // The start is the size before the insert, so this must come first: blocks of 8000 and 100
        // bytes get starts 0 and 8000.
        blocks_.Append(static_cast<uint32_t>(data_.size()), static_cast<uint32_t>(n));
        data_.insert(data_.end(), p, p + n);
        return true;
    }
    uint64_t Size() const override { return data_.size(); }
    bool overflowed() const { return overflow_; }

private:
    std::vector<uint8_t>& data_;
    BlockStartList& blocks_;
    uint64_t limit_;
    bool overflow_ = false;
};

// Low five bits of zero mean a heap item, anything else a subnode: 0x20 is in the heap, 0x3F is
// not. Zero passes too, so callers test for it first.
bool IsHid(uint32_t hnid) { return (hnid & 0x1F) == 0; }

// Variable-size values are held elsewhere and the cell names them.
bool IsVariableType(uint16_t type, uint8_t cbData) {
    // The listed types sit in the cell itself, even when four bytes wide. Other types count as
    // references only at width 4, which is what Cell needs to read the id.
    switch (type) {
        case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007:
        case 0x000A: case 0x000B: case 0x0014: case 0x0040:
            return false;
        default:
            return cbData == 4;
    }
}

// A table, or a value it keeps in a subnode, is read up to this size.
uint64_t SubnodeLimit() { return kMaxValueBytes; }

}  // namespace

// False means the heap or table header is unusable. Once the columns are read the result is true,
// even if the row data is absent or unreadable, and the table then has no rows.
bool TableContext::Parse(const uint8_t* heap, size_t size, const BlockStartList* blocks, TcSubnodeReader subnodes) {
    heap_.clear();
    blocks_.clear();
    columns_.clear();
    rows_.clear();
    subnodes_ = std::move(subnodes);
    if (heap == nullptr) return false;
    const HeapInfo h = OpenHeap(heap, size);
    if (!h.valid || h.clientSig != layout::kHeapClientTable) return false;
    // ReadHnid works on these members, not on the arguments, so they must be set before the header
    // is fetched below.
    heap_.assign(heap, heap + size);
    ibHnpm_ = h.ibHnpm;
    multiBlock_ = blocks != nullptr && blocks->start.size() > 1;
    if (blocks != nullptr) blocks_ = *blocks;

    std::vector<uint8_t> info;
    if (!ReadHnid(Le32(heap + layout::kHeapUserRootAt), info, nullptr) || info.size() < kTcInfoSize || info[0] != layout::kHeapClientTable) return false;
    const size_t cCols = info[1];
    if (info.size() < kTcInfoSize + 8 * cCols) return false;
    const uint16_t tci4b = Le16(&info[2]);
    const uint16_t tci2b = Le16(&info[4]);
    const uint16_t tci1b = Le16(&info[6]);
    const uint16_t tciBm = Le16(&info[8]);
    const uint32_t hnidRows = Le32(&info[14]);
    // The offsets grow through the row; a row holds at least its id.
    if (tci4b < 4 || tci2b < tci4b || tci1b < tci2b || tciBm < tci1b) return false;
    // One presence bit per column, rounded up to bytes: 9 columns need 2. With the iBit check
    // below, this keeps Cell's bitmap lookup inside the row.
    if (static_cast<size_t>(tciBm - tci1b) < (cCols + 7) / 8) return false;
    rowSize_ = tciBm;
    cebOffset_ = tci1b;
    for (size_t i = 0; i < cCols; ++i) {
        const uint8_t* d = &info[kTcInfoSize + 8 * i];
        TcColumn c;
        c.type = Le16(d);
        c.id = Le16(d + 2);
        c.ibData = Le16(d + 4);
        c.cbData = d[6];
        c.iBit = d[7];
        // A column outside the row or the bitmap is damage: leave it out.
        if (c.cbData == 0 || static_cast<size_t>(c.ibData) + c.cbData > tci1b || c.iBit >= cCols) continue;
        columns_.push_back(c);
    }

    if (hnidRows == 0) return true;
    std::vector<uint8_t> matrix;
    BlockStartList matrixBlocks;
    if (!ReadHnid(hnidRows, matrix, &matrixBlocks)) return true;
    // Rows never straddle blocks: each block of the matrix holds whole rows.
    if (matrixBlocks.start.empty()) matrixBlocks.Append(0, static_cast<uint32_t>(matrix.size()));
    for (size_t b = 0; b < matrixBlocks.start.size(); ++b) {
        const size_t start = matrixBlocks.start[b];
        // Clamped to the data actually read. With 30-byte rows, a 100-byte block yields rows at 0,
        // 30 and 60; the last 10 bytes are skipped and the next block starts afresh.
        const size_t end = std::min<size_t>(matrix.size(), start + matrixBlocks.size[b]);
        for (size_t at = start; at + rowSize_ <= end; at += rowSize_) {
            if (rows_.size() >= kMaxTableRows) return true;
            rows_.emplace_back(matrix.begin() + at, matrix.begin() + at + rowSize_);
        }
    }
    return true;
}

// Fills `blocks` only for a subnode value; a heap value leaves it untouched, which Parse takes as
// one single block. An empty value counts as a failure on both paths.
bool TableContext::ReadHnid(uint32_t hnid, std::vector<uint8_t>& out, BlockStartList* blocks) const {
    out.clear();
    if (hnid == 0) return false;
    if (IsHid(hnid)) {
        size_t s = 0, e = 0;
        if (!ResolveHid(heap_.data(), heap_.size(), ibHnpm_, hnid, multiBlock_ ? &blocks_ : nullptr, s, e))
            return false;
        if (e <= s || e > heap_.size()) return false;
        out.assign(heap_.begin() + s, heap_.begin() + e);
        return true;
    }
    if (!subnodes_) return false;
    BlockStartList ignored;
    return subnodes_(hnid, out, blocks ? *blocks : ignored) && !out.empty();
}

bool TableContext::Load(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes) {
    std::vector<uint8_t> data;
    BlockStartList blocks;
    uint64_t ownSub = 0;
    {
        BlockRecordingSink sink(data, blocks, SubnodeLimit());
        ownSub = st.ReadSubnodeData(subnodeId, subnodes, sink);
        if (sink.overflowed()) return false;
    }
    if (data.empty()) return false;
    SubnodeList own;
    st.ReadSubnodeList(ownSub, own);
    // The reader is kept in the table after Load returns, so it owns a copy of the list. The store
    // is captured by reference and must outlive any later cell read.
    TcSubnodeReader reader = [&st, own](uint32_t nid, std::vector<uint8_t>& out, BlockStartList& outBlocks) {
        out.clear();
        outBlocks.clear();
        BlockRecordingSink sink(out, outBlocks, SubnodeLimit());
        st.ReadSubnodeData(nid, own, sink);
        // Partial data is dropped, so an oversized value reports failure rather than a truncated
        // result.
        if (sink.overflowed()) {
            out.clear();
            outBlocks.clear();
        }
        return !out.empty();
    };
    return Parse(data.data(), data.size(), &blocks, std::move(reader));
}

// The first match wins if an id occurs twice. The pointer is into columns_ and is good only until
// the next Parse.
const TcColumn* TableContext::FindColumn(uint16_t id) const {
    for (const TcColumn& c : columns_)
        if (c.id == id) return &c;
    return nullptr;
}

// No value means the row, column or presence bit is missing, or the read failed. A set bit with a
// zero reference gives a present but empty value.
std::optional<std::vector<uint8_t>> TableContext::Cell(size_t row, uint16_t id) const {
    if (row >= rows_.size()) return std::nullopt;
    const TcColumn* c = FindColumn(id);
    if (c == nullptr) return std::nullopt;
    const std::vector<uint8_t>& r = rows_[row];
    const uint8_t cebByte = r[cebOffset_ + c->iBit / 8];
    // Bits count from the high end of each byte: iBit 10 is byte 1, mask 0x20.
    if ((cebByte & (0x80 >> (c->iBit % 8))) == 0) return std::nullopt;
    const uint8_t* cell = r.data() + c->ibData;
    if (!IsVariableType(c->type, c->cbData)) return std::vector<uint8_t>(cell, cell + c->cbData);
    std::vector<uint8_t> out;
    const uint32_t hnid = Le32(cell);
    if (hnid != 0 && !ReadHnid(hnid, out, nullptr)) return std::nullopt;
    return out;
}

// A missing cell, a non-string column and an empty string all come back as empty text.
std::wstring TableContext::GetString(size_t row, uint16_t id) const {
    const TcColumn* c = FindColumn(id);
    if (c == nullptr || (c->type != kPtypString && c->type != kPtypString8)) return {};
    const auto bytes = Cell(row, id);
    if (!bytes || bytes->empty()) return {};
    return DecodeStringValue(c->type, bytes->data(), bytes->size(), false);
}

std::optional<uint32_t> TableContext::GetInt32(size_t row, uint16_t id) const {
    const TcColumn* c = FindColumn(id);
    if (c == nullptr || c->type != kPtypInteger32) return std::nullopt;
    const auto bytes = Cell(row, id);
    if (!bytes || bytes->size() < 4) return std::nullopt;
    return Le32(bytes->data());
}

// Yields one entry per table row, even if its fields are all missing, so indexes match the table's
// rows; a missing recipient type becomes 0.
std::vector<RecipientRow> RecipientRowsOf(const TableContext& table) {
    std::vector<RecipientRow> out;
    for (size_t i = 0; i < table.RowCount(); ++i) {
        RecipientRow r;
        r.displayName = table.GetString(i, 0x3001);
        r.addressType = table.GetString(i, 0x3002);
        r.emailAddress = table.GetString(i, 0x3003);
        r.smtpAddress = table.GetString(i, 0x39FE);
        r.recipientType = table.GetInt32(i, 0x0C15).value_or(0);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<RecipientRow> ReadRecipientRows(PstStore& st, const SubnodeList& messageSubnodes) {
    bool present = false;
    for (uint64_t nid : messageSubnodes.nid) present = present || nid == kNidRecipientTable;
    if (!present) return {};
    TableContext table;
    if (!table.Load(st, kNidRecipientTable, messageSubnodes)) return {};
    return RecipientRowsOf(table);
}

}  // namespace store
