#pragma once

// Builds little stores holding messages, folders and attachments for the
// tests of property contexts and the message reader: property-context
// heaps, data blocks, data trees and subnode trees, in a 4 KB-page store
// without encoding (its index pages have room for every block a test needs).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/text.h"
#include "store/pst_store.h"
#include "tests/store_builder.h"

namespace testing_support {

inline std::vector<uint8_t> Utf16Bytes(const std::wstring& s) {
    const std::string b = platform::WideToUtf16Le(s);
    return {b.begin(), b.end()};
}
inline std::vector<uint8_t> AsciiBytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), in.size(), Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

// The heap of one property context: allocation 1 is the BTH header, 2 the
// records, 3 onwards the values kept in the heap.
class PcBuilder {
public:
    PcBuilder& Fixed(uint16_t id, uint16_t type, uint32_t value) {
        props_.push_back({id, type, value});
        return *this;
    }
    PcBuilder& Heap(uint16_t id, uint16_t type, const std::vector<uint8_t>& bytes) {
        values_.push_back(bytes);
        props_.push_back({id, type, Hid(0, static_cast<uint32_t>(2 + values_.size()))});
        return *this;
    }
    PcBuilder& String(uint16_t id, const std::wstring& s) { return Heap(id, 0x001F, Utf16Bytes(s)); }
    PcBuilder& String8(uint16_t id, const std::string& s) { return Heap(id, 0x001E, AsciiBytes(s)); }
    // A record whose value field is given as it is (a subnode id, a bad HID...).
    PcBuilder& RawValue(uint16_t id, uint16_t type, uint32_t hnid) { return Fixed(id, type, hnid); }
    std::vector<uint8_t> Build() const {
        auto allocs = PcAllocs(props_);
        allocs.insert(allocs.end(), values_.begin(), values_.end());
        return HeapBlock(0xBC, allocs);
    }

private:
    std::vector<PcProp> props_;
    std::vector<std::vector<uint8_t>> values_;
};

struct TestSubnode {
    uint64_t nid = 0;
    std::vector<uint8_t> data;
    std::vector<TestSubnode> children;  // the subnode's own subnodes
    bool noData = false;                // name a block the store does not hold
};

class MessageStoreBuilder {
public:
    MessageStoreBuilder() : b_(Variant::FourK) {}

    // A data block; its id has bit 1 clear.
    uint64_t AddDataBlock(const std::vector<uint8_t>& bytes) {
        const uint64_t bid = 4 * next_++;
        Place(bid, bytes);
        return bid;
    }
    // An XBLOCK over leaf blocks; its id has bit 1 set.
    uint64_t AddDataTree(const std::vector<std::vector<uint8_t>>& leaves) {
        std::vector<uint64_t> ids;
        for (const auto& l : leaves) ids.push_back(AddDataBlock(l));
        const uint64_t bid = 4 * next_++ + 2;
        Place(bid, b_.DataTree(1, ids));
        return bid;
    }
    // An SLBLOCK listing the subnodes (their data and own subnodes added
    // first); 0 for none.
    uint64_t AddSubnodes(const std::vector<TestSubnode>& subs) {
        if (subs.empty()) return 0;
        std::vector<NbtEntry> es;
        for (const auto& s : subs) {
            const uint64_t data = s.noData ? 4 * next_++ : AddDataBlock(s.data);
            const uint64_t sub = AddSubnodes(s.children);
            es.push_back({s.nid, data, sub, 0});
        }
        const uint64_t bid = 4 * next_++ + 2;
        Place(bid, compressSubnodeBlocks ? Deflate(b_.SubnodeLeaf(es)) : b_.SubnodeLeaf(es));
        return bid;
    }
    void AddNode(uint64_t nid, uint64_t dataBid, uint64_t subBid, uint64_t parent) {
        nbt_.push_back({nid, dataBid, subBid, parent});
    }
    // A node holding `heap` as its one data block, with subnodes.
    void AddPcNode(uint64_t nid, uint64_t parent, const std::vector<uint8_t>& heap,
                   const std::vector<TestSubnode>& subs = {}) {
        const uint64_t data = AddDataBlock(heap);
        AddNode(nid, data, AddSubnodes(subs), parent);
    }

    void Write(const std::filesystem::path& p) {
        std::sort(bbt_.begin(), bbt_.end(), [](const BbtEntry& a, const BbtEntry& c) { return a.bid < c.bid; });
        std::sort(nbt_.begin(), nbt_.end(), [](const NbtEntry& a, const NbtEntry& c) { return a.nid < c.nid; });
        const uint64_t bbtRoot = b_.AddPage(b_.BbtLeaf(bbt_));
        const uint64_t nbtRoot = b_.AddPage(b_.NbtLeaf(nbt_));
        b_.SetRoots(nbtRoot, bbtRoot);
        b_.Write(p);
    }

    // Store subnode blocks zlib-compressed, as a 4 KB-page store may.
    bool compressSubnodeBlocks = false;

    // Where a block went, for reading a node by location.
    BbtEntry BlockEntry(uint64_t bid) const {
        for (const auto& e : bbt_)
            if (e.bid == bid) return e;
        return {};
    }

private:
    void Place(uint64_t bid, const std::vector<uint8_t>& bytes) {
        const uint64_t ib = b_.AddBlock(bytes);
        bbt_.push_back({bid, ib, static_cast<uint16_t>(bytes.size())});
    }

    StoreBuilder b_;
    std::vector<BbtEntry> bbt_;
    std::vector<NbtEntry> nbt_;
    uint64_t next_ = 0x40;
};

// A built store, opened, with a working folder of its own.
struct OpenedStore {
    ScratchDir dir;
    store::PstStore st;
    explicit OpenedStore(MessageStoreBuilder& b) : st(dir.path() / "work") {
        b.Write(dir / "s.pst");
        ok = st.OpenStore(dir / "s.pst");
    }
    // Regular files left in the working folder.
    size_t FilesInWorkFolder() const {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir.path() / "work", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) ++n;
        return n;
    }
    bool ok = false;
};

}  // namespace testing_support
