#include "engine/cfb/cfb_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace cfb {

namespace {

// The header stores this size as a shift, 9, and the mini sector size as 6. Those two numbers have
// to change together with these constants.
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kMiniSectorSize = 64;
// The first size that gets sectors of its own: a stream of 4095 bytes goes into the mini stream,
// one of 4096 does not.
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kEntriesPerFatSector = kSectorSize / 4;      // 128
constexpr uint32_t kFatsPerDifatSector = kEntriesPerFatSector - 1;  // 127, the last is the link
constexpr uint32_t kHeaderDifatSlots = 109;
constexpr uint32_t kDirEntrySize = 128;
// Sector numbers from here up are reserved for marks such as the four below, so real sectors must
// stay under it.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// Has the same value as kFreeSect but belongs to another field: it marks an absent link between
// directory entries, not a free sector.
constexpr uint32_t kNoStream = 0xFFFFFFFF;

constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kRed = 0;
constexpr uint8_t kBlack = 1;

// Rounds up: 130 bytes in units of 64 give 193 / 64 = 3, and 0 gives 0. b must not be zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The Put functions write the lowest byte first by shifting, so the file is little-endian on any
// host, and p needs no alignment.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Simple upper-casing of one UTF-16 code unit for the name order: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic, the scripts our names use.
char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
    if (c < 0x80) return c;
    // 0xF7 is the division sign in the middle of the letters and has no upper case. A letter such
    // as 0xE9 becomes 0xC9.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 0x20);
    // The capital of this letter lies outside Latin-1, so the fixed distance of 0x20 does not
    // apply.
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs upper/lower, with the lower case odd in 0x100-0x137 and
        // 0x14A-0x177, even in 0x139-0x148 and 0x179-0x17E.
        if ((c <= 0x137 || (c >= 0x14A && c <= 0x177)) && (c & 1)) return char16_t(c - 1);
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1))
            return char16_t(c - 1);
        return c;
    }
    // 0x3C2 is the final sigma; subtracting 0x20 would give 0x3A2, which is not a letter, so it
    // stays as it is.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
    // This Cyrillic row lies 0x50 above its capitals, unlike the row before it: 0x451 becomes
    // 0x401.
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

bool ValidName(const std::u16string& name) {
    // A directory entry has 64 bytes for the name, which is 32 code units, and one of them is the
    // closing zero.
    if (name.empty() || name.size() > 31) return false;
    for (char16_t c : name)
        if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

// Buffered sector output that remembers the first failure.
class SectorOut {
public:
    using Sink = std::function<bool(const uint8_t*, size_t)>;
    explicit SectorOut(const Sink& sink) : sink_(sink) { buf_.reserve(kBufSize); }
    void Bytes(const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t take = std::min(n, kBufSize - buf_.size());
            buf_.insert(buf_.end(), p, p + take);
            p += take;
            n -= take;
            if (buf_.size() == kBufSize) Flush();
        }
    }
    void Zeros(size_t n) {
        static const uint8_t zeros[kSectorSize] = {};
        while (n > 0) {
            const size_t take = std::min<size_t>(n, sizeof zeros);
            Bytes(zeros, take);
            n -= take;
        }
    }
    // Pads what was written so far to a whole sector.
    void PadSector(uint64_t written) {
        const uint64_t rest = written % kSectorSize;
        if (rest != 0) Zeros(kSectorSize - rest);
    }
    bool Flush() {
        if (!buf_.empty()) {
            if (ok_ && !sink_(buf_.data(), buf_.size())) ok_ = false;
            buf_.clear();
        }
        return ok_;
    }

private:
    static constexpr size_t kBufSize = 1 << 16;
    const Sink& sink_;
    bool ok_ = true;
    std::vector<uint8_t> buf_;
};

}  // namespace

// The order the directory trees are sorted by: shorter names come first, whatever their letters,
// and equal lengths are compared in upper case. "Z" sorts before "AA", and "Data" equals "DATA",
// which Add treats as a duplicate.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Puts the root at index 0, so callers can pass 0 as a parent from the start. It does not go
// through Add, which requires an existing parent.
CompoundFileWriter::CompoundFileWriter() {
    Entry root;
    root.name = u"Root Entry";
    root.type = kTypeRoot;
    entries_.push_back(std::move(root));
}

