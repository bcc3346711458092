#pragma once

// Lists, tables and properties on top of the node database: heaps on
// node, BTHs, property contexts and table contexts.

#include <cstdint>
#include <map>
#include <vector>

#include "engine/message.h"
#include "engine/pst/ndb_writer.h"

namespace engine::pst {

constexpr size_t kMaxHeapAlloc = 3580;
constexpr uint8_t kClientPc = store::layout::kHeapClientProperties;
constexpr uint8_t kClientTc = store::layout::kHeapClientTable;

// The subnodes a node collects while its parts are written, and fresh ids
// for them. Ids of values (type 0x1F) and attachments (type 0x05) come from
// one counter of the whole store when the sink is given it, as Outlook hands
// them out: a message's subnode tree then names values no other message's
// tree names, which is what lets a damaged store's messages be joined to
// their trees again. Other ids are numbered within the node.
struct SubnodeSink {
    SubnodeSink() = default;
    explicit SubnodeSink(uint32_t* storeCounter) : storeIndex(storeCounter) {}
    std::vector<SubnodeEntry> entries;
    uint32_t* storeIndex = nullptr;
    uint32_t nextIndex = 0x100;
    uint32_t NewNid(uint8_t type) {
        if (storeIndex && (type == 0x1F || type == 0x05)) {
            // The index has 27 bits; past them the numbering starts again,
            // which keeps ids distinct within any one tree.
            if (*storeIndex >= (1u << 27)) *storeIndex = 0x400;
            return ((*storeIndex)++ << 5) | type;
        }
        return (nextIndex++ << 5) | type;
    }
};

class Heap {
public:
    explicit Heap(uint8_t clientSig);
    // One allocation of at most kMaxHeapAlloc bytes; returns its HID.
    uint32_t Alloc(const uint8_t* data, size_t size);
    uint32_t Alloc(const std::vector<uint8_t>& v) { return Alloc(v.data(), v.size()); }
    uint8_t* At(uint32_t hid);
    void SetUserRoot(uint32_t hid) { userRoot_ = hid; }
    // Writes the heap's blocks; returns the node's data id.
    uint64_t Write(NdbWriter& ndb) const;

private:
    struct Block {
        std::vector<uint8_t> bytes;      // header space, then allocations
        std::vector<uint16_t> starts;
    };
    static size_t HeaderSize(size_t blockIndex);
    uint8_t clientSig_;
    uint32_t userRoot_ = 0;
    std::vector<Block> blocks_;
};

// A BTH over `records` (each cbKey + cbEnt bytes, sorted by key); returns
// the HID of its header, which is `hidHeader` when one was set aside.
uint32_t BuildBth(Heap& heap, uint8_t cbKey, uint8_t cbEnt, const std::vector<std::vector<uint8_t>>& records,
                  uint32_t hidHeader = 0);

// Size of a fixed-size property type inside a property context or a table
// row, 0 for variable-size types.
size_t FixedSize(uint16_t type);

// A property context: the values are copied in, large ones are streamed
// from their source when written.
class PcBuilder {
public:
    void Add(uint16_t id, uint16_t type, std::vector<uint8_t> bytes);
    void AddSource(uint16_t id, uint16_t type, const ValueSource& src);
    // An embedded object already written as subnode `nid` of `size` bytes.
    void AddObject(uint16_t id, uint32_t nid, uint32_t size);
    bool Has(uint16_t id) const { return values_.count(id) != 0; }
    uint64_t Write(NdbWriter& ndb, SubnodeSink& subs) const;

private:
    struct Value {
        uint16_t type = 0;
        std::vector<uint8_t> bytes;
        const ValueSource* source = nullptr;
        uint32_t objectNid = 0;
        uint32_t objectSize = 0;
    };
    std::map<uint16_t, Value> values_;
};

// A table context. Rows hold values by tag; columns not in a row are left
// out of its cell existence bitmap.
class TcBuilder {
public:
    TcBuilder(NdbWriter& ndb, SubnodeSink& subs, std::vector<uint32_t> columnTags);
    using Row = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
    void AddRow(uint32_t rowId, const Row& values);
    size_t RowCount() const { return rowIds_.size(); }
    uint64_t Write();

private:
    struct Column {
        uint32_t tag;
        uint16_t ib;
        uint8_t cb;
        uint8_t iBit;
    };
    uint32_t ValueRef(const std::vector<uint8_t>& v);
    Heap heap_{kClientTc};
    std::vector<Column> columns_;      // in layout order
    size_t rowSize_ = 0;
    uint32_t infoHid_ = 0;
    size_t cebOffset_ = 0;
    std::vector<uint8_t> rows_;
    std::vector<uint32_t> rowIds_;
    NdbWriter& ndb_;
    SubnodeSink& subs_;
};

}  // namespace engine::pst
