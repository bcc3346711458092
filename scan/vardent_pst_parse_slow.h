#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sinks/status_sink.h"
#include "platform/stop.h"
#include "scan/virtual_link_list.h"
#include "store/file641.h"
#include "store/layout.h"
#include "store/pst_store.h"

namespace scan {

// One folder or message entry of a node-index leaf page, as the page scan
// found it. `flag` is 1 for every record the scan makes.
struct NodeRecord {
    uint64_t nid = 0, bidData = 0, bidSub = 0, parent = 0;
    uint8_t flag = 0;
};

// One data block the page scan found: its id, the file offset of its first
// byte and its stored size; for a block whose signature did not prove it,
// the trailer's CRC, checked when the block is asked for (proven 0 until
// then).
struct BlockRecord {
    uint64_t bid = 0, offset = 0;
    uint16_t size = 0;
    uint32_t crc = 0;
    uint8_t proven = 0;
};

// The page scanner of the advanced scan: reads the whole file page by page,
// trusting no index, and records every folder and message entry of any
// node-index leaf page (stale slots included) and every data block whose
// trailer proves it genuine. The records live in file-backed lists.
class CVardentPstParseSlow : public store::IScannedBlockIndex {
public:
    // Batches of reads are examined by up to this many helper threads, each
    // its own batch at a time (copying the pages out of the system's cache
    // is most of the scan, and it goes as many times faster as there are
    // threads); at most two batches more than there are threads are in hand
    // at once.
    static constexpr unsigned kMaxHelpers = 4;

    // The record lists' files go into the private temporary folder, or into
    // `listFolder` when one is given.
    CVardentPstParseSlow();
    explicit CVardentPstParseSlow(const std::filesystem::path& listFolder);
    ~CVardentPstParseSlow() override;

    // The store file and variant; set when the store is opened.
    void SetStore(const store::CFile641* file, bool ansi, bool fourK) {
        storeFile_ = file;
        isAnsi_ = ansi;
        isFourK_ = fourK;
        variant_ = fourK ? store::layout::Variant::FourK : (ansi ? store::layout::Variant::Ansi : store::layout::Variant::Unicode);
    }

    void ScanPages();
    bool FindScannedBlock(uint64_t bid, uint64_t& offset, uint64_t& size) override;
    std::vector<std::pair<uint64_t, uint64_t>> FindScannedBlockCopies(uint64_t bid);

    // Examines `length` bytes read from file offset `base` (whole pages only).
    void ExamineChunk(const uint8_t* bytes, size_t length, uint64_t base);

    // True when a record list could not keep its records; the scan then
    // stopped and errorText() says why.
    bool failed() const { return failed_; }
    const std::wstring& errorText() const { return errorText_; }

    IStatusSink* status = nullptr;
    StopCheck stop;

    // The records, in the order found (0-based). An accessor is false past
    // the end or when a record cannot be read back; reading in increasing
    // order reads each part of the record files once.
    uint64_t FolderCount() const { return folders_.nid.Count(); }
    uint64_t MessageCount() const { return messages_.nid.Count(); }
    uint64_t BlockCount() const { return blockId_.Count(); }
    bool FolderRecord(uint64_t index, NodeRecord& out) { return ReadNodeRecord(folders_, index, out); }
    bool MessageRecord(uint64_t index, NodeRecord& out) { return ReadNodeRecord(messages_, index, out); }
    bool BlockRecordAt(uint64_t index, BlockRecord& out);
    // Whether any message record names `parentNid` as its parent.
    bool AnyMessageUnder(uint64_t parentNid) { return messages_.parent.ContainsValue(parentNid); }
    // Every block id the page scan found, once each, in order.
    std::vector<uint64_t> DistinctBlockIds();