int CompoundFileWriter::Add(int parent, const std::u16string& name, Entry e) {
    if (parent < 0 || size_t(parent) >= entries_.size()) return -1;
    if (entries_[parent].type == kTypeStream) return -1;
    if (!ValidName(name)) return -1;
    // Names equal in the order's upper-casing are one name.
    std::u16string key(name);
    for (char16_t& c : key) c = Upper(c);
    if (!entries_[parent].childKeys.insert(key).second) return -1;
    e.name = name;
    e.key = std::move(key);
    e.parent = parent;
    const int id = int(entries_.size());
    entries_.push_back(std::move(e));
    entries_[parent].children.push_back(id);
    return id;
}

int CompoundFileWriter::AddStorage(int parent, const std::u16string& name) {
    Entry e;
    e.type = kTypeStorage;
    return Add(parent, name, std::move(e));
}

int CompoundFileWriter::AddStream(int parent, const std::u16string& name, std::vector<uint8_t> data) {
    Entry e;
    e.type = kTypeStream;
    // The size has to be taken before the next line moves the data away.
    e.size = data.size();
    e.data = std::move(data);
    return Add(parent, name, std::move(e));
}

// Records only where the bytes are; the file is not opened here. If the range from offset over
// size bytes cannot be read later, Write fails and removes its output.
int CompoundFileWriter::AddFileStream(int parent, const std::u16string& name,
                                      const std::filesystem::path& file, uint64_t offset, uint64_t size) {
    Entry e;
    e.type = kTypeStream;
    e.file = file;
    e.offset = offset;
    e.size = size;
    return Add(parent, name, std::move(e));
}

// Accepts the root as well as storages, and refuses a stream or an index out of range.
bool CompoundFileWriter::SetClsid(int storage, const Clsid& clsid) {
    if (storage < 0 || size_t(storage) >= entries_.size()) return false;
    if (entries_[storage].type == kTypeStream) return false;
    entries_[storage].clsid = clsid;
    return true;
}

