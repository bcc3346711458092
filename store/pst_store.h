#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sinks/status_sink.h"
#include "platform/stop.h"
#include "store/layout.h"
#include "store/node_ids.h"
#include "store/file641.h"
#include "store/types.h"

namespace store {

// The advanced scan's own block index, asked when the store's block index
// does not know a block.
class IScannedBlockIndex {
public:
    virtual ~IScannedBlockIndex() = default;
    virtual bool FindScannedBlock(uint64_t bid, uint64_t& offset, uint64_t& size) = 0;
};

// Result of a page header check.
struct PageHeader {
    bool valid = false;
    uint32_t cEnt = 0;
    uint32_t cbEnt = 0;
    uint32_t cLevel = 0;
};

// A named property: LID, the property id it is mapped to (0x8000 + index)
// and its property set GUID as "{...}" text.
struct NamedPropertyMap {
    std::vector<uint32_t> lid;
    std::vector<uint32_t> propId;
    std::vector<std::wstring> guid;
    void clear() {
        lid.clear();
        propId.clear();
        guid.clear();
    }
};

// One name of the store's name-to-id map, whatever its kind: a property
// set GUID (the standard sets' too) with a numeric LID or a string name.
struct PropertyNameEntry {
    bool known = false;  // false: the map has no entry at this index
    std::array<uint8_t, 16> guid{};
    bool isString = false;
    uint32_t lid = 0;
    std::wstring name;
};

// The message store's node, present in every store.

extern const wchar_t* const kOpenFailureText;
// A file with no store header in which no page proves itself.
extern const wchar_t* const kNotAStoreText;

// The facts an open took from the pages because the header could not be
// believed (bits of PstStore::inferredFacts()).
enum InferredFact : uint8_t { kInferredLayout = 1, kInferredRoots = 2, kInferredEncoding = 4 };

// A fresh working folder for one parser, inside the private temporary folder.
std::filesystem::path NewParserWorkFolder();

// The store side of the parser: the open file, its header facts, the block
// and node indexes, and the working folder of temporary value files.
class PstStore {
public:
    // Each store gets a working folder of its own unless one is given.
    explicit PstStore(std::filesystem::path workFolder = NewParserWorkFolder());
    ~PstStore();
    PstStore(const PstStore&) = delete;
    PstStore& operator=(const PstStore&) = delete;

    // --- header and file ---
    bool OpenStore(const std::filesystem::path& path);
    // The store `other` has open, for reading on another thread: the same
    // file (a handle of its own), the facts its open decided, its named
    // properties and its value limit; caches and work folder its own. Not
    // for a store in advanced mode (its scan's records are not shared);
    // false then, or when the file cannot be opened again.
    bool OpenCopyOf(const PstStore& other);
    std::filesystem::path GetWorkFolder();
    std::filesystem::path NewValueFilePath();
    void ClearWorkFolder();

    // --- blocks ---
    void ReadBlock(uint64_t bid, ByteSink& sink);
    void ReadDataTree(uint32_t bidLow, uint32_t bidHigh, ByteSink& sink);
    uint64_t ReadSubnodeData(uint64_t subnodeId, const SubnodeList& list, ByteSink& sink);
    void ReadSubnodeList(uint64_t subnodeBid, SubnodeList& list);
    void NormalizeBlock(std::vector<uint8_t>& data, uint32_t bidLow, uint32_t bidHigh, BlockStartList* starts);
    // Reads the raw bytes of a block found in the index (no decoding).
    bool ReadRawBlock(uint64_t bid, std::vector<uint8_t>& out);
    // Reads `size` raw bytes at `offset` into a zero-filled buffer of that
    // size; false when the size is over a block's limit or the offset lies
    // past the end of the file.
    bool ReadRawAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out);

    // --- indexes ---
    PageHeader CheckPageHeader(const uint8_t* page, bool isBbt) const { return CheckPageHeader(variant(), page, isBbt); }
    static PageHeader CheckPageHeader(layout::Variant v, const uint8_t* page, bool isBbt);
    bool FindBlock(uint32_t bidLow, uint32_t bidHigh, uint64_t& offset, uint64_t& size);
    bool FindBlock(uint64_t bid, uint64_t& offset, uint64_t& size) {
        return FindBlock(static_cast<uint32_t>(bid), static_cast<uint32_t>(bid >> 32), offset, size);
    }
    void FindNode(uint64_t nid, uint64_t& bidData, uint64_t& bidSub);
    // The reference count the block index keeps for `bid` (2 for a block
    // one node refers to, one more per further reference); 0 when the index
    // does not list it.
    uint16_t BlockReferenceCount(uint64_t bid);
    // Fills folderNodes() afresh from the node index.
    void CollectFolders();
    using MessageStep = std::function<void(uint64_t bidData, uint64_t nid, uint64_t bidSub)>;
    void ForEachMessage(uint64_t folderNid, const MessageStep& step);

