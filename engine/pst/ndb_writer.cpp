/*
 * Builds a store file front to back. Data is cut into blocks and placed by a bump allocator that
 * fills one map region after another. Each block or node leaves an entry in an index collected on
 * the side, and Finish turns the two indexes into page trees, completes the maps and writes the
 * header. Output gathers in one buffer that a background thread writes, or the caller's thread
 * when none could be started. The first failure sticks in failed_ and turns later writes into
 * no-ops, so callers may check late. Create comes first, then blocks and nodes in any order, then
 * Finish once.
 */
#include "engine/pst/ndb_writer.h"

#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>


#include "engine/pst/bytes.h"
#include "store/crypt.h"

namespace engine::pst {

namespace {

namespace layout = store::layout;

// Checked after a write has been added, so a buffer handed on can be somewhat larger than this.
constexpr size_t kFlushAt = 4u << 20;
// How far behind the write position the bytes written leave the cache.
constexpr uint64_t kWriteBehind = 32u << 20;
// One bit per kUnit bytes, so a region spans kMapBytes * 8 units, its own map pages included.
constexpr uint32_t kMapBytes = layout::MapPageBytes(kVariant);   // 496
constexpr uint32_t kUnit = layout::BlockAlignment(kVariant);
constexpr uint32_t kTrailer = layout::BlockTrailerSize(kVariant);
constexpr size_t kIdWidth = layout::IdWidth(kVariant);
// Ids per XBLOCK / XXBLOCK, entries per SLBLOCK and per SIBLOCK.
constexpr uint32_t kXEntries = (kMaxBlockData - layout::kDataTreeHeader) / kIdWidth;
// Both tables start behind the same header but differ in entry width: a leaf entry carries a node
// id and two block ids, a child entry a node id and one block id.
constexpr uint32_t kSlEntries = (kMaxBlockData - layout::SubnodeHeader(kVariant)) / layout::SubnodeLeafWidth(kVariant);
constexpr uint32_t kSiEntries = (kMaxBlockData - layout::SubnodeHeader(kVariant)) / layout::SubnodeChildWidth(kVariant);
// A free map follows the first 128 allocation maps, then every 496th; a
// free page map the first 8192, then every 496 * 64th.
constexpr uint64_t kRegionsPerFMap = kMapBytes;
// 496 * 64 = 31744, so the free page map in region 8192 is followed by one in region 39936.
constexpr uint64_t kRegionsPerFPMap = uint64_t{kMapBytes} * 8 * 8;
// Room for entries on an index page, before its counts.
constexpr uint32_t kEntryArea = layout::PageCountsAt(kVariant);

// Divides instead of masking, so `a` need not be a power of two, only nonzero. AlignUp(100, 64) is
// 163 / 64 * 64 = 128, and a multiple of `a` stays as it is.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A page's trailer: its type twice, signature, CRC of what precedes it, id.
void SealPage(uint8_t* page, uint8_t ptype, uint16_t wSig, uint64_t bid) {
    // The checksum is taken here, so entries and counts must already be on the page; a later
    // change to them would leave it stale.
    const uint32_t crc = store::ComputeCrc(page, layout::PageCrcSpan(kVariant));
    layout::WritePageTrailer(kVariant, page, {ptype, ptype, wSig, crc, bid});
}

}  // namespace

// Writes the buffers handed to it into the file, in order, on a thread of
// its own, so that building the next blocks never waits for the system to
// take the last ones. The file is read by nobody while it is written: its
// bytes go out to the disk as they come, and those well behind leave the
// cache, so a store of any size reuses the same pages and the flushes at
// the end have little left to wait for. At most two buffers wait at once.
class NdbWriter::WriteThread {
public:
    // Started in the body, when the lock, the queue and the flags exist, because Run uses them at
    // once. A thread that cannot start throws std::system_error, which Create catches.
    explicit WriteThread(platform::NativeFile& file) : file_(file) { thread_ = std::thread([this] { Run(); }); }
    // Run leaves only on an empty queue, so pieces already given are still dealt with before join
    // returns. The file must stay open until then.
    ~WriteThread() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Takes `bytes` to write at `offset`, and gives back an empty buffer
    // (one written before, its memory kept) for the next.
    void Give(uint64_t offset, std::vector<uint8_t>& bytes) {
        // Blocks while two pieces wait. The piece being written has left the queue and does not
        // count, so with the caller's own buffer up to four can hold data at a time. This bounds
        // memory when the disk is slower than the builder.
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return queue_.size() < kMostWaiting; });
        queue_.push_back({offset, std::move(bytes)});
        bytes.clear();
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
            // The spare still holds the bytes of its last write; clearing drops them but keeps the
            // capacity, so the next fill need not allocate.
            bytes.clear();
        }
        // One condition variable serves the waits in Give, Drain and Run, each with its own
        // predicate, hence notify_all.
        changed_.notify_all();
    }
    // Waits until all given is written; false with the system's reason
    // when something could not be.
    bool Drain(std::wstring& why) {
        std::unique_lock<std::mutex> hold(lock_);
        // An empty queue is not enough: the last piece is taken off it before it is written, and
        // busy_ covers that time.
        changed_.wait(hold, [&] { return queue_.empty() && !busy_; });
        why = error_;
        return !failed_;
    }
    // Looks at the flag without waiting for queued pieces, so FlushBuffer can ask before each
    // hand-over at little cost.
    bool Failed() {
        std::lock_guard<std::mutex> hold(lock_);
        return failed_;
    }

