#include "scan/vardent_pst_parse_slow.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstring>
#include <cwchar>

#include "platform/cores.h"
#include "platform/temp_paths.h"
#include "scan/trailer_scan.h"
#include "store/crypt.h"
#include "store/named_props.h"
#include "store/types.h"

namespace scan {

using store::Le16;
using store::Le32;
using store::Le64;

CVardentPstParseSlow::CVardentPstParseSlow() : CVardentPstParseSlow(platform::ProcessTempFolder()) {}

CVardentPstParseSlow::CVardentPstParseSlow(const std::filesystem::path& listFolder)
    : folders_({L"SDNLListDId", L"SDNLListFOII", L"SDNLListFOIILD", L"SDNLListPID", L"SDNLID"}, listFolder),
      messages_({L"SDNLListDId2", L"SDNLListFOII2", L"SDNLListFOIILD2", L"SDNLListPID2", L"SDNLID2"}, listFolder),
      blockId_(8, L"SONListID", listFolder),
      blockOffset_(8, L"SONListFO", listFolder),
      blockSize_(2, L"SONListS", listFolder),
      blockCrc_(4, L"SONListCRC", listFolder),
      blockProven_(1, L"SONListOK", listFolder) {
    CheckLists();
}

CVardentPstParseSlow::NodeLists::NodeLists(const wchar_t* const (&names)[5], const std::filesystem::path& folder)
    : nid(8, names[0], folder),
      bidData(8, names[1], folder),
      bidSub(8, names[2], folder),
      parent(8, names[3], folder),
      flag(1, names[4], folder) {}

CVardentPstParseSlow::~CVardentPstParseSlow() = default;

void CVardentPstParseSlow::CheckLists() {
    if (failed_) return;
    for (CVardentVirtualLinkList* l : {&folders_.nid, &folders_.bidData, &folders_.bidSub, &folders_.parent,
                                       &folders_.flag, &messages_.nid, &messages_.bidData, &messages_.bidSub,
                                       &messages_.parent, &messages_.flag, &blockId_, &blockOffset_, &blockSize_,
                                       &blockCrc_, &blockProven_}) {
        if (l->failed()) {
            failed_ = true;
            errorText_ = l->errorText();
            return;
        }
    }
}

// A batch of reads examined by one thread: the records of each of its
// chunks, kept until they are put into the lists.
struct CVardentPstParseSlow::Span {
    std::vector<Findings> chunks;
    // The batch this slot may take next: a helper waits for its turn, so no
    // slot is written before its last batch was put into the lists.
    uint64_t turn = 0;
    // One more than the batch examined into it, once that batch is done.
    uint64_t done = 0;
};

unsigned CVardentPstParseSlow::HelperThreads(uint64_t batches) const {
    const unsigned cores = platform::UsableCores();
    if (cores < 2 || batches < 2) return 0;
    return static_cast<unsigned>(std::min<uint64_t>({cores, helperLimit, kMaxHelpers, batches}));
}

void CVardentPstParseSlow::FillSpan(Span& span, uint64_t batch, uint64_t chunks, uint64_t perRead,
                                    std::vector<uint8_t>& buffer) const {
    const uint64_t perBatch = perRead * kReadsPerBatch;
    const uint64_t first = batch * perBatch;
    const uint64_t count = std::min(perBatch, chunks - first);
    for (uint64_t k = 0; k < count; k += perRead) {
        // Each read is examined while its pages are still in the cache.
        const uint64_t inRead = std::min(perRead, count - k);
        const size_t want = static_cast<size_t>(inRead * chunkSize);
        const size_t got = storeFile_->ReadAt((first + k) * chunkSize, buffer.data(), want);
        // What a failed read did not bring is examined as zeros, which hold
        // no page and no block.
        if (got < want) std::memset(buffer.data() + got, 0, want - got);
        for (uint64_t j = 0; j < inRead; ++j) {
            Findings& f = span.chunks[static_cast<size_t>(k + j)];
            f.Clear();
            ExamineChunkInto(buffer.data() + j * chunkSize, static_cast<size_t>(chunkSize),
                             (first + k + j) * chunkSize, f);
        }
    }
}

void CVardentPstParseSlow::ScanPages() {
    if (storeFile_ == nullptr || !storeFile_->IsOpen()) return;
    fileSize = storeFile_->GetSize();
    // The next block id ends at byte 524 of a Unicode header.
    uint8_t header[store::layout::kHeaderMinUnicode] = {};
    headerNextBid = 0;
    nameMapData = nameMapSub = 0;
    provenEnds_.clear();
    if (trustHeaderNextBid && storeFile_->ReadAt(0, header, 524) == 524) headerNextBid = store::layout::ReadHeaderRoots(variant_, header).bidNextB;
    const uint64_t n = fileSize / chunkSize;
    const uint64_t r = fileSize % chunkSize;
    storeFile_->AdviseSequential();
    // The file is read several chunks at a time (fewer, larger reads), and
    // the reads are examined in batches, by helper threads when there are
    // cores to spare. The chunks are still counted and stopped between one
    // by one, and their records put into the lists in file order, here on
    // this thread, whichever thread examined them.
    const uint64_t perRead = std::max<uint64_t>(1, kReadSpan / chunkSize);
    const uint64_t perBatch = perRead * kReadsPerBatch;
    const uint64_t batches = (n + perBatch - 1) / perBatch;
    unsigned helpers = HelperThreads(batches);
    const size_t slots = helpers == 0 ? 1 : helpers + 2;
    std::vector<Span> ring(slots);
    for (size_t k = 0; k < slots; ++k) {
        ring[k].chunks.resize(static_cast<size_t>(perBatch));
        ring[k].turn = k;
    }
    std::mutex lock;
    std::condition_variable slotFree, slotDone;
    std::atomic<uint64_t> nextBatch{0};
    bool quit = false;  // under `lock`
    auto help = [&] {
        std::vector<uint8_t> buffer(static_cast<size_t>(perRead * chunkSize), 0);
        for (;;) {
            const uint64_t batch = nextBatch.fetch_add(1);
            if (batch >= batches) return;
            Span& span = ring[batch % slots];
            {
                std::unique_lock<std::mutex> hold(lock);
                slotFree.wait(hold, [&] { return quit || span.turn == batch; });
                if (quit) return;
            }
            FillSpan(span, batch, n, perRead, buffer);
            {
                std::lock_guard<std::mutex> hold(lock);
                span.done = batch + 1;
            }
            slotDone.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(help);
    } catch (const std::system_error&) {
        // No more threads to be had: those started go on, or this one alone.
        helpers = static_cast<unsigned>(threads.size());
    }
    std::vector<uint8_t> ownBuffer;
    if (helpers == 0) ownBuffer.assign(static_cast<size_t>(perRead * chunkSize), 0);
    for (uint64_t batch = 0; batch < batches; ++batch) {
        if (stop() || failed_) break;
        Span& span = ring[batch % slots];
        if (helpers == 0) {
            FillSpan(span, batch, n, perRead, ownBuffer);
        } else {
            std::unique_lock<std::mutex> hold(lock);
            slotDone.wait(hold, [&] { return span.done == batch + 1; });
        }
        const uint64_t first = batch * perBatch;
        const uint64_t count = std::min(perBatch, n - first);
        bool stopped = false;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t i = first + k;
            if (k != 0 && (stop() || failed_)) {
                stopped = true;
                break;
            }
            if (i % 20 == 0 && status != nullptr) {
                status->SetProgressPos(static_cast<int>(i * 100 / n));
                wchar_t text[96];
                std::swprintf(text, 96, L"Processing : %lld of %lld", static_cast<long long>(i * chunkSize),
                              static_cast<long long>(n * chunkSize));
                status->SetActivityText(text);
            }
            Commit(span.chunks[static_cast<size_t>(k)]);
        }
        if (stopped) break;
        {
            std::lock_guard<std::mutex> hold(lock);
            span.turn = batch + slots;
        }
        slotFree.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    slotFree.notify_all();
    for (std::thread& t : threads) t.join();
    if (r != 0 && !failed_) {
        std::vector<uint8_t> last(static_cast<size_t>(r), 0);
        storeFile_->ReadAt(fileSize - r, last.data(), static_cast<size_t>(r));
        ExamineChunk(last.data(), static_cast<size_t>(r), fileSize - r);
    }
}

void CVardentPstParseSlow::DropBlockIndex() {
    if (!indexed_ && !indexTried_ && index_.empty()) return;
    std::vector<IndexedBlock>().swap(index_);
    indexed_ = false;
    indexTried_ = false;
    listLookups_ = 0;
}

void CVardentPstParseSlow::BuildBlockIndex() {
    index_.clear();
    indexed_ = false;
    indexTried_ = true;
    if (failed_ || blockId_.Count() > kMaxIndexedBlocks) return;
    index_.reserve(static_cast<size_t>(blockId_.Count()));
    blockId_.Rewind();
    blockOffset_.Rewind();
    blockSize_.Rewind();
    blockCrc_.Rewind();
    blockProven_.Rewind();
    IndexedBlock b{};
    while (blockId_.NextValue(b.bid) && blockOffset_.NextValue(b.offset) && blockSize_.NextValue(b.size) &&
           blockCrc_.NextValue(b.crc) && blockProven_.NextValue(b.state))
        index_.push_back(b);
    if (index_.size() != blockId_.Count()) {
        index_.clear();
        return;
    }
    // Stable: the copies of one id keep the order they were found in.
    std::stable_sort(index_.begin(), index_.end(),
                     [](const IndexedBlock& a, const IndexedBlock& c) { return a.bid < c.bid; });
    indexed_ = true;
}

void CVardentPstParseSlow::Findings::Clear() {
    folders.clear();
    messages.clear();
    blocks.clear();
    nameMapData = nameMapSub = 0;
    lastPage = 0;
    anyPage = false;
}

void CVardentPstParseSlow::ExamineChunk(const uint8_t* bytes, size_t length, uint64_t base) {
    findings_.Clear();
    ExamineChunkInto(bytes, length, base, findings_);
    Commit(findings_);
}

void CVardentPstParseSlow::ExamineChunkInto(const uint8_t* bytes, size_t length, uint64_t base, Findings& out) const {
    const size_t pageSize = store::layout::PageSize(variant_);
    for (size_t j = 0; j < length / pageSize; ++j) {
        out.lastPage = base + j * pageSize;
        out.anyPage = true;
        ExaminePage(bytes + j * pageSize, out.lastPage, out);
    }
}

void CVardentPstParseSlow::Commit(const Findings& f) {
    for (const NodeRecord& r : f.folders) AppendNode(true, r);
    for (const NodeRecord& r : f.messages) AppendNode(false, r);
    // An index built before these records would not know them.
    if (!f.blocks.empty()) DropBlockIndex();
    for (BlockRecord r : f.blocks) {
        if (r.proven) {
            // Blocks come in the order their trailers end. A block whose
            // extent holds the trailer of another block proved by its place
            // had its start taken over by that later, shorter block (its own
            // trailer was left behind it, still true to its place): only its
            // CRC can tell whether its bytes are still its own.
            const uint64_t align = store::layout::BlockAlignment(variant_);
            const uint64_t end = r.offset + (r.size + store::layout::BlockTrailerSize(variant_) + align - 1) / align * align;
            while (!provenEnds_.empty() && provenEnds_.front() <= r.offset) provenEnds_.pop_front();
            if (!provenEnds_.empty()) r.proven = 0;
            provenEnds_.push_back(end);
        }
        AppendBlock(r);
    }
    if (f.nameMapData > nameMapData) {
        nameMapData = f.nameMapData;
        nameMapSub = f.nameMapSub;
    }
    if (f.anyPage) pageOffset = f.lastPage;
    // A list that could not keep a record stops the scan here; the records
    // of this chunk that it did keep stay readable.
    CheckLists();
}

void CVardentPstParseSlow::ExaminePage(const uint8_t* page, uint64_t offset, Findings& out) const {
    const size_t at = store::layout::PageTypeAt(variant_);
    // 512-byte pages repeat their type; the 4 KB trailer is trusted alone.
    const uint8_t type = (isFourK_ || page[at] == page[at + 1]) ? page[at] : 0;
    if (type == store::layout::kPageTypeNbt) ExamineNodePage(page, out);
    // Every page is searched for blocks, whatever its trailer says: a page
    // slot that once held an index page and now holds small blocks keeps the
    // old page type in its last bytes, and its blocks would be lost. A
    // genuine index page yields nothing here, as no block trailer in it
    // proves itself by signature or CRC.
    ScanForBlocks(page, offset, out);
}

void CVardentPstParseSlow::ExamineNodePage(const uint8_t* page, Findings& out) const {
    const store::layout::PageCounts c = store::layout::ReadPageCounts(variant_, page);
    const uint32_t cEnt = c.cEnt, cbEnt = c.cbEnt;
    if (c.cLevel != 0 || !store::layout::PageShapeMatches(variant_, true, c.cEntMax, cbEnt) || cEnt > c.cEntMax)
        return;

    // On 512-byte pages every slot is read, whatever cEnt says, so that
    // stale entries past the count are found too.
    uint32_t slots;
    if (isFourK_) {
        slots = cEnt;
        if (slots * cbEnt > 4096) slots = 4096 / cbEnt;
    } else {
        slots = c.area / cbEnt;
    }
    uint64_t prev[4] = {0, 0, 0, 0};
    for (uint32_t s = 0; s < slots; ++s) {
        const uint8_t* e = page + s * cbEnt;
        const store::layout::NodeEntry n = store::layout::ReadNodeEntry(variant_, e);
        const uint64_t v[4] = {n.nid, n.bidData, n.bidSub, n.parent};
        if (v[0] == prev[0] && v[1] == prev[1] && v[2] == prev[2] && v[3] == prev[3]) continue;
        for (int k = 0; k < 4; ++k) prev[k] = v[k];
        const uint32_t type = v[0] & 0x1F;
        if (type == 2 || type == 4) (type == 2 ? out.folders : out.messages).push_back(NodeRecord{v[0], v[1], v[2], v[3], 1});
        if (v[0] == store::kNidNameToIdMap && v[1] > out.nameMapData) {
            out.nameMapData = v[1];
            out.nameMapSub = v[2];
        }
    }
}

void CVardentPstParseSlow::AppendNode(bool folder, const NodeRecord& r) {
    NodeLists& l = folder ? folders_ : messages_;
    l.nid.AppendValue(r.nid);
    l.bidData.AppendValue(r.bidData);
    l.bidSub.AppendValue(r.bidSub);
    l.parent.AppendValue(r.parent);
    l.flag.AppendValue(r.flag);
}

void CVardentPstParseSlow::AppendBlock(const BlockRecord& r) {
    blockId_.AppendValue(r.bid);
    blockOffset_.AppendValue(r.offset);
    blockSize_.AppendValue(r.size);
    blockCrc_.AppendValue(r.crc);
    blockProven_.AppendValue(r.proven);
}

bool CVardentPstParseSlow::ReadNodeRecord(NodeLists& l, uint64_t index, NodeRecord& out) {
    return l.nid.RecordAt(index, &out.nid) && l.bidData.RecordAt(index, &out.bidData) &&
           l.bidSub.RecordAt(index, &out.bidSub) && l.parent.RecordAt(index, &out.parent) &&
           l.flag.RecordAt(index, &out.flag);
}

bool CVardentPstParseSlow::BlockRecordAt(uint64_t index, BlockRecord& out) {
    return blockId_.RecordAt(index, &out.bid) && blockOffset_.RecordAt(index, &out.offset) &&
           blockSize_.RecordAt(index, &out.size) && blockCrc_.RecordAt(index, &out.crc) &&
           blockProven_.RecordAt(index, &out.proven);
}

void CVardentPstParseSlow::ScanForBlocks(const uint8_t* page, uint64_t offset, Findings& out) const {
    // Each aligned unit may end with a block's trailer; the block before it
    // is padded so the trailer ends the unit.
    auto take = [&](const TrailerCandidate& c) {
        // A block whose signature matches its place is genuine. One whose
        // signature does not (a block moved by a copy) is proved by its CRC,
        // which is checked only when somebody asks for that block id: most
        // such candidates are noise in data pages, and checking each at once
        // would read the file several times over.
        const bool proven = store::BlockSignature(c.start, c.bid) == c.wSig;
        if (!proven) {
            if (storeFile_ == nullptr || c.start + c.cb > storeFile_->GetSize()) return;
            // Block ids are handed out in increasing order, so a genuine
            // block's id is below the header's next id. This keeps most of
            // the noise of data pages out of the records. A header whose
            // next id is 0 (damaged) bounds nothing.
            if (headerNextBid != 0 && c.bid >= headerNextBid) return;
        }
        out.blocks.push_back(BlockRecord{c.bid, c.start, c.cb, c.crc, static_cast<uint8_t>(proven ? 1 : 0)});
    };
    switch (variant_) {
        case store::layout::Variant::Ansi: ScanPageTrailers<store::layout::Variant::Ansi>(page, offset, take); break;
        case store::layout::Variant::Unicode:
            ScanPageTrailers<store::layout::Variant::Unicode>(page, offset, take);
            break;
        case store::layout::Variant::FourK: ScanPageTrailers<store::layout::Variant::FourK>(page, offset, take); break;
    }
}

bool CVardentPstParseSlow::VerifyPending(uint64_t start, uint16_t cb, uint32_t crc) {
    if (storeFile_ == nullptr) return false;
    crcBuffer_.resize(cb);
    if (storeFile_->ReadAt(start, crcBuffer_.data(), cb) != cb) return false;
    return store::ComputeCrc(crcBuffer_.data(), cb) == crc;
}

template <class Visit>
void CVardentPstParseSlow::ForEachBlockRecord(uint64_t bid, Visit visit) {
    if (!indexed_ && !indexTried_ && ++listLookups_ > kListLookups) BuildBlockIndex();
    if (indexed_) {
        auto it = std::lower_bound(index_.begin(), index_.end(), bid,
                                   [](const IndexedBlock& b, uint64_t id) { return b.bid < id; });
        for (; it != index_.end() && it->bid == bid; ++it) {
            // A block proved by CRC is checked once; the answer is kept.
            if (it->state == kPending) it->state = VerifyPending(it->offset, it->size, it->crc) ? kProven : kRejected;
            if (it->state != kProven) continue;
            if (!visit(it->offset, it->size)) return;
        }
        return;
    }
    // Only the id list is read whole; the other lists are read at the
    // records whose id matches.
    bool more = true;
    blockId_.ForEachChunk([&](const uint8_t* ids, size_t count, uint64_t first) {
        for (size_t i = 0; i < count && more; ++i) {
            uint64_t id;
            std::memcpy(&id, ids + i * sizeof id, sizeof id);
            if (id != bid) continue;
            const uint64_t k = first + i;
            uint64_t off;
            uint16_t cb;
            uint32_t crc;
            uint8_t proven;
            if (!blockOffset_.RecordAt(k, &off) || !blockSize_.RecordAt(k, &cb) || !blockCrc_.RecordAt(k, &crc) ||
                !blockProven_.RecordAt(k, &proven)) {
                more = false;
                break;
            }
            if (!proven && !VerifyPending(off, cb, crc)) continue;
            if (!visit(off, cb)) more = false;
        }
        return more;
    });
}

bool CVardentPstParseSlow::FindScannedBlock(uint64_t bid, uint64_t& offset, uint64_t& size) {
    bool found = false;
    ForEachBlockRecord(bid, [&](uint64_t off, uint16_t cb) {
        offset = off;
        size = cb;
        found = true;
        return false;
    });
    return found;
}

std::vector<std::pair<uint64_t, uint64_t>> CVardentPstParseSlow::FindScannedBlockCopies(uint64_t bid) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    ForEachBlockRecord(bid, [&](uint64_t off, uint16_t cb) {
        out.emplace_back(off, cb);
        return true;
    });
    return out;
}

std::vector<uint64_t> CVardentPstParseSlow::DistinctBlockIds() {
    std::vector<uint64_t> bids;
    blockId_.Rewind();
    uint64_t b;
    while (blockId_.NextValue(b)) bids.push_back(b);
    std::sort(bids.begin(), bids.end());
    bids.erase(std::unique(bids.begin(), bids.end()), bids.end());
    return bids;
}

}  // namespace scan