bool CompoundFileWriter::Write(const std::filesystem::path& path, std::wstring& error) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = L"cannot create \"" + path.wstring() + L"\"";
        return false;
    }
    const SectorOut::Sink sink = [&file](const uint8_t* p, size_t n) {
        file.write(reinterpret_cast<const char*>(p), std::streamsize(n));
        return bool(file);
    };
    bool ok = WriteWith(sink, error);
    file.close();
    if (ok && !file) {
        error = L"cannot write \"" + path.wstring() + L"\"";
        ok = false;
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

bool CompoundFileWriter::WriteTo(std::string& out, std::wstring& error) const {
    out.clear();
    const SectorOut::Sink sink = [&out](const uint8_t* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
    };
    return WriteWith(sink, error);
}

uint64_t CompoundFileWriter::DataBytes() const {
    uint64_t total = 0;
    for (const Entry& e : entries_)
        if (e.type == kTypeStream) total += e.size;
    return total;
}

bool CompoundFileWriter::WriteWith(const std::function<bool(const uint8_t*, size_t)>& sink, std::wstring& error) const {
    const size_t n = entries_.size();

    // Where each stream's data goes: the mini stream, its own sectors, or
    // nowhere (empty streams start at ENDOFCHAIN).
    std::vector<uint32_t> start(n, kEndOfChain);
    uint64_t miniSectors = 0, bigSectors = 0;
    for (const Entry& e : entries_) {
        if (e.type != kTypeStream) continue;
        if (e.size >= 0xFFFFFFFFull) {
            error = L"a stream of " + std::to_wstring(e.size) + L" bytes is too large for a compound file";
            return false;
        }
        if (e.size == 0) continue;
        if (e.size < kMiniCutoff)
            miniSectors += CeilDiv(e.size, kMiniSectorSize);
        else
            bigSectors += CeilDiv(e.size, kSectorSize);
    }
    const uint64_t dirSectors = CeilDiv(n, kSectorSize / kDirEntrySize);
    const uint64_t miniStreamSize = miniSectors * kMiniSectorSize;
    const uint64_t miniStreamSectors = CeilDiv(miniStreamSize, kSectorSize);
    const uint64_t miniFatSectors = CeilDiv(miniSectors, kEntriesPerFatSector);
    const uint64_t dataSectors = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;

    // The FAT covers every sector, its own and the DIFAT's included.
    uint64_t fatSectors = 0, difatSectors = 0;
    for (;;) {
        const uint64_t total = dataSectors + fatSectors + difatSectors;
        const uint64_t f = CeilDiv(total, kEntriesPerFatSector);
        const uint64_t x = f > kHeaderDifatSlots ? CeilDiv(f - kHeaderDifatSlots, kFatsPerDifatSector) : 0;
        if (f == fatSectors && x == difatSectors) break;
        fatSectors = f;
        difatSectors = x;
    }
    const uint64_t totalSectors = dataSectors + fatSectors + difatSectors;
    if (totalSectors >= kMaxRegSect) {
        error = L"the compound file would be too large";
        return false;
    }

    // Sector map: FAT, DIFAT, directory, mini FAT, mini stream, big streams.
    std::vector<uint32_t> fat(size_t(fatSectors * kEntriesPerFatSector), kFreeSect);
    uint32_t next = 0;
    auto chain = [&](uint64_t count) -> uint32_t {
        if (count == 0) return kEndOfChain;
        const uint32_t first = next;
        for (uint64_t i = 0; i < count; ++i, ++next) fat[next] = (i + 1 < count) ? next + 1 : kEndOfChain;
        return first;
    };
    const uint32_t firstFat = next;
    for (uint64_t i = 0; i < fatSectors; ++i) fat[next++] = kFatSect;
    const uint32_t firstDifat = difatSectors ? next : kEndOfChain;
    for (uint64_t i = 0; i < difatSectors; ++i) fat[next++] = kDifSect;
    const uint32_t firstDir = chain(dirSectors);
    const uint32_t firstMiniFat = chain(miniFatSectors);
    const uint32_t firstMiniStream = chain(miniStreamSectors);

    std::vector<uint32_t> miniFat(size_t(miniFatSectors * kEntriesPerFatSector), kFreeSect);
    uint32_t nextMini = 0;
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        if (e.type != kTypeStream || e.size == 0) continue;
        if (e.size < kMiniCutoff) {
            const uint64_t count = CeilDiv(e.size, kMiniSectorSize);
            start[i] = nextMini;
            for (uint64_t k = 0; k < count; ++k, ++nextMini)
                miniFat[nextMini] = (k + 1 < count) ? nextMini + 1 : kEndOfChain;
        } else {
            start[i] = chain(CeilDiv(e.size, kSectorSize));
        }
    }

    // The directory: each storage's children as a balanced binary tree in
    // name order, black except the deepest level of a tree that is not
    // full, which makes a valid red-black tree.
    std::vector<uint32_t> left(n, kNoStream), right(n, kNoStream), child(n, kNoStream);
    std::vector<uint8_t> color(n, kBlack);
    for (size_t s = 0; s < n; ++s) {
        std::vector<int> kids = entries_[s].children;
        if (kids.empty()) continue;
        std::sort(kids.begin(), kids.end(),
                  [&](int a, int b) {
                      // CompareNames's order, on the names upper-cased once.
                      const std::u16string& x = entries_[a].key;
                      const std::u16string& y = entries_[b].key;
                      return x.size() != y.size() ? x.size() < y.size() : x < y;
                  });
        std::vector<int> depth(kids.size(), 0);
        int maxDepth = 0;
        std::function<uint32_t(size_t, size_t, int)> build = [&](size_t lo, size_t hi, int d) -> uint32_t {
            if (lo >= hi) return kNoStream;
            const size_t mid = lo + (hi - lo) / 2;
            const int id = kids[mid];
            depth[mid] = d;
            maxDepth = std::max(maxDepth, d);
            left[id] = build(lo, mid, d + 1);
            right[id] = build(mid + 1, hi, d + 1);
            return uint32_t(id);
        };
        child[s] = build(0, kids.size(), 0);
        const bool full = ((kids.size() + 1) & kids.size()) == 0;
        if (!full)
            for (size_t k = 0; k < kids.size(); ++k)
                if (depth[k] == maxDepth) color[kids[k]] = kRed;
    }

    SectorOut out(sink);
    auto fail = [&](const std::wstring& text) {
        error = text;
        return false;
    };

    // Header.
    {
        uint8_t h[kSectorSize] = {};
        static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(h, sig, 8);
        Put16(h + 0x18, 0x003E);
        Put16(h + 0x1A, 0x0003);
        Put16(h + 0x1C, 0xFFFE);
        Put16(h + 0x1E, 9);
        Put16(h + 0x20, 6);
        Put32(h + 0x28, 0);  // directory sector count: always 0 in version 3
        Put32(h + 0x2C, uint32_t(fatSectors));
        Put32(h + 0x30, firstDir);
        Put32(h + 0x34, 0);
        Put32(h + 0x38, kMiniCutoff);
        Put32(h + 0x3C, firstMiniFat);
        Put32(h + 0x40, uint32_t(miniFatSectors));
        Put32(h + 0x44, firstDifat);
        Put32(h + 0x48, uint32_t(difatSectors));
        for (uint32_t i = 0; i < kHeaderDifatSlots; ++i)
            Put32(h + 0x4C + 4 * i, i < fatSectors ? firstFat + i : kFreeSect);
        out.Bytes(h, sizeof h);
    }

    // FAT.
    {
        std::vector<uint8_t> bytes(fat.size() * 4);
        for (size_t i = 0; i < fat.size(); ++i) Put32(bytes.data() + 4 * i, fat[i]);
        out.Bytes(bytes.data(), bytes.size());
    }

    // DIFAT sectors: the FAT sectors after the header's 109.
    for (uint64_t d = 0; d < difatSectors; ++d) {
        uint8_t sec[kSectorSize];
        for (uint32_t i = 0; i < kFatsPerDifatSector; ++i) {
            const uint64_t fatIndex = kHeaderDifatSlots + d * kFatsPerDifatSector + i;
            Put32(sec + 4 * i, fatIndex < fatSectors ? firstFat + uint32_t(fatIndex) : kFreeSect);
        }
        Put32(sec + 4 * kFatsPerDifatSector, d + 1 < difatSectors ? firstDifat + uint32_t(d + 1) : kEndOfChain);
        out.Bytes(sec, sizeof sec);
    }

    // Directory.
    for (size_t i = 0; i < dirSectors * (kSectorSize / kDirEntrySize); ++i) {
        uint8_t d[kDirEntrySize] = {};
        if (i < n) {
            const Entry& e = entries_[i];
            for (size_t k = 0; k < e.name.size(); ++k) Put16(d + 2 * k, uint16_t(e.name[k]));
            Put16(d + 0x40, uint16_t((e.name.size() + 1) * 2));
            d[0x42] = e.type;
            d[0x43] = e.type == kTypeRoot ? kBlack : color[i];
            Put32(d + 0x44, left[i]);
            Put32(d + 0x48, right[i]);
            Put32(d + 0x4C, child[i]);
            std::memcpy(d + 0x50, e.clsid.data(), 16);
            if (e.type == kTypeRoot) {
                Put32(d + 0x74, miniStreamSize ? firstMiniStream : kEndOfChain);
                Put64(d + 0x78, miniStreamSize);
            } else if (e.type == kTypeStream) {
                Put32(d + 0x74, start[i]);
                Put64(d + 0x78, e.size);
            }
        } else {
            Put32(d + 0x44, kNoStream);
            Put32(d + 0x48, kNoStream);
            Put32(d + 0x4C, kNoStream);
        }
        out.Bytes(d, sizeof d);
    }

    // Mini FAT.
    {
        std::vector<uint8_t> bytes(miniFat.size() * 4);
        for (size_t i = 0; i < miniFat.size(); ++i) Put32(bytes.data() + 4 * i, miniFat[i]);
        out.Bytes(bytes.data(), bytes.size());
    }

    // Reads a stream's whole data from memory or its file, chunk by chunk.
    auto emit = [&](const Entry& e) -> bool {
        if (e.file.empty()) {
            out.Bytes(e.data.data(), e.data.size());
            return true;
        }
        std::ifstream in(e.file, std::ios::binary);
        if (!in) return false;
        in.seekg(std::streamoff(e.offset));
        std::vector<uint8_t> buf(1 << 16);
        uint64_t left = e.size;
        while (left > 0) {
            const size_t take = size_t(std::min<uint64_t>(left, buf.size()));
            if (!in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(take))) return false;
            out.Bytes(buf.data(), take);
            left -= take;
        }
        return true;
    };

    // Mini stream, in the order the mini FAT gave out its sectors.
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        if (e.type != kTypeStream || e.size == 0 || e.size >= kMiniCutoff) continue;
        if (!emit(e)) return fail(L"cannot read \"" + e.file.wstring() + L"\"");
        const uint64_t rest = e.size % kMiniSectorSize;
        if (rest) out.Zeros(kMiniSectorSize - rest);
    }
    out.PadSector(miniStreamSize);

    // Big streams.
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        if (e.type != kTypeStream || e.size < kMiniCutoff) continue;
        if (!emit(e)) return fail(L"cannot read \"" + e.file.wstring() + L"\"");
        out.PadSector(e.size);
    }

    if (!out.Flush()) return fail(L"cannot write the compound file");
    return true;
}

}  // namespace cfb