private:
    struct Piece {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    static constexpr size_t kMostWaiting = 2;
    // Holds the lock except while it writes, so Give can queue the next piece during the disk's
    // work.
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return quit_ || !queue_.empty(); });
            // Tests the queue and not quit_: pieces left when the destructor asks to stop are
            // taken first.
            if (queue_.empty()) return;
            Piece p = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // After a failure the remaining pieces are still taken off the queue, but not written.
            // Leaving them there would block Give and Drain for good.
            const bool skip = failed_;
            hold.unlock();
            bool ok = true;
            std::wstring why;
            if (!skip) {
                ok = file_.WriteAt(p.offset, p.bytes.data(), p.bytes.size());
                if (!ok) {
                    why = file_.ErrorText();
                } else {
                    file_.StartWriteback(p.offset, p.bytes.size());
                    const uint64_t end = p.offset + p.bytes.size();
                    // Drops in large steps: nothing until more than 64 MiB lie past dropped_, then
                    // all but the last 32 MiB. With 4 MiB pieces from offset 0 the first drop
                    // comes at 68 MiB and covers the first 36 MiB. A piece at a low offset does
                    // not meet the condition, so the subtractions cannot wrap.
                    if (end > dropped_ + 2 * kWriteBehind) {
                        file_.DropWritten(dropped_, end - kWriteBehind - dropped_);
                        dropped_ = end - kWriteBehind;
                    }
                }
            }
            hold.lock();
            // Keeps the reason of the first failure, which is the one Drain reports.
            if (!ok && !failed_) {
                failed_ = true;
                error_ = why;
            }
            busy_ = false;
            // Beyond two spares the buffer is freed at the end of this round.
            if (spare_.size() < kMostWaiting) spare_.push_back(std::move(p.bytes));
            changed_.notify_all();
        }
    }
    platform::NativeFile& file_;
    // Guards the queue, the spares, the flags and error_. dropped_ is used by Run alone and needs
    // no lock.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    bool busy_ = false, quit_ = false, failed_ = false;
    std::wstring error_;
    // The file's start up to here has left the system's cache again.
    uint64_t dropped_ = 0;
    std::thread thread_;
};

NdbWriter::NdbWriter() = default;

// A writer given up before Finish removes its partial file. finished_ is also set by Abandon, so
// the removal is not repeated here.
NdbWriter::~NdbWriter() {
    if (file_.IsOpen() && !finished_) Abandon();
}

// Waits for the thread and carries its failure over into failed_ and error_, which the rest of the
// writer checks. Without a thread writes are made at once, and failed_ is already up to date.
bool NdbWriter::DrainWrites() {
    if (!writeThread_) return !failed_;
    std::wstring why;
    if (!writeThread_->Drain(why) && !failed_) Fail(why.empty() ? L"the disk refused the data" : L"the disk refused the data: " + why, 0);
    return !failed_;
}

bool NdbWriter::Create(const std::filesystem::path& path, const PstSettings& settings, std::wstring& error) {
    path_ = path;
    settings_ = settings;
    if (file_.CreateNew(path, /*privateToUser=*/false) != platform::FileOpen::Ok) {
        error = L"Cannot create " + platform::PathToWide(path) + L": " + file_.ErrorText();
        return false;
    }
    // Next free node index per node type, the type being the low five bits of a node id. AddNode
    // raises these and WriteHeader stores them.
    for (uint32_t& n : rgnid_) n = 0x400;
    rgnid_[3] = 0x4000;    // search folders
    rgnid_[4] = 0x10000;   // messages
    rgnid_[8] = 0x8000;    // associated messages
    try {
        writeThread_ = std::make_unique<WriteThread>(file_);
    } catch (const std::system_error&) {
        writeThread_.reset();  // written here instead
    }
    StartRegion(0);
    return !failed_;
}