    // Normalizes a block the page scan found, not one an index named. Such a
    // block may read as a heap by chance under another encoding: while the
    // header's encoding is believed it must not switch it, and the call then
    // restores it and returns false (the block is not to be used).
    bool NormalizeFoundBlock(std::vector<uint8_t>& data, uint64_t bid, BlockStartList* starts);

    // --- facts the open decided; fixed until the next open ---
    layout::Variant variant() const { return variant_; }
    bool isAnsi() const { return variant_ == layout::Variant::Ansi; }
    bool isFourK() const { return variant_ == layout::Variant::FourK; }
    uint32_t PageSize() const { return layout::PageSize(variant()); }
    uint64_t FileSize() const { return storeFile_.GetSize(); }
    bool IsOpen() const { return storeFile_.IsOpen(); }
    const CFile641& storeFile() const { return storeFile_; }
    const std::filesystem::path& sourcePath() const { return sourcePath_; }
    const std::wstring& lastError() const { return lastError_; }
    uint16_t wVer() const { return wVer_; }
    // The encoding blocks are read with: the header's, or the one the
    // store's own node proved at open. A block that reads only under
    // another encoding still switches it (NormalizeBlock).
    int cryptMethod() const { return cryptMethod_; }
    uint64_t bbtRoot() const { return bbtRoot_; }
    uint64_t nbtRoot() const { return nbtRoot_; }
    // Whether the header passed its own checks, and which facts the pages
    // gave instead when it did not (InferredFact bits; 0 when none).
    bool headerTrusted() const { return headerTrusted_; }
    uint8_t inferredFacts() const { return inferredFacts_; }
    // Says which facts were inferred; empty when none.
    std::wstring InferredFactsText() const;

    // --- what the reads found ---
    const FolderNodes& folderNodes() const { return folderNodes_; }
    const NamedPropertyMap& namedProps() const { return namedProps_; }
    // The name-to-id map, replaced whole by its loader.
    void SetNamedProps(NamedPropertyMap map) {
        namedProps_ = std::move(map);
        namedIndex_.clear();
        for (size_t i = namedProps_.propId.size(); i-- > 0;) namedIndex_[namedProps_.propId[i]] = i;
    }
    // Every name of the map by its id's index (id - 0x8000): what the
    // engine's item records name properties by.
    const std::vector<PropertyNameEntry>& propertyNames() const { return propertyNames_; }
    void SetPropertyNames(std::vector<PropertyNameEntry> names) { propertyNames_ = std::move(names); }
    // The name behind property id `propId`, or null.
    const PropertyNameEntry* PropertyNameOf(uint32_t propId) const {
        if (propId < 0x8000 || propId - 0x8000 >= propertyNames_.size()) return nullptr;
        const PropertyNameEntry& e = propertyNames_[propId - 0x8000];
        return e.known ? &e : nullptr;
    }
    // The first entry of the named-property map for a property id, or -1:
    // a save looks up every property of every item.
    long NamedPropertyIndex(uint32_t propId) const {
        const auto it = namedIndex_.find(propId);
        return it == namedIndex_.end() ? -1 : static_cast<long>(it->second);
    }