    uint64_t chunkSize = 65536;
    // At most this many helper threads examine the file beside the calling
    // thread; 0 examines it on the calling thread alone.
    unsigned helperLimit = kMaxHelpers;
    // The header's next block id (bidNextB), read by ScanPages: a block
    // proved by CRC alone must have an id below it (when it is not 0).
    uint64_t headerNextBid = 0;
    // False when the header failed its checks: its next block id is then
    // no bound.
    bool trustHeaderNextBid = true;
    uint64_t fileSize = 0;
    uint64_t pageOffset = 0;
    // The name-to-id map node's newest record (highest data block id), or
    // 0: with the index's root gone, the named properties come from it.
    uint64_t nameMapData = 0, nameMapSub = 0;

private:
    // What the pages of one chunk hold, gathered apart from the lists, so
    // that chunks can be examined side by side on several threads while
    // their records still go into the lists in file order.
    struct Findings {
        std::vector<NodeRecord> folders, messages;
        std::vector<BlockRecord> blocks;
        uint64_t nameMapData = 0, nameMapSub = 0;
        uint64_t lastPage = 0;
        bool anyPage = false;
        void Clear();
    };
    // One batch's findings, in a slot of the ring the threads share.
    struct Span;
    // Examines the chunks' pages; touches nothing but `out`, so any thread
    // may call it.
    void ExamineChunkInto(const uint8_t* bytes, size_t length, uint64_t base, Findings& out) const;
    void ExaminePage(const uint8_t* page, uint64_t offset, Findings& out) const;
    void ExamineNodePage(const uint8_t* page, Findings& out) const;
    void ScanForBlocks(const uint8_t* page, uint64_t offset, Findings& out) const;
    // Puts one chunk's records into the lists.
    void Commit(const Findings& f);
    // Reads and examines batch number `batch` (of the file's `chunks`
    // whole chunks) into `span`, a read of `perRead` chunks at a time.
    void FillSpan(Span& span, uint64_t batch, uint64_t chunks, uint64_t perRead, std::vector<uint8_t>& buffer) const;
    // How many helper threads examine the file's `batches` batches; 0 when
    // the calling thread does it alone.
    unsigned HelperThreads(uint64_t batches) const;
    Findings findings_;
    // The ends of the blocks proved by their place whose ends may still lie
    // inside a block recorded next (those within the largest block's span).
    std::deque<uint64_t> provenEnds_;
    void AppendNode(bool folder, const NodeRecord& r);
    void AppendBlock(const BlockRecord& r);
    void CheckLists();

    // The records live in file-backed lists, one per field, so that memory
    // stays flat however large the file: folders and messages (node id,
    // data block id, subnode block id, parent, flag), then blocks (id,
    // offset, size, CRC, proven).
    struct NodeLists {
        // `names` are the five lists' file names, in field order.
        NodeLists(const wchar_t* const (&names)[5], const std::filesystem::path& folder);
        CVardentVirtualLinkList nid, bidData, bidSub, parent, flag;
    };
    NodeLists folders_, messages_;
    static bool ReadNodeRecord(NodeLists& lists, uint64_t index, NodeRecord& out);
    CVardentVirtualLinkList blockId_, blockOffset_, blockSize_, blockCrc_, blockProven_;

    const store::CFile641* storeFile_ = nullptr;
    // How much of the file one read takes, in whole chunks: large enough
    // that the calls cost little, small enough that the pages are still in
    // the processor's cache when they are examined.
    static constexpr uint64_t kReadSpan = 256u << 10;
    // A batch of reads is 4 MB: the threads meet once per batch.
    static constexpr uint64_t kReadsPerBatch = 16;
    bool isAnsi_ = false;
    bool isFourK_ = false;
    store::layout::Variant variant_ = store::layout::Variant::Unicode;
    bool failed_ = false;
    std::wstring errorText_;
    bool VerifyPending(uint64_t start, uint16_t cb, uint32_t crc);
    // The block records sorted by id in memory, so that a lookup is a
    // binary search rather than a pass over the lists. A scan is followed by
    // only a handful of lookups unless lost items are read, so the index is
    // built at the lookup after kListLookups that read the lists: a scan
    // alone never sorts the records. Past kMaxIndexedBlocks records (48 MB)
    // lookups read the lists instead, so memory stays bounded whatever the
    // file's size.
    void BuildBlockIndex();
    void DropBlockIndex();
    static constexpr uint64_t kMaxIndexedBlocks = 2u << 20;
    static constexpr unsigned kListLookups = 8;
    unsigned listLookups_ = 0;
    bool indexTried_ = false;
    enum : uint8_t { kPending = 0, kProven = 1, kRejected = 2 };
    struct IndexedBlock {
        uint64_t bid;
        uint64_t offset;
        uint32_t crc;
        uint16_t size;
        uint8_t state;
    };
    std::vector<IndexedBlock> index_;
    bool indexed_ = false;
    // Calls visit(offset, size) for each genuine record of `bid` in the
    // order found, until it returns false.
    template <class Visit>
    void ForEachBlockRecord(uint64_t bid, Visit visit);

    std::vector<uint8_t> crcBuffer_;
};

}  // namespace scan