// Keeps the first failure only, since those after it are mostly its consequences. `err` is an
// errno value, or 0 when `what` already says why.
void NdbWriter::Fail(const std::wstring& what, int err) {
    if (failed_) return;
    failed_ = true;
    error_ = L"Cannot write " + platform::PathToWide(path_) + L": " + what;
    if (err) error_ += L": " + Widen(std::strerror(err));
}

void NdbWriter::FailIo(const std::wstring& what) {
    const std::wstring why = file_.ErrorText();
    Fail(why.empty() ? what : what + L": " + why, 0);
}

// With a thread, true means handed over, not written: a disk error shows at a later flush or in
// DrainWrites. After a failure the buffer is thrown away, while bufStart_ still moves on.
bool NdbWriter::FlushBuffer() {
    if (!failed_ && !buf_.empty()) {
        if (writeThread_) {
            if (writeThread_->Failed()) {
                DrainWrites();
            } else {
                // Offset and size are taken before Give, which swaps buf_ for an empty buffer.
                const uint64_t start = bufStart_;
                bufStart_ += buf_.size();
                writeThread_->Give(start, buf_);
                return true;
            }
        } else if (!file_.WriteAt(bufStart_, buf_.data(), buf_.size())) {
            FailIo(L"the disk refused the data");
        }
    }
    bufStart_ += buf_.size();
    buf_.clear();
    return !failed_;
}

// Takes a write at any offset in one of three ways: into the buffer, as the start of a new buffer
// further on, or straight into the file when it lies before the buffer.
bool NdbWriter::WriteAt(uint64_t off, const uint8_t* data, size_t size) {
    if (failed_) return false;
    const uint64_t bufEnd = bufStart_ + buf_.size();
    // Accepts an overwrite inside the buffer, such as the allocation map of the region just
    // closed, or a start up to 64 KiB past its end, the gap being zero-filled. With 500 bytes
    // buffered, 100 bytes at relative offset 600 grow it to 700 and leave 500 to 599 zero. An
    // empty buffer has nothing to join on to and is moved to `off` below instead.
    if (off >= bufStart_ && off <= bufEnd + 65536 && !(buf_.empty() && off != bufStart_)) {
        const uint64_t rel = off - bufStart_;
        if (rel + size > buf_.size()) buf_.resize(rel + size, 0);
        std::memcpy(buf_.data() + rel, data, size);
        if (buf_.size() >= kFlushAt) return FlushBuffer();
        return true;
    }
    if (off >= bufEnd) {
        if (!FlushBuffer()) return false;
        bufStart_ = off;
        buf_.assign(data, data + size);
        return true;
    }
    // Behind the buffer (a map page of a finished region): write it in
    // place, after whatever is still on its way there.
    if (off + size > bufStart_ && !FlushBuffer()) return false;
    // A queued piece may cover the same offsets with older bytes. Written after this page, it
    // would overwrite it, so the queue has to be empty first.
    if (!DrainWrites()) return false;
    if (!file_.WriteAt(off, data, size)) {
        FailIo(L"the disk refused the data");
        return false;
    }
    return true;
}

// Tells which map pages follow the allocation map of region `k`, and how many. Region 128 has a
// page map and a free map; region 8192 a page map and a free page map, as (8192 - 128) % 496 is
// 128. A region with a free map has a page map too, since 128 and 496 are multiples of 8.
int NdbWriter::ExtraMapPages(uint64_t k, bool& pmap, bool& fmap, bool& fpmap) {
    pmap = k % 8 == 0;
    fmap = k >= 128 && (k - 128) % kRegionsPerFMap == 0;
    fpmap = k >= 8192 && (k - 8192) % kRegionsPerFPMap == 0;
    return int(pmap) + int(fmap) + int(fpmap);
}