    // --- what callers configure before or during a read ---
    bool Stopped() const { return stop_(); }
    const StopCheck& stopCheck() const { return stop_; }
    void SetStopCheck(StopCheck stop) { stop_ = stop; }
    void SetStatusSink(IStatusSink* sink) { status_ = sink; }
    // The advanced scan's block records, asked in advanced mode when the
    // block index does not know a block.
    void SetScannedBlockIndex(IScannedBlockIndex* index) {
        scannedBlocks_ = index;
        ++blockGeneration_;
    }
    bool advancedMode() const { return advancedMode_; }
    void SetAdvancedMode(bool on) {
        advancedMode_ = on;
        ++blockGeneration_;
    }
    // Values read from subnodes up to this many bytes are kept in memory
    // rather than in value files; 0 puts every one in a file. A save that
    // builds its messages in memory sets it.
    uint64_t memoryValueBytes() const { return memoryValueBytes_; }
    void SetMemoryValueBytes(uint64_t bytes) { memoryValueBytes_ = bytes; }
    // The folder given at construction (may be empty).
    const std::filesystem::path& workFolder() const { return workFolder_; }
    // Entries of the work folder that clearing it leaves alone (the
    // hand-off folders of items still with the engine).
    void SetWorkFolderKeeps(std::vector<std::filesystem::path> keeps) { workFolderKeeps_ = std::move(keeps); }

private:
    layout::Variant variant_ = layout::Variant::Unicode;
    FolderNodes folderNodes_;
    std::filesystem::path workFolder_;
    std::vector<std::filesystem::path> workFolderKeeps_;
    std::wstring lastError_;
    int cryptMethod_ = 0;
    CFile641 storeFile_;
    uint64_t bbtRoot_ = 0;
    uint64_t nbtRoot_ = 0;
    StopCheck stop_;
    NamedPropertyMap namedProps_;
    std::unordered_map<uint32_t, size_t> namedIndex_;  // property id -> its first entry
    std::vector<PropertyNameEntry> propertyNames_;
    std::filesystem::path sourcePath_;
    IScannedBlockIndex* scannedBlocks_ = nullptr;
    bool advancedMode_ = false;
    IStatusSink* status_ = nullptr;
    uint64_t memoryValueBytes_ = 0;
    uint16_t wVer_ = 0;
    bool headerTrusted_ = true;
    uint8_t inferredFacts_ = 0;

    // The last few single blocks of subnodes made plain, by block id: a
    // message's attachments are read once to list them and again as its
    // message is built. An entry holds while the blocks are found the same
    // way (its generation) and decoded the same way (its encoding).
    struct PlainBlock {
        uint64_t bid = 0;
        uint64_t generation = 0;
        int crypt = 0;
        std::vector<uint8_t> bytes;
    };
    static constexpr size_t kPlainBlocks = 16;
    static constexpr size_t kMaxPlainBlockBytes = 65536;
    PlainBlock plainBlocks_[kPlainBlocks];
    size_t nextPlainBlock_ = 0;
    uint64_t blockGeneration_ = 1;
    // Reads block `bid` made plain, through the cache; false when it is
    // not found.
    bool ReadPlainBlockCached(uint64_t bid, std::vector<uint8_t>& out);

    // Set when the working folder's path was handed out since it was last
    // cleared: only then can anything be in it.
    bool workFolderTouched_ = true;
    // The work folder as last made and checked private. An item asks for
    // it a dozen times; it is checked again once per item (at clearing) and
    // whenever the path changes, not at every request.
    std::filesystem::path workFolderChecked_;
    // Checks the page at a header root: it must be an index page of `ptype`
    // that proves itself.
    bool RootConfirmed(uint64_t offset, uint8_t ptype);
    // Reads one index page through the page cache; false when it lies past
    // the end of the file or its trailer type is not `ptype`.
    bool ReadIndexPage(uint64_t offset, uint8_t ptype, std::vector<uint8_t>& page);
    bool FindBlockInIndex(uint64_t bid, uint64_t& offset, uint64_t& size);
    bool FindBlockEntry(uint64_t bid, layout::BlockEntry& out);
    void MakePlain(std::vector<uint8_t>& data, uint32_t key);
    // Recognises a node's first block: zlib stream, plain heap, or a heap
    // under permute or cyclic encoding (switching cryptMethod). False when
    // it is none of these.
    bool TrialPlain(std::vector<uint8_t>& data, uint32_t key);
    // Reads the message store's node once the indexes are known, so that
    // the encoding is settled at open wherever the node index can be read.
    void SettleEncoding();
    bool encodingSettled_ = false;
    // False once the sink refuses data or the user stopped.
    bool ReadDataTreeAt(uint64_t bid, ByteSink& sink, int depth);
    bool ReadLeafBlock(uint64_t bid, ByteSink& sink);
    void ReadSubnodeListAt(uint64_t bid, SubnodeList& list, int depth);
    // Walks the node index from `root`: every page when `seek` is false,
    // else only the path towards `seekNid`; calls `leafEntry` per leaf entry.
    void WalkNbt(uint64_t root, const std::function<void(const uint8_t* entry)>& leafEntry, uint64_t seekNid,
                 bool seek);
    void SetActivity(const std::wstring& text) {
        if (status_) status_->SetActivityText(text);
    }

    std::unordered_map<uint64_t, std::vector<uint8_t>> pageCache_;
    size_t pageCacheBytes_ = 0;
    size_t pageCacheBudget_ = 0;  // set by the open
};


}  // namespace store
