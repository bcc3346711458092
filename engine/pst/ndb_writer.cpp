#include "engine/pst/ndb_writer.h"

#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


#include "engine/pst/bytes.h"
#include "store/crypt.h"

namespace engine::pst {

namespace {

constexpr uint8_t kPtypeBbt = 0x80;
constexpr uint8_t kPtypeNbt = 0x81;
constexpr uint8_t kPtypeFMap = 0x82;
constexpr uint8_t kPtypePMap = 0x83;
constexpr uint8_t kPtypeAMap = 0x84;
constexpr uint8_t kPtypeFPMap = 0x85;
constexpr uint8_t kPtypeDList = 0x86;
constexpr size_t kFlushAt = 4u << 20;
constexpr uint32_t kXEntries = (kMaxBlockData - 8) / 8;        // ids per XBLOCK / XXBLOCK
constexpr uint32_t kSlEntries = (kMaxBlockData - 8) / 24;      // entries per SLBLOCK
constexpr uint32_t kSiEntries = (kMaxBlockData - 8) / 16;      // entries per SIBLOCK
constexpr uint64_t kRegionsPerFMap = 496;
constexpr uint64_t kRegionsPerFPMap = 496 * 8 * 8;

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

NdbWriter::~NdbWriter() {
    if (file_.IsOpen() && !finished_) Abandon();
}

bool NdbWriter::Create(const std::filesystem::path& path, const PstSettings& settings, std::wstring& error) {
    path_ = path;
    settings_ = settings;
    if (file_.CreateNew(path, /*privateToUser=*/false) != platform::FileOpen::Ok) {
        error = L"Cannot create " + platform::PathToWide(path) + L": " + file_.ErrorText();
        return false;
    }
    for (uint32_t& n : rgnid_) n = 0x400;
    rgnid_[3] = 0x4000;    // search folders
    rgnid_[4] = 0x10000;   // messages
    rgnid_[8] = 0x8000;    // associated messages
    StartRegion(0);
    return !failed_;
}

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

bool NdbWriter::FlushBuffer() {
    if (!failed_ && !buf_.empty() && !file_.WriteAt(bufStart_, buf_.data(), buf_.size()))
        FailIo(L"the disk refused the data");
    bufStart_ += buf_.size();
    buf_.clear();
    return !failed_;
}

bool NdbWriter::WriteAt(uint64_t off, const uint8_t* data, size_t size) {
    if (failed_) return false;
    const uint64_t bufEnd = bufStart_ + buf_.size();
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
    // Behind the buffer (a map page of a finished region): write it in place.
    if (off + size > bufStart_ && !FlushBuffer()) return false;
    if (!file_.WriteAt(off, data, size)) {
        FailIo(L"the disk refused the data");
        return false;
    }
    return true;
}

int NdbWriter::ExtraMapPages(uint64_t k, bool& pmap, bool& fmap, bool& fpmap) {
    pmap = k % 8 == 0;
    fmap = k >= 128 && (k - 128) % kRegionsPerFMap == 0;
    fpmap = k >= 8192 && (k - 8192) % kRegionsPerFPMap == 0;
    return int(pmap) + int(fmap) + int(fpmap);
}

void NdbWriter::StartRegion(uint64_t k) {
    region_ = k;
    amap_.assign(496, 0);
    cur_ = RegionStart(k);
    MarkAllocated(cur_, kPageSize);   // the AMap maps itself
    cur_ += kPageSize;
    bool pmap, fmap, fpmap;
    ExtraMapPages(k, pmap, fmap, fpmap);
    std::vector<uint8_t> ones(496, 0xFF);
    if (pmap) {
        MarkAllocated(cur_, kPageSize);
        WriteMapPage(cur_, ones.data(), kPtypePMap);
        cur_ += kPageSize;
    }
    if (fmap) {   // filled in when the file is finished
        MarkAllocated(cur_, kPageSize);
        cur_ += kPageSize;
    }
    if (fpmap) {
        MarkAllocated(cur_, kPageSize);
        WriteMapPage(cur_, ones.data(), kPtypeFPMap);
        cur_ += kPageSize;
    }
}

void NdbWriter::CloseRegion() {
    uint32_t freeCount = 0, run = 0, longest = 0;
    for (uint32_t i = 0; i < 496 * 8; ++i) {
        const bool used = (amap_[i / 8] >> (7 - i % 8)) & 1;
        if (used) {
            run = 0;
        } else {
            ++freeCount;
            longest = std::max(longest, ++run);
        }
    }
    freeSlots_.push_back(static_cast<uint16_t>(freeCount));
    longestRun_.push_back(static_cast<uint8_t>(std::min<uint32_t>(longest, 255)));
    freeBytes_ += uint64_t(freeCount) * 64;
    WriteMapPage(RegionStart(region_), amap_.data(), kPtypeAMap);
}

void NdbWriter::MarkAllocated(uint64_t ib, uint64_t size) {
    const uint64_t first = (ib - RegionStart(region_)) / 64;
    const uint64_t count = size / 64;
    for (uint64_t s = first; s < first + count; ++s) amap_[s / 8] |= uint8_t(0x80 >> (s % 8));
}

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
    std::memcpy(page, bytes, 496);
    page[496] = ptype;
    page[497] = ptype;
    PutU16(page + 498, 0);
    PutU32(page + 500, store::ComputeCrc(page, 496));
    PutU64(page + 504, ib);
    WriteAt(ib, page, kPageSize);
}

uint64_t NdbWriter::WriteBlock(const uint8_t* data, size_t size, bool internal) {
    if (failed_ || size > kMaxBlockData) return 0;
    const uint64_t bid = nextBid_ | (internal ? 2u : 0u);
    nextBid_ += 4;
    const uint64_t total = AlignUp(size + 16, 64);
    const uint64_t ib = Allocate(total, 64);
    std::vector<uint8_t> block(total, 0);
    if (size) std::memcpy(block.data(), data, size);
    if (!internal && settings_.cryptMethod != 0)
        store::DecodeBlock(block.data(), size, static_cast<uint32_t>(bid), false, settings_.cryptMethod);
    uint8_t* t = block.data() + total - 16;
    PutU16(t, static_cast<uint16_t>(size));
    PutU16(t + 2, store::BlockSignature(ib, bid));
    PutU32(t + 4, store::ComputeCrc(block.data(), size));
    PutU64(t + 8, bid);
    if (!WriteAt(ib, block.data(), block.size())) return 0;
    bbt_.push_back({bid, ib, static_cast<uint16_t>(size), 2});
    return bid;
}

uint64_t NdbWriter::JoinBlocks(const std::vector<uint64_t>& bids, const std::vector<uint32_t>& sizes) {
    if (bids.empty()) return 0;
    if (bids.size() == 1) return bids[0];
    // One or two levels of XBLOCKs: 1021 leaves each, 1021 XBLOCKs per XXBLOCK.
    std::vector<uint64_t> xbids;
    std::vector<uint64_t> xsizes;
    for (size_t i = 0; i < bids.size(); i += kXEntries) {
        const size_t n = std::min<size_t>(kXEntries, bids.size() - i);
        uint64_t total = 0;
        std::vector<uint8_t> x(8 + n * 8, 0);
        x[0] = 1;
        x[1] = 1;
        PutU16(x.data() + 2, static_cast<uint16_t>(n));
        for (size_t j = 0; j < n; ++j) {
            PutU64(x.data() + 8 + j * 8, bids[i + j]);
            total += sizes[i + j];
        }
        PutU32(x.data() + 4, static_cast<uint32_t>(total));
        xbids.push_back(WriteBlock(x.data(), x.size(), true));
        xsizes.push_back(total);
    }
    if (xbids.size() == 1) return xbids[0];
    if (xbids.size() > kXEntries) {
        Fail(L"a value is too large for one store", 0);
        return 0;
    }
    uint64_t total = 0;
    std::vector<uint8_t> xx(8 + xbids.size() * 8, 0);
    xx[0] = 1;
    xx[1] = 2;
    PutU16(xx.data() + 2, static_cast<uint16_t>(xbids.size()));
    for (size_t j = 0; j < xbids.size(); ++j) {
        PutU64(xx.data() + 8 + j * 8, xbids[j]);
        total += xsizes[j];
    }
    PutU32(xx.data() + 4, static_cast<uint32_t>(total));
    return WriteBlock(xx.data(), xx.size(), true);
}

uint64_t NdbWriter::WriteData(const uint8_t* data, size_t size) {
    std::vector<uint64_t> bids;
    std::vector<uint32_t> sizes;
    size_t off = 0;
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

uint64_t NdbWriter::WriteSubnodes(std::vector<SubnodeEntry> entries) {
    if (entries.empty()) return 0;
    std::sort(entries.begin(), entries.end(),
              [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    std::vector<std::pair<uint64_t, uint64_t>> leaves;   // first nid, block id
    for (size_t i = 0; i < entries.size(); i += kSlEntries) {
        const size_t n = std::min<size_t>(kSlEntries, entries.size() - i);
        std::vector<uint8_t> b(8 + n * 24, 0);
        b[0] = 2;
        b[1] = 0;
        PutU16(b.data() + 2, static_cast<uint16_t>(n));
        for (size_t j = 0; j < n; ++j) {
            uint8_t* e = b.data() + 8 + j * 24;
            PutU64(e, entries[i + j].nid);
            PutU64(e + 8, entries[i + j].bidData);
            PutU64(e + 16, entries[i + j].bidSub);
        }
        leaves.push_back({entries[i].nid, WriteBlock(b.data(), b.size(), true)});
    }
    if (leaves.size() == 1) return leaves[0].second;
    if (leaves.size() > kSiEntries) {
        Fail(L"a message has too many parts", 0);
        return 0;
    }
    std::vector<uint8_t> b(8 + leaves.size() * 16, 0);
    b[0] = 2;
    b[1] = 1;
    PutU16(b.data() + 2, static_cast<uint16_t>(leaves.size()));
    for (size_t j = 0; j < leaves.size(); ++j) {
        PutU64(b.data() + 8 + j * 16, leaves[j].first);
        PutU64(b.data() + 16 + j * 16, leaves[j].second);
    }
    return WriteBlock(b.data(), b.size(), true);
}

void NdbWriter::AddNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parentNid) {
    nbt_.push_back({nid, bidData, bidSub, parentNid});
    // Every type's next-index counter stays above the indexes in use, so
    // that a client adding nodes later never hands out one of ours again
    // (a folder's tables share its index under their own types).
    uint32_t& next = rgnid_[nid & 31];
    next = std::max(next, (nid >> 5) + 1);
}

uint64_t NdbWriter::WritePage(const uint8_t* entries, uint8_t cEnt, uint8_t cEntMax, uint8_t cbEnt, uint8_t cLevel,
                              uint8_t ptype, uint64_t& bidOut) {
    uint8_t page[kPageSize] = {};
    std::memcpy(page, entries, size_t(cEnt) * cbEnt);
    page[488] = cEnt;
    page[489] = cEntMax;
    page[490] = cbEnt;
    page[491] = cLevel;
    const uint64_t ib = Allocate(kPageSize, kPageSize);
    const uint64_t bid = nextPageBid_++;
    page[496] = ptype;
    page[497] = ptype;
    PutU16(page + 498, store::BlockSignature(ib, bid));
    PutU32(page + 500, store::ComputeCrc(page, 496));
    PutU64(page + 504, bid);
    WriteAt(ib, page, kPageSize);
    bidOut = bid;
    return ib;
}

std::vector<NdbWriter::BtRef> NdbWriter::WriteBtLevel(const std::vector<BtRef>& children, uint8_t ptype,
                                                      uint8_t level) {
    std::vector<BtRef> out;
    constexpr uint8_t kMax = 488 / 24;
    for (size_t i = 0; i < children.size(); i += kMax) {
        const size_t n = std::min<size_t>(kMax, children.size() - i);
        uint8_t entries[488] = {};
        for (size_t j = 0; j < n; ++j) {
            PutU64(entries + j * 24, children[i + j].key);
            PutU64(entries + j * 24 + 8, children[i + j].bid);
            PutU64(entries + j * 24 + 16, children[i + j].ib);
        }
        uint64_t bid = 0;
        const uint64_t ib = WritePage(entries, static_cast<uint8_t>(n), kMax, 24, level, ptype, bid);
        out.push_back({children[i].key, bid, ib});
    }
    return out;
}

bool NdbWriter::WriteBTree(uint8_t ptype, uint64_t& rootBid, uint64_t& rootIb) {
    std::vector<BtRef> level;
    uint8_t entries[488];
    // The leaves: as many entries to a page as fit, each page's first key
    // going up to the level above.
    auto leaves = [&](const auto& all, uint8_t cbEnt, auto put, auto key) {
        const auto kMax = static_cast<uint8_t>(sizeof entries / cbEnt);
        size_t i = 0;
        do {
            const size_t n = std::min<size_t>(kMax, all.size() - i);
            std::memset(entries, 0, sizeof entries);
            for (size_t j = 0; j < n; ++j) put(entries + j * cbEnt, all[i + j]);
            uint64_t bid = 0;
            const uint64_t ib = WritePage(entries, static_cast<uint8_t>(n), kMax, cbEnt, 0, ptype, bid);
            level.push_back({n ? key(all[i]) : 0, bid, ib});
            i += n;
        } while (i < all.size());
    };
    if (ptype == kPtypeBbt) {
        leaves(
            bbt_, 24,
            [](uint8_t* p, const BbtEntry& e) {
                PutU64(p, e.bid);
                PutU64(p + 8, e.ib);
                PutU16(p + 16, e.cb);
                PutU16(p + 18, e.cRef);
            },
            [](const BbtEntry& e) { return e.bid; });
    } else {
        leaves(
            nbt_, 32,
            [](uint8_t* p, const NbtEntry& e) {
                PutU64(p, e.nid);
                PutU64(p + 8, e.bidData);
                PutU64(p + 16, e.bidSub);
                PutU32(p + 24, e.parent);
            },
            [](const NbtEntry& e) { return e.nid; });
    }
    uint8_t depth = 1;
    while (level.size() > 1) level = WriteBtLevel(level, ptype, depth++);
    rootBid = level[0].bid;
    rootIb = level[0].ib;
    return !failed_;
}

void NdbWriter::WriteDList() {
    uint8_t page[kPageSize] = {};
    std::vector<std::pair<uint16_t, uint32_t>> pages;   // free slots, region
    for (uint32_t k = 0; k < freeSlots_.size(); ++k)
        if (freeSlots_[k]) pages.push_back({freeSlots_[k], k});
    // Room for 119 entries: keep the regions with the most free space.
    std::stable_sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (pages.size() > 119) pages.resize(119);
    std::stable_sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.first < b.first; });
    page[0] = 0x01;   // back-fill complete
    page[1] = static_cast<uint8_t>(pages.size());
    PutU32(page + 4, static_cast<uint32_t>(region_));
    for (size_t i = 0; i < pages.size(); ++i)
        PutU32(page + 8 + i * 4, (pages[i].second & 0xFFFFF) | (uint32_t(pages[i].first & 0xFFF) << 20));
    const uint64_t bid = nextPageBid_++;
    page[496] = kPtypeDList;
    page[497] = kPtypeDList;
    PutU16(page + 498, store::BlockSignature(kDListOffset, bid));
    PutU32(page + 500, store::ComputeCrc(page, 496));
    PutU64(page + 504, bid);
    WriteAt(kDListOffset, page, kPageSize);
}

bool NdbWriter::WriteHeader(uint64_t nbtBid, uint64_t nbtIb, uint64_t bbtBid, uint64_t bbtIb) {
    uint8_t h[564] = {};
    std::memcpy(h, "!BDN", 4);
    PutU16(h + 8, 0x4D53);   // "SM"
    PutU16(h + 10, 23);
    PutU16(h + 12, 19);
    h[14] = 1;
    h[15] = 1;
    PutU64(h + 32, nextPageBid_);
    PutU32(h + 40, 1);
    for (int i = 0; i < 32; ++i) PutU32(h + 44 + i * 4, rgnid_[i]);
    const uint64_t eof = RegionStart(region_ + 1);
    PutU64(h + 184, eof);
    PutU64(h + 192, RegionStart(region_));
    PutU64(h + 200, freeBytes_);
    PutU64(h + 208, 0);
    PutU64(h + 216, nbtBid);
    PutU64(h + 224, nbtIb);
    PutU64(h + 232, bbtBid);
    PutU64(h + 240, bbtIb);
    h[248] = 2;   // the allocation map is valid
    std::memset(h + 256, 0xFF, 256);
    h[512] = 0x80;
    h[513] = static_cast<uint8_t>(settings_.cryptMethod);
    PutU64(h + 516, nextBid_);
    PutU32(h + 4, store::ComputeCrc(h + 8, 471));
    PutU32(h + 524, store::ComputeCrc(h + 8, 516));
    return WriteAt(0, h, sizeof h);
}

bool NdbWriter::Finish(std::wstring& error) {
    if (!file_.IsOpen()) {
        error = L"No store is open";
        return false;
    }
    std::sort(bbt_.begin(), bbt_.end(), [](const BbtEntry& a, const BbtEntry& b) { return a.bid < b.bid; });
    std::sort(nbt_.begin(), nbt_.end(), [](const NbtEntry& a, const NbtEntry& b) { return a.nid < b.nid; });
    uint64_t nbtBid = 0, nbtIb = 0, bbtBid = 0, bbtIb = 0;
    if (!failed_) WriteBTree(kPtypeBbt, bbtBid, bbtIb);
    if (!failed_) WriteBTree(kPtypeNbt, nbtBid, nbtIb);
    if (!failed_) {
        CloseRegion();
        // Free maps: one byte per map region, its longest free run.
        for (uint64_t k = 128; k <= region_; k += kRegionsPerFMap) {
            std::vector<uint8_t> bytes(496, 0);
            for (uint64_t j = 0; j < 496 && k + j < longestRun_.size(); ++j) bytes[j] = longestRun_[k + j];
            bool pmap, fmap, fpmap;
            ExtraMapPages(k, pmap, fmap, fpmap);
            WriteMapPage(RegionStart(k) + kPageSize * (1 + int(pmap)), bytes.data(), kPtypeFMap);
        }
        WriteDList();
    }
    if (!failed_) FlushBuffer();
    if (!failed_ && !file_.SetLength(RegionStart(region_ + 1))) FailIo(L"the file could not be extended");
    if (!failed_ && !file_.Flush()) FailIo(L"the data could not be flushed");
    // The header goes last: until it is there the file is no store at all.
    if (!failed_) WriteHeader(nbtBid, nbtIb, bbtBid, bbtIb);
    if (!failed_) FlushBuffer();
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

void NdbWriter::Abandon() {
    file_.Close();
    finished_ = true;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace engine::pst