// Empties the bitmap and reserves the map pages at the region's start, leaving cur_ at the first
// usable byte. region_ must be set first, because MarkAllocated counts from its start. The
// allocation map itself is written by CloseRegion, when its bits are final.
void NdbWriter::StartRegion(uint64_t k) {
    region_ = k;
    amap_.assign(kMapBytes, 0);
    cur_ = RegionStart(k);
    MarkAllocated(cur_, kPageSize);   // the AMap maps itself
    cur_ += kPageSize;
    bool pmap, fmap, fpmap;
    ExtraMapPages(k, pmap, fmap, fpmap);
    std::vector<uint8_t> ones(kMapBytes, 0xFF);
    if (pmap) {
        MarkAllocated(cur_, kPageSize);
        WriteMapPage(cur_, ones.data(), layout::kPageTypePMap);
        cur_ += kPageSize;
    }
    if (fmap) {   // filled in when the file is finished
        MarkAllocated(cur_, kPageSize);
        cur_ += kPageSize;
    }
    if (fpmap) {
        MarkAllocated(cur_, kPageSize);
        WriteMapPage(cur_, ones.data(), layout::kPageTypeFPMap);
        cur_ += kPageSize;
    }
}

// Must run once per region and in order: freeSlots_ and longestRun_ are indexed by region number.
void NdbWriter::CloseRegion() {
    uint32_t freeCount = 0, run = 0, longest = 0;
    for (uint32_t i = 0; i < kMapBytes * 8; ++i) {
        // The highest bit of a byte is its first slot, the same order MarkAllocated uses.
        const bool used = (amap_[i / 8] >> (7 - i % 8)) & 1;
        if (used) {
            run = 0;
        } else {
            ++freeCount;
            longest = std::max(longest, ++run);
        }
    }
    freeSlots_.push_back(static_cast<uint16_t>(freeCount));
    // Capped at 255 because a free map holds one byte per region.
    longestRun_.push_back(static_cast<uint8_t>(std::min<uint32_t>(longest, 255)));
    freeBytes_ += uint64_t(freeCount) * kUnit;
    WriteMapPage(RegionStart(region_), amap_.data(), layout::kPageTypeAMap);
}

// `ib` must lie in the current region, and `ib` and `size` be multiples of kUnit, or the division
// loses the remainder. Slot 10 is byte 1, mask 0x80 >> 2 = 0x20.
void NdbWriter::MarkAllocated(uint64_t ib, uint64_t size) {
    const uint64_t first = (ib - RegionStart(region_)) / kUnit;
    const uint64_t count = size / kUnit;
    for (uint64_t s = first; s < first + count; ++s) amap_[s / 8] |= uint8_t(0x80 >> (s % 8));
}

// Moves forward only. Gaps left by alignment, and the tail of a region too short for `size`, stay
// marked free and are not revisited. No allocation crosses into the next region, whose start
// belongs to its maps.
uint64_t NdbWriter::Allocate(uint64_t size, uint64_t align) {
    uint64_t off = AlignUp(cur_, align);
    if (off + size > RegionStart(region_ + 1)) {
        CloseRegion();
        StartRegion(region_ + 1);
        off = AlignUp(cur_, align);
    }
    MarkAllocated(off, size);
    cur_ = off + size;
    return off;
}

void NdbWriter::WriteMapPage(uint64_t ib, const uint8_t* bytes, uint8_t ptype) {
    uint8_t page[kPageSize] = {};
    std::memcpy(page, bytes, kMapBytes);
    // Map pages carry no signature, and their own offset as their id.
    SealPage(page, ptype, 0, ib);
    WriteAt(ib, page, kPageSize);
}

// Writes one block and enters it in the block index; returns its id, or 0 on failure. Callers cut
// their data to kMaxBlockData beforehand.
uint64_t NdbWriter::WriteBlock(const uint8_t* data, size_t size, bool internal) {
    if (failed_ || size > kMaxBlockData) return 0;
    // Ids advance by 4, which leaves bit 1 free to mark internal blocks: with nextBid_ at 0x100 a
    // data block gets 0x100, an internal one 0x102, and the next id is 0x104.
    const uint64_t bid = nextBid_ | (internal ? 2u : 0u);
    nextBid_ += 4;
    // Padding goes between data and trailer, so that the trailer ends the block: 100 bytes with a
    // 16-byte trailer and 64-byte units take 128.
    const uint64_t total = AlignUp(size + kTrailer, kUnit);
    const uint64_t ib = Allocate(total, kUnit);
    std::vector<uint8_t> block(total, 0);
    if (size) std::memcpy(block.data(), data, size);
    // Internal blocks stay plain. The coding depends on the block's id and must come before the
    // trailer, whose checksum covers the bytes as they go into the file.
    if (!internal && settings_.cryptMethod != 0)
        store::DecodeBlock(block.data(), size, static_cast<uint32_t>(bid), false, settings_.cryptMethod);
    layout::WriteBlockTrailer(kVariant, block.data() + total,
                              {static_cast<uint16_t>(size), store::BlockSignature(ib, bid),
                               store::ComputeCrc(block.data(), size), bid});
    if (!WriteAt(ib, block.data(), block.size())) return 0;
    // The index keeps the size of the data alone, without padding and trailer.
    if (!bbt_.Add({bid, ib, static_cast<uint16_t>(size), 2})) {
        Fail(L"the block index could not be kept in a temporary file", errno);
        return 0;
    }
    return bid;
}

