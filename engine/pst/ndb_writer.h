#pragma once

// The node database of a new Unicode PST: the file and its header, the
// allocation map pages, blocks with their trailers, data trees and subnode
// trees, and the node and block B-trees. Blocks go to the file as soon as
// they are made; the index entries wait in a scratch file until the end.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/pst/sorted_spill.h"
#include "platform/native_file.h"
#include "store/layout.h"

namespace engine::pst {

// Choices that change the bytes but not the structure.
struct PstSettings {
    int cryptMethod = 1;   // 0 none, 1 permute, 2 cyclic
    // Value and attachment subnodes numbered across the whole store, as
    // Outlook numbers them; false numbers each node's own from 0x100 on, as
    // some other writers do.
    bool storeWideSubnodeIds = true;
};

// The writer's variant: Unicode with 512-byte pages. Its sizes come from
// the store's layout, so the 4 KB variant stays a change of this one line
// (and of the header's version).
constexpr store::layout::Variant kVariant = store::layout::Variant::Unicode;
constexpr uint32_t kPageSize = store::layout::PageSize(kVariant);
constexpr uint32_t kMaxBlockData = store::layout::MaxBlockData(kVariant);   // data bytes of one block
constexpr uint64_t kFirstAMap = store::layout::kFirstAMapAt;
// Bytes one map page covers (253,952 with 512-byte pages).
constexpr uint64_t kAMapCoverage =
    uint64_t{store::layout::MapPageBytes(kVariant)} * 8 * store::layout::BlockAlignment(kVariant);
constexpr uint64_t kDListOffset = store::layout::kDListAt;
static_assert(kMaxBlockData == 8176 && kAMapCoverage == 253952);

// One entry of a subnode tree.
struct SubnodeEntry {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

// Reads up to `n` bytes of a streamed value into `out`; returns the count
// read, 0 at the end, or -1 on a read error.
using ChunkReader = std::function<int64_t(uint8_t* out, size_t n)>;

class NdbWriter {
public:
    NdbWriter();
    ~NdbWriter();
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    // Creates `path`, which must not exist yet.
    bool Create(const std::filesystem::path& path, const PstSettings& settings, std::wstring& error);

    // One block of at most kMaxBlockData bytes; returns its id (0 after a
    // failure). Internal blocks (trees of blocks) are never encoded.
    uint64_t WriteBlock(const uint8_t* data, size_t size, bool internal = false);
    // A value of any size: one block, or leaf blocks under XBLOCK/XXBLOCK.
    uint64_t WriteData(const uint8_t* data, size_t size);
    // A value read in pieces, `size` bytes in all.
    uint64_t WriteStream(uint64_t size, const ChunkReader& read);
    // Blocks already written, each one piece of a value, joined under a
    // data tree (heaps and row matrices keep their own block boundaries).
    uint64_t JoinBlocks(const std::vector<uint64_t>& bids, const std::vector<uint32_t>& sizes);
    // A subnode tree (entries in any order); 0 for none.
    uint64_t WriteSubnodes(std::vector<SubnodeEntry> entries);

    void AddNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parentNid);

    // Writes the B-trees, the map pages and the header, then syncs. After
    // a failure the file is removed: a half-written store never claims to
    // be complete.
    bool Finish(std::wstring& error);
    // Removes an unfinished file.
    void Abandon();

    // Bytes the file occupies so far.
    uint64_t Size() const { return RegionStart(region_ + 1); }
    bool Failed() const { return failed_; }
    const std::wstring& ErrorText() const { return error_; }
    const std::filesystem::path& Path() const { return path_; }

    // Raises a type's next-index counter (it never goes below an index in use).
    void SetNextNidIndex(int nidType, uint32_t next) { rgnid_[nidType & 31] = std::max(rgnid_[nidType & 31], next); }
    // Marks the file as failed; the first reason is kept.
    void Fail(const std::wstring& what, int err);
    // Fail with the reason the file itself met.
    void FailIo(const std::wstring& what);

private:
    struct BbtEntry {
        uint64_t bid, ib;
        uint16_t cb, cRef;
    };
    struct NbtEntry {
        uint64_t nid, bidData, bidSub;
        uint32_t parent;
    };
    struct BtRef {
        uint64_t key, bid, ib;
    };

    static uint64_t RegionStart(uint64_t k) { return kFirstAMap + k * kAMapCoverage; }
    // Map pages at the start of region k besides its AMap.
    static int ExtraMapPages(uint64_t k, bool& pmap, bool& fmap, bool& fpmap);
    uint64_t Allocate(uint64_t size, uint64_t align);
    void StartRegion(uint64_t k);
    void CloseRegion();
    void MarkAllocated(uint64_t ib, uint64_t size);
    bool WriteAt(uint64_t off, const uint8_t* data, size_t size);
    bool FlushBuffer();
    uint64_t WritePage(const uint8_t* entries, uint8_t cEnt, uint8_t cEntMax, uint8_t cbEnt, uint8_t cLevel,
                       uint8_t ptype, uint64_t& bidOut);
    std::vector<BtRef> WriteBtLevel(const std::vector<BtRef>& children, uint8_t ptype, uint8_t level);
    bool WriteBTree(uint8_t ptype, uint64_t& rootBid, uint64_t& rootIb);
    void WriteMapPage(uint64_t ib, const uint8_t* bytes, uint8_t ptype);
    void WriteDList();
    bool WriteHeader(uint64_t nbtBid, uint64_t nbtIb, uint64_t bbtBid, uint64_t bbtIb);

    platform::NativeFile file_;
    std::filesystem::path path_;
    PstSettings settings_;
    bool failed_ = false;
    bool finished_ = false;
    std::wstring error_;

    // Allocation: a bump pointer inside the current map region.
    uint64_t region_ = 0;
    uint64_t cur_ = 0;
    std::vector<uint8_t> amap_;                 // 496 bytes of the current region
    std::vector<uint16_t> freeSlots_;           // per closed region
    std::vector<uint8_t> longestRun_;           // per closed region, capped at 255
    uint64_t freeBytes_ = 0;                    // over closed regions

    // Sequential write buffer. A full one is written by a thread of its own
    // while the next fills (none when no thread could be had: then here).
    std::vector<uint8_t> buf_;
    uint64_t bufStart_ = 0;
    class WriteThread;
    std::unique_ptr<WriteThread> writeThread_;
    // Waits until everything handed to the write thread is in the file;
    // false (and the file failed) when any of it could not be written.
    bool DrainWrites();

    uint64_t nextBid_ = 4;
    uint64_t nextPageBid_ = 1;
    uint32_t rgnid_[32] = {};
    struct ByBid {
        bool operator()(const BbtEntry& a, const BbtEntry& b) const { return a.bid < b.bid; }
    };
    struct ByNid {
        bool operator()(const NbtEntry& a, const NbtEntry& b) const { return a.nid < b.nid; }
    };
    // The index entries, sorted for the B-trees when the file is finished;
    // most wait in a scratch file, so memory stays the same however large
    // the store grows.
    SortedSpill<BbtEntry, ByBid> bbt_;
    SortedSpill<NbtEntry, ByNid> nbt_;
};

}  // namespace engine::pst
