#pragma once

// A read-only table context: the column descriptions and the row matrix of
// a heap whose client signature is 0x7C (a message's recipient table, for
// one). Everything read from the file is bounded: rows, cells and the data
// they point to.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/types.h"

namespace store {

class PstStore;

struct TcColumn {
    uint16_t id = 0;
    uint16_t type = 0;
    uint16_t ibData = 0;  // where the cell lies within a row
    uint8_t cbData = 0;   // its size in the row
    uint8_t iBit = 0;     // its bit in the cell existence bitmap
};

// Reads the data of a subnode of the table's own node into `data`, each
// block's start recorded in `blocks`; false when there is no such subnode.
using TcSubnodeReader = std::function<bool(uint32_t nid, std::vector<uint8_t>& data, BlockStartList& blocks)>;

// Most rows we read from one table; a real table holds far fewer.
constexpr size_t kMaxTableRows = 1u << 20;

class TableContext {
public:
    // Reads the table held in `heap` (a node's data, its blocks joined, with
    // their starts in `blocks`, or null for one block). Values the table
    // keeps in subnodes are fetched through `subnodes`, which must stay
    // usable while cells are read. False when the data is not a table.
    bool Parse(const uint8_t* heap, size_t size, const BlockStartList* blocks, TcSubnodeReader subnodes);
    // Reads the table in subnode `subnodeId` of a node's subnode list. The
    // store must outlive the table.
    bool Load(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes);

    size_t RowCount() const { return rows_.size(); }
    const std::vector<TcColumn>& Columns() const { return columns_; }
    const TcColumn* FindColumn(uint16_t id) const;

    // The bytes of a cell: a fixed-size value from the row, or the data a
    // variable-size cell points to. Nothing when the row has no such cell.
    std::optional<std::vector<uint8_t>> Cell(size_t row, uint16_t id) const;
    // A string cell's text (8-bit or UTF-16); empty when absent or not text.
    std::wstring GetString(size_t row, uint16_t id) const;
    std::optional<uint32_t> GetInt32(size_t row, uint16_t id) const;

private:
    bool ReadHnid(uint32_t hnid, std::vector<uint8_t>& out, BlockStartList* blocks) const;

    std::vector<uint8_t> heap_;
    BlockStartList blocks_;
    bool multiBlock_ = false;
    uint16_t ibHnpm_ = 0;
    TcSubnodeReader subnodes_;
    std::vector<TcColumn> columns_;
    uint16_t rowSize_ = 0;
    uint16_t cebOffset_ = 0;
    std::vector<std::vector<uint8_t>> rows_;
};

// One row of a message's recipient table, as far as the builder needs it.
struct RecipientRow {
    std::wstring displayName;   // PidTagDisplayName
    std::wstring addressType;   // PidTagAddressType
    std::wstring emailAddress;  // PidTagEmailAddress
    std::wstring smtpAddress;   // PidTagSmtpAddress
    uint32_t recipientType = 0; // PidTagRecipientType: 1 To, 2 Cc, 3 Bcc
};

// The rows of the recipient table (subnode 0x692) of a message; empty when
// it has none or the table cannot be read.
std::vector<RecipientRow> ReadRecipientRows(PstStore& st, const SubnodeList& messageSubnodes);
// The same over a table already read.
std::vector<RecipientRow> RecipientRowsOf(const TableContext& table);

}  // namespace store