// `sizes` runs parallel to `bids`. A single block needs no tree and its own id is returned. 2000
// blocks become two XBLOCKs, of 1021 and 979 ids, under one XXBLOCK.
uint64_t NdbWriter::JoinBlocks(const std::vector<uint64_t>& bids, const std::vector<uint32_t>& sizes) {
    if (bids.empty()) return 0;
    if (bids.size() == 1) return bids[0];
    // One or two levels of XBLOCKs: 1021 leaves each, 1021 XBLOCKs per XXBLOCK.
    std::vector<uint64_t> xbids;
    std::vector<uint64_t> xsizes;
    for (size_t i = 0; i < bids.size(); i += kXEntries) {
        const size_t n = std::min<size_t>(kXEntries, bids.size() - i);
        uint64_t total = 0;
        std::vector<uint8_t> x(layout::kDataTreeHeader + n * kIdWidth, 0);
        for (size_t j = 0; j < n; ++j) {
            layout::PutId(kVariant, x.data() + layout::kDataTreeHeader + j * kIdWidth, bids[i + j]);
            total += sizes[i + j];
        }
        layout::WriteTreeHeader(x.data(), layout::kBlockTypeDataTree, 1, static_cast<uint16_t>(n),
                                static_cast<uint32_t>(total));
        xbids.push_back(WriteBlock(x.data(), x.size(), true));
        xsizes.push_back(total);
    }
    if (xbids.size() == 1) return xbids[0];
    // There is no third level, so 1021 * 1021 = 1042441 blocks are the most one value can have.
    if (xbids.size() > kXEntries) {
        Fail(L"a value is too large for one store", 0);
        return 0;
    }
    uint64_t total = 0;
    std::vector<uint8_t> xx(layout::kDataTreeHeader + xbids.size() * kIdWidth, 0);
    for (size_t j = 0; j < xbids.size(); ++j) {
        layout::PutId(kVariant, xx.data() + layout::kDataTreeHeader + j * kIdWidth, xbids[j]);
        total += xsizes[j];
    }
    layout::WriteTreeHeader(xx.data(), layout::kBlockTypeDataTree, 2, static_cast<uint16_t>(xbids.size()),
                            static_cast<uint32_t>(total));
    return WriteBlock(xx.data(), xx.size(), true);
}

uint64_t NdbWriter::WriteData(const uint8_t* data, size_t size) {
    std::vector<uint64_t> bids;
    std::vector<uint32_t> sizes;
    size_t off = 0;
    // The body runs at least once, so an empty value still gets a block of size 0 and an id other
    // than 0.
    do {
        const size_t n = std::min<size_t>(kMaxBlockData, size - off);
        bids.push_back(WriteBlock(data + off, n));
        sizes.push_back(static_cast<uint32_t>(n));
        off += n;
    } while (off < size && !failed_);
    return failed_ ? 0 : JoinBlocks(bids, sizes);
}

uint64_t NdbWriter::WriteStream(uint64_t size, const ChunkReader& read) {
    std::vector<uint64_t> bids;
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> chunk(kMaxBlockData);
    uint64_t left = size;
    do {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kMaxBlockData, left));
        size_t got = 0;
        // A reader may return less than asked for, so it is called until the chunk is full; every
        // block but the last then holds kMaxBlockData bytes. Zero or a negative count ends the
        // reading.
        while (got < want) {
            const int64_t n = read(chunk.data() + got, want - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < want) {
            // A source that shrank or failed: its value would be cut short.
            Fail(L"an attachment's source file could not be read in full", 0);
            return 0;
        }
        bids.push_back(WriteBlock(chunk.data(), got));
        sizes.push_back(static_cast<uint32_t>(got));
        left -= got;
    } while (left > 0 && !failed_);
    return failed_ ? 0 : JoinBlocks(bids, sizes);
}

// Returns 0 for no subnodes, the leaf block's id when one leaf is enough, otherwise the id of an
// index block over the leaves. The entries are taken by value, so sorting leaves the caller's list
// alone.
uint64_t NdbWriter::WriteSubnodes(std::vector<SubnodeEntry> entries) {
    if (entries.empty()) return 0;
    std::sort(entries.begin(), entries.end(),
              [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    std::vector<std::pair<uint64_t, uint64_t>> leaves;   // first nid, block id
    for (size_t i = 0; i < entries.size(); i += kSlEntries) {
        const size_t n = std::min<size_t>(kSlEntries, entries.size() - i);
        constexpr size_t kHead = layout::SubnodeHeader(kVariant), kWidth = layout::SubnodeLeafWidth(kVariant);
        std::vector<uint8_t> b(kHead + n * kWidth, 0);
        layout::WriteTreeHeader(b.data(), layout::kBlockTypeSubnodes, 0, static_cast<uint16_t>(n));
        for (size_t j = 0; j < n; ++j)
            layout::WriteSubnodeLeaf(kVariant, b.data() + kHead + j * kWidth,
                                     {entries[i + j].nid, entries[i + j].bidData, entries[i + j].bidSub});
        // The leaf's lowest node id becomes its key in the index block, which is why the entries
        // are sorted first.
        leaves.push_back({entries[i].nid, WriteBlock(b.data(), b.size(), true)});
    }
    if (leaves.size() == 1) return leaves[0].second;
    if (leaves.size() > kSiEntries) {
        Fail(L"a message has too many parts", 0);
        return 0;
    }
    constexpr size_t kHead = layout::SubnodeHeader(kVariant), kWidth = layout::SubnodeChildWidth(kVariant);
    std::vector<uint8_t> b(kHead + leaves.size() * kWidth, 0);
    layout::WriteTreeHeader(b.data(), layout::kBlockTypeSubnodes, 1, static_cast<uint16_t>(leaves.size()));
    for (size_t j = 0; j < leaves.size(); ++j)
        layout::WriteSubnodeChild(kVariant, b.data() + kHead + j * kWidth, leaves[j].first, leaves[j].second);
    return WriteBlock(b.data(), b.size(), true);
}

void NdbWriter::AddNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parentNid) {
    if (!nbt_.Add({nid, bidData, bidSub, parentNid}))
        Fail(L"the node index could not be kept in a temporary file", errno);
    // Every type's next-index counter stays above the indexes in use, so
    // that a client adding nodes later never hands out one of ours again
    // (a folder's tables share its index under their own types).
    uint32_t& next = rgnid_[nid & 31];
    // Node id 0x200024 is type 4, index 0x10001, so the counter for type 4 becomes at least
    // 0x10002.
    next = std::max(next, (nid >> 5) + 1);
}

// Allocates before sealing, because the signature is computed from the page's offset and id. Page
// ids come from a counter of their own and advance by 1. A failed write is seen in failed_, not in
// the returned offset.
uint64_t NdbWriter::WritePage(const uint8_t* entries, uint8_t cEnt, uint8_t cEntMax, uint8_t cbEnt, uint8_t cLevel,
                              uint8_t ptype, uint64_t& bidOut) {
    uint8_t page[kPageSize] = {};
    std::memcpy(page, entries, size_t(cEnt) * cbEnt);
    layout::WritePageCounts(kVariant, page, {cEnt, cEntMax, cbEnt, cLevel, 0});
    const uint64_t ib = Allocate(kPageSize, kPageSize);
    const uint64_t bid = nextPageBid_++;
    SealPage(page, ptype, store::BlockSignature(ib, bid), bid);
    WriteAt(ib, page, kPageSize);
    bidOut = bid;
    return ib;
}

// Builds one level above `children`, which must be in key order; each new page is keyed by its
// first child.
std::vector<NdbWriter::BtRef> NdbWriter::WriteBtLevel(const std::vector<BtRef>& children, uint8_t ptype,
                                                      uint8_t level) {
    std::vector<BtRef> out;
    constexpr layout::PageShape kShape = layout::PageShapeOf(kVariant, false);
    for (size_t i = 0; i < children.size(); i += kShape.cEntMax) {
        const size_t n = std::min<size_t>(kShape.cEntMax, children.size() - i);
        uint8_t entries[kEntryArea] = {};
        for (size_t j = 0; j < n; ++j)
            layout::WriteChildEntry(kVariant, entries + j * kShape.cbEnt,
                                    {children[i + j].key, children[i + j].ib, children[i + j].bid});
        uint64_t bid = 0;
        const uint64_t ib = WritePage(entries, static_cast<uint8_t>(n), kShape.cEntMax, kShape.cbEnt, level, ptype, bid);
        out.push_back({children[i].key, bid, ib});
    }
    return out;
}

bool NdbWriter::WriteBTree(uint8_t ptype, uint64_t& rootBid, uint64_t& rootIb) {
    std::vector<BtRef> level;
    uint8_t entries[kEntryArea];
    // The leaves: as many entries to a page as fit, each page's first key
    // going up to the level above (an empty tree is one empty leaf).
    auto leaves = [&](auto& all, const layout::PageShape shape, auto put, auto key) {
        size_t n = 0;
        uint64_t first = 0;
        // Writes the leaf gathered so far and clears the entries, so that a shorter last page
        // carries nothing over from the one before.
        auto page = [&] {
            uint64_t bid = 0;
            const uint64_t ib = WritePage(entries, static_cast<uint8_t>(n), shape.cEntMax, shape.cbEnt, 0, ptype, bid);
            level.push_back({first, bid, ib});
            n = 0;
            std::memset(entries, 0, sizeof entries);
        };
        std::memset(entries, 0, sizeof entries);
        const bool read = all.ForEachSorted([&](const auto& e) {
            if (n == 0) first = key(e);
            put(entries + n * shape.cbEnt, e);
            if (++n == shape.cEntMax) page();
        });
        if (n > 0 || level.empty()) page();
        if (!read) Fail(L"the index entries could not be read back from their temporary file", errno);
    };
    if (ptype == layout::kPageTypeBbt) {
        leaves(
            bbt_, layout::PageShapeOf(kVariant, false),
            [](uint8_t* p, const BbtEntry& e) { layout::WriteBlockEntry(kVariant, p, {e.bid, e.ib, e.cb, e.cRef}); },
            [](const BbtEntry& e) { return e.bid; });
    } else {
        leaves(
            nbt_, layout::PageShapeOf(kVariant, true),
            [](uint8_t* p, const NbtEntry& e) {
                layout::WriteNodeEntry(kVariant, p, {e.nid, e.bidData, e.bidSub, e.parent});
            },
            [](const NbtEntry& e) { return e.nid; });
    }
    // Leaves are level 0. If every page held 20 entries, 1000 entries would give 50 leaves, 3
    // pages at level 1 and the root at level 2.
    uint8_t depth = 1;
    while (level.size() > 1) level = WriteBtLevel(level, ptype, depth++);
    rootBid = level[0].bid;
    rootIb = level[0].ib;
    return !failed_;
}

// Needs freeSlots_ complete, so the last region must be closed first. Regions without free space
// are left out.
void NdbWriter::WriteDList() {
    uint8_t page[kPageSize] = {};
    std::vector<std::pair<uint16_t, uint32_t>> pages;   // free slots, region
    for (uint32_t k = 0; k < freeSlots_.size(); ++k)
        if (freeSlots_[k]) pages.push_back({freeSlots_[k], k});
    // Room for 119 entries: keep the regions with the most free space.
    std::stable_sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (pages.size() > 119) pages.resize(119);
    // The sort before chose which regions stay; this one puts them in ascending order of free
    // slots for the page.
    std::stable_sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.first < b.first; });
    page[0] = 0x01;   // back-fill complete
    page[1] = static_cast<uint8_t>(pages.size());
    PutLe32(page + 4, static_cast<uint32_t>(region_));
    for (size_t i = 0; i < pages.size(); ++i)
        PutLe32(page + 8 + i * 4, (pages[i].second & 0xFFFFF) | (uint32_t(pages[i].first & 0xFFF) << 20));
    // Takes a page id, so this must come before WriteHeader stores the counter.
    const uint64_t bid = nextPageBid_++;
    SealPage(page, layout::kPageTypeDList, store::BlockSignature(kDListOffset, bid), bid);
    WriteAt(kDListOffset, page, kPageSize);
}

// Records the tree roots, the totals and the next ids, so no page or block may be added
// afterwards. Fields not set here stay zero.
bool NdbWriter::WriteHeader(uint64_t nbtBid, uint64_t nbtIb, uint64_t bbtBid, uint64_t bbtIb) {
    namespace hdr = layout::unicode_header;
    static_assert(kVariant == layout::Variant::Unicode, "the header below is the Unicode one");
    const layout::HeaderFields f = layout::HeaderFieldsOf(kVariant);
    uint8_t h[layout::kHeaderMinUnicode] = {};
    std::memcpy(h + layout::kHeaderMagicAt, "!BDN", 4);
    PutLe16(h + layout::kHeaderClientMagicAt, 0x4D53);   // "SM"
    PutLe16(h + layout::kHeaderVersionAt, 23);
    PutLe16(h + hdr::kVersionClient, 19);
    h[hdr::kPlatformCreate] = 1;
    h[hdr::kPlatformCreate + 1] = 1;
    PutLe64(h + hdr::kBidNextP, nextPageBid_);
    PutLe32(h + hdr::kUnique, 1);
    for (int i = 0; i < 32; ++i) PutLe32(h + hdr::kRgnid + i * 4, rgnid_[i]);
    // The end of the last region, not of the last byte written. Finish sets the file's length to
    // the same value.
    PutLe64(h + hdr::kFileEof, RegionStart(region_ + 1));
    PutLe64(h + hdr::kAMapLast, RegionStart(region_));
    PutLe64(h + hdr::kAMapFree, freeBytes_);
    PutLe64(h + hdr::kPMapFree, 0);
    PutLe64(h + hdr::kNbtBid, nbtBid);
    PutLe64(h + f.nbtRoot, nbtIb);
    PutLe64(h + hdr::kBbtBid, bbtBid);
    PutLe64(h + f.bbtRoot, bbtIb);
    h[hdr::kAMapValid] = hdr::kAMapValid2;
    std::memset(h + hdr::kFreeMaps, 0xFF, 256);
    h[hdr::kSentinel] = hdr::kSentinelValue;
    h[f.cryptMethod] = static_cast<uint8_t>(settings_.cryptMethod);
    PutLe64(h + f.bidNextB, nextBid_);
    // Done after every field is set, since checksums taken earlier would not match.
    layout::SealHeader(kVariant, h, [](const uint8_t* p, size_t n) { return store::ComputeCrc(p, n); });
    // Offset 0 lies before the buffer, so WriteAt drains the queue and writes this straight into
    // the file.
    return WriteAt(0, h, sizeof h);
}

bool NdbWriter::Finish(std::wstring& error) {
    if (!file_.IsOpen()) {
        error = L"No store is open";
        return false;
    }
    uint64_t nbtBid = 0, nbtIb = 0, bbtBid = 0, bbtIb = 0;
    // Tree pages take space but are not entered in bbt_, so the index does not grow while it is
    // written. Both trees must precede CloseRegion, as they still set bits in the allocation map.
    if (!failed_) WriteBTree(layout::kPageTypeBbt, bbtBid, bbtIb);
    if (!failed_) WriteBTree(layout::kPageTypeNbt, nbtBid, nbtIb);
    if (!failed_) {
        CloseRegion();
        // Free maps: one byte per map region, its longest free run.
        for (uint64_t k = 128; k <= region_; k += kRegionsPerFMap) {
            std::vector<uint8_t> bytes(kMapBytes, 0);
            // The map in region 128 describes regions 128 to 623; bytes for regions beyond the
            // file's end stay 0.
            for (uint64_t j = 0; j < kMapBytes && k + j < longestRun_.size(); ++j) bytes[j] = longestRun_[k + j];
            bool pmap, fmap, fpmap;
            ExtraMapPages(k, pmap, fmap, fpmap);
            WriteMapPage(RegionStart(k) + kPageSize * (1 + int(pmap)), bytes.data(), layout::kPageTypeFMap);
        }
        WriteDList();
    }
    if (!failed_) FlushBuffer();
    // The calls below work on the file directly, so the thread must have nothing left to write.
    DrainWrites();
    if (!failed_ && !file_.SetLength(RegionStart(region_ + 1))) FailIo(L"the file could not be extended");
    if (!failed_ && !file_.Flush()) FailIo(L"the data could not be flushed");
    // The header goes last: until it is there the file is no store at all.
    if (!failed_) WriteHeader(nbtBid, nbtIb, bbtBid, bbtIb);
    if (!failed_) FlushBuffer();
    DrainWrites();
    writeThread_.reset();
    if (!failed_ && !file_.Flush()) FailIo(L"the header could not be flushed");
    if (failed_) {
        error = error_;
        Abandon();
        return false;
    }
    if (!file_.Close()) {
        FailIo(L"closing the file failed");
        error = error_;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        return false;
    }
    finished_ = true;
    return true;
}

// The thread goes first, since it writes through file_ until joined; then the file is closed and
// removed. The error_code overload keeps a failed removal from throwing, which matters because the
// destructor calls this.
void NdbWriter::Abandon() {
    writeThread_.reset();
    file_.Close();
    finished_ = true;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace engine::pst
