// The strict store checker. It reads the file on its own (no reader state is
// shared with the converter's parser) and walks the layers bottom up:
// header, index trees, blocks and their trees, allocation maps, then the
// heaps, property and table contexts and the messaging-level facts.
#include "check/pst_check.h"


#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/native_file.h"
#include "platform/text.h"
#include "store/crypt.h"
#include "store/inflate.h"

namespace check {

bool CheckReport::Has(const std::string& kind) const { return CountOf(kind) > 0; }

// Counts the violations that were kept. Once the report reaches its limit, Checker::Add only
// raises violationsDropped, so a count of 0 proves a kind absent only while violationsDropped is
// 0.
size_t CheckReport::CountOf(const std::string& kind) const {
    size_t n = 0;
    for (const auto& v : violations)
        if (v.kind == kind) ++n;
    return n;
}

// XORs the id, or the CRC of a string name, with the GUID index shifted left by one plus the
// string flag, then takes the remainder. Id 0x8005 with wGuid 3 and no string gives 0x8005 ^ 6 =
// 0x8003, and 32771 % 251 puts it in bucket 141. Zero buckets return 0 so that the modulo cannot
// divide by zero.
uint32_t NameHashBucket(uint32_t idOrCrc, uint16_t wGuid, bool isString, uint32_t buckets) {
    if (buckets == 0) return 0;
    const uint32_t guidField = (static_cast<uint32_t>(wGuid) << 1) | (isString ? 1u : 0u);
    return (idOrCrc ^ guidField) % buckets;
}

namespace {

// Builds the value from single bytes, low byte first, so it works at unaligned offsets and on a
// host of either byte order. The caller must have checked that the bytes exist; the same holds for
// R32 and R64.
inline uint16_t R16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t R32(const uint8_t* p) {
    // The casts come before the shifts because a uint8_t promotes to signed int, where a top byte
    // of 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t R64(const uint8_t* p) { return R32(p) | (static_cast<uint64_t>(R32(p + 4)) << 32); }

// Declared apart from the definition so that the format attribute has a place to stand; with it
// the compiler checks the arguments of each call against the format string.
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the text at 511 characters plus the terminator, so an overlong message is
// shortened and cannot overrun the buffer. Callers that pass on a long owner or location string
// mostly join it with + outside this call.
std::string Fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}
std::string Hex(uint64_t v) { return Fmt("0x%llx", static_cast<unsigned long long>(v)); }

constexpr uint8_t kPtypeBBT = 0x80, kPtypeNBT = 0x81, kPtypeFMap = 0x82, kPtypePMap = 0x83, kPtypeAMap = 0x84,
                  kPtypeFPMap = 0x85, kPtypeDL = 0x86;

// Node and block data larger than this is not loaded for the heap checks
// (counted as unchecked instead): keeps memory bounded on any input.
constexpr size_t kMaxNodeBytes = 32u << 20;
// The root has depth 0. WalkTree also refuses a cLevel above 8 and demands that a child lie
// exactly one level below its parent, so this limit is a second bound on the descent.
constexpr int kMaxTreeDepth = 12;

// Variant geometry: everything that differs between ANSI, Unicode and the
// 4 KB-page OST layout.
struct Geo {
    // The defaults describe the Unicode layout. ReadHeader overwrites just the values that differ
    // for ANSI and 4K, so a field added here needs a decision in both of those branches.
    bool ansi = false, fourK = false;
    uint32_t page = 512;
    // In every layout the entries, the small count fields and the trailer fill the page: 488 + 8 +
    // 16 = 512 for Unicode, 496 + 4 + 12 = 512 for ANSI and 4056 + 16 + 24 = 4096 for 4K.
    uint32_t entriesArea = 488;  // bytes of entries before cEnt
    uint32_t trailerAt = 496;    // page trailer offset, also the CRC'd length
    uint32_t idSize = 8;         // BID/IB width
    uint32_t blockTrailer = 16;
    uint32_t blockAlign = 64;
    // The largest data plus its trailer comes to a round allocation of 8192 bytes in both
    // small-page layouts: 8176 + 16 for Unicode and 8180 + 12 for ANSI.
    uint32_t maxBlockData = 8176;
    uint32_t amapBitsAt = 0;  // offset of the bitmap inside an AMap page
    uint32_t amapBytes = 496;
    uint64_t amapUnit = 64;
    uint64_t firstAMap = 0x4400;
    uint64_t dlistAt = 0x4200;
    uint32_t btEnt = 24, nbtLeafEnt = 32, bbtLeafEnt = 24;
    // The file range one AMap describes, one bit per allocation unit and counting the map page
    // itself. Unicode has 496 * 8 * 64 = 253952 bytes (0x3E000), 4K has 4072 * 8 * 512 = 16678912
    // bytes.
    uint64_t Stride() const { return uint64_t{amapBytes} * 8 * amapUnit; }
    // Space a block takes on disk: data plus trailer, rounded up to the alignment. In Unicode 48
    // bytes of data fill one 64-byte slot exactly, while 49 bytes need 65 and so take 128. The
    // trailer sits at the end of this rounded size, not right behind the data.
    uint64_t BlockAlloc(uint32_t cb) const {
        const uint64_t t = uint64_t{cb} + blockTrailer;
        return (t + blockAlign - 1) / blockAlign * blockAlign;
    }
};

// One entry of the block index. WalkTree fills in the place, sizes and cRef, CheckBlocks then
// decides on readable, and CountReferences counts refs, which CheckRefCounts compares with cRef.
struct BlockInfo {
    uint64_t ib = 0;
    uint32_t cb = 0;
    uint32_t cbInflated = 0;  // 4K only; equals cb elsewhere
    uint32_t cRef = 0;
    uint32_t refs = 0;    // references counted from nodes and internal blocks
    bool trailerOk = false;
    // Stays false for a block that is too large or does not fit in the file. BlockPlain refuses
    // such a block, so CheckBlocks has to run before anything that loads block contents.
    bool readable = false;  // inside the file
};

// One leaf entry of the node index. The two block ids may be 0, meaning that the node has no data
// or no subnodes.
struct NodeInfo {
    uint64_t nid = 0, bidData = 0, bidSub = 0;
    uint32_t parent = 0;
};

// One node's subnodes, flattened: nid -> (bidData, bidSub).
using SubMap = std::unordered_map<uint64_t, std::pair<uint64_t, uint64_t>>;

// A heap-on-node loaded from a node's blocks.
struct Heap {
    std::vector<std::vector<uint8_t>> blocks;
    // Consecutive values bound an allocation: number i runs from value i - 1 up to, but not
    // including, value i. An empty list makes Get refuse every allocation of that block.
    std::vector<std::vector<uint16_t>> allocs;  // rgibAlloc per block (cAlloc + 1 values), empty if bad
    uint8_t clientSig = 0;
    // HID of the heap's main structure: CheckPc reads it as a BTH header, CheckTc as the TCINFO.
    uint32_t userRoot = 0;
    // False when the page map of at least one block was rejected. LoadHeap can still return true
    // then, so callers have to test both the result and this flag.
    bool ok = false;
    // Bytes of an allocation; false when the HID does not resolve.
    bool Get(uint32_t hid, const uint8_t*& p, size_t& n) const {
        // An HID has five zero type bits, an 11-bit allocation number counted from 1, and the
        // block number in its upper half. 0x00010040 is block 1, allocation 2, whose bytes run
        // from a[1] to a[2]. Nonzero type bits mean a subnode NID, which the heap cannot resolve.
        if ((hid & 0x1F) != 0) return false;
        const uint32_t index = (hid >> 5) & 0x7FF;
        const uint32_t blk = hid >> 16;
        if (blk >= blocks.size() || index == 0) return false;
        const auto& a = allocs[blk];
        if (a.empty() || index >= a.size()) return false;
        const uint16_t s = a[index - 1], e = a[index];
        // LoadHeap has already checked the order and the end of the offsets, and this repeats the
        // test at the point of use. Equal offsets pass and give a length of 0, so callers must
        // look at n before reading.
        if (e < s || e > blocks[blk].size()) return false;
        // The pointer leads into the heap's own block storage, so it holds only while this Heap
        // lives and its blocks are left unchanged.
        p = blocks[blk].data() + s;
        n = e - s;
        return true;
    }
};

// Result of CheckTc. The flag is set at its very end, so a table abandoned halfway does not supply
// a row count for the folder comparison.
struct TcFacts {
    bool ok = false;
    uint64_t rows = 0;
};

// Carries one check of one file. The passes hand results to each other through the members, and
// the members only accumulate, so an object serves a single Run. The file, options and report are
// held by reference and must outlive it.
class Checker {
public:
    Checker(const platform::NativeFile& file, uint64_t size, const CheckOptions& o, CheckReport& r)
        : file_(file), fileSize_(size), opt_(o), rep_(r) {}

    // The order matters. Both index walks must finish before blocks are checked, CheckBlocks marks
    // what may be loaded for the reference count, and the allocation maps need every page and
    // block noted. CheckNodes comes before CheckNameToIdMap because it stores the heap of nid 0x61
    // that the latter reads.
    void Run() {
        if (!ReadHeader()) return;
        // Readable means that the variant is known and both index roots lie in the file. Damage
        // found from here on appears as violations, not as rep_.error.
        rep_.readable = true;
        WalkTree(false);
        WalkTree(true);
        CheckBlocks();
        CountReferences();
        CheckRefCounts();
        CheckAllocationMaps();
        CheckNodes();
        CheckNameToIdMap();
        CheckMandatoryNodes();
        CheckNextNids();
        rep_.counts["pages"] = pagesSeen_;
        rep_.counts["blocks"] = blocks_.size();
        rep_.counts["nodes"] = nodes_.size();
    }

private:
    // ------------------------------------------------------------- basics
    void Add(const std::string& kind, const std::string& where, const std::string& detail) {
        // Keeps the report bounded on a badly damaged store: past the limit a finding is only
        // counted. The first findings survive, which are those of the lower layers.
        if (rep_.violations.size() >= opt_.maxViolations) {
            ++rep_.violationsDropped;
            return;
        }
        rep_.violations.push_back({kind, where, detail});
    }

    bool ReadAt(uint64_t off, uint8_t* buf, size_t n) {
        // Testing off first keeps fileSize_ - off from wrapping. Comparing against off + n instead
        // could overflow for an offset taken from a damaged entry. A short read counts as failure
        // too.
        if (off > fileSize_ || n > fileSize_ - off) return false;
        return file_.ReadAt(off, buf, n) == n;
    }

    uint32_t Crc(const uint8_t* p, size_t n) { return store::ComputeCrc(p, n); }
    uint16_t Sig(uint64_t ib, uint64_t bid) {
        if (geo_.ansi) {
            // Only the low 32 bits of offset and id take part, and the two halves of their XOR are
            // folded together. ib 0x5000 with bid 0x10004 gives 0x15004, and 0x1 ^ 0x5004 =
            // 0x5005.
            const uint32_t x = static_cast<uint32_t>(ib) ^ static_cast<uint32_t>(bid);
            return static_cast<uint16_t>((x >> 16) ^ (x & 0xFFFF));
        }
        return store::BlockSignature(ib, bid);
    }
    // Reads a block id, file offset or padded node id at the width of the variant, 4 bytes for
    // ANSI and 8 otherwise. It depends on geo_, so it is valid only after ReadHeader has chosen
    // the variant.
    uint64_t Id(const uint8_t* p) const { return geo_.ansi ? R32(p) : R64(p); }

    // ------------------------------------------------------------- header
    bool ReadHeader() {
        // Zero filled because an ANSI file may hold just 512 to 563 bytes. The larger header of
        // the other variants is demanded further down, once the version is known.
        uint8_t h[564] = {};
        if (fileSize_ < 512) {
            rep_.error = Fmt("file of %llu bytes is too short to hold a store header",
                             static_cast<unsigned long long>(fileSize_));
            return false;
        }
        const size_t hn = static_cast<size_t>(std::min<uint64_t>(fileSize_, sizeof h));
        if (!ReadAt(0, h, hn)) {
            rep_.error = "cannot read the header";
            return false;
        }
        if (R32(h) != 0x4E444221) {
            rep_.error = Fmt("not a PST/OST file: dwMagic is 0x%08x, expected 0x4e444221 (\"!BDN\")", R32(h));
            return false;
        }
        wVer_ = R16(h + 10);
        // The version field alone picks the variant. Unicode needs no overrides since Geo starts
        // out with its values; an unknown version ends the check, because no later offset could be
        // trusted to mean anything.
        if (wVer_ == 14 || wVer_ == 15) {
            geo_.ansi = true;
            rep_.variant = "ansi";
        } else if (wVer_ == 23) {
            rep_.variant = "unicode";
        } else if (wVer_ == 36 || wVer_ == 37) {
            geo_.fourK = true;
            rep_.variant = "4k";
        } else {
            rep_.error = Fmt("unsupported wVer %u (known: 14/15 ANSI, 23 Unicode, 36/37 4K)", wVer_);
            return false;
        }
        // The Unicode and 4K branch reads fields up to offset 527, beyond the 512 bytes that were
        // required of every file so far.
        if (!geo_.ansi && hn < 564) {
            rep_.error = "file is shorter than its 564-byte header";
            return false;
        }
        if (geo_.ansi) {
            geo_.entriesArea = 496;
            geo_.trailerAt = 500;
            geo_.idSize = 4;
            geo_.blockTrailer = 12;
            geo_.maxBlockData = 8180;
            geo_.amapBitsAt = 4;
            geo_.btEnt = 12;
            geo_.nbtLeafEnt = 16;
            geo_.bbtLeafEnt = 12;
        } else if (geo_.fourK) {
            geo_.page = 4096;
            geo_.entriesArea = 4056;
            geo_.trailerAt = 4072;
            geo_.blockTrailer = 24;
            geo_.blockAlign = 512;
            geo_.maxBlockData = 65535;
            geo_.amapBytes = 4072;
            geo_.amapUnit = 512;
            geo_.firstAMap = 0x22000;
            geo_.dlistAt = 0x21000;
        }

        const uint16_t client = R16(h + 8);
        if (client != 0x4D53 && client != 0x4F53)
            Add("header-magic-client", "header 0x8", Fmt("wMagicClient 0x%04x, expected 0x4d53 (SM) or 0x4f53 (SO)", client));
        // Outlook's OSTs carry their own client version; only a PST's is fixed.
        if (client == 0x4D53 && R16(h + 12) != 19) Add("header-version-client", "header 0xc", Fmt("wVerClient %u, expected 19", R16(h + 12)));
        // Covers offsets 8 to 478, leaving out the magic and the CRC field itself. A mismatch is a
        // violation and not an error, so the store is still examined.
        const uint32_t partial = Crc(h + 8, 471);
        if (R32(h + 4) != partial)
            Add("header-crc-partial", "header 0x4", Fmt("dwCRCPartial expected 0x%08x found 0x%08x", partial, R32(h + 4)));
        // The root record follows the 32 counters read into rgnid_. In ANSI they end at 36 + 128 =
        // 164, exactly here; in the other layouts they end at 172, eight bytes before it.
        const size_t rootAt = geo_.ansi ? 164 : 180;
        const uint8_t* root = h + rootAt;
        uint8_t sentinel, crypt;
        if (geo_.ansi) {
            ibFileEof_ = R32(root + 4);
            ibAMapLast_ = R32(root + 8);
            cbAMapFree_ = R32(root + 12);
            cbPMapFree_ = R32(root + 16);
            nbtBid_ = R32(root + 20);
            nbtIb_ = R32(root + 24);
            bbtBid_ = R32(root + 28);
            bbtIb_ = R32(root + 32);
            fAMapValid_ = root[36];
            sentinel = h[460];
            crypt = h[461];
            bidNextB_ = R32(h + 24);
        } else {
            ibFileEof_ = R64(root + 4);
            ibAMapLast_ = R64(root + 12);
            cbAMapFree_ = R64(root + 20);
            cbPMapFree_ = R64(root + 28);
            nbtBid_ = R64(root + 36);
            nbtIb_ = R64(root + 44);
            bbtBid_ = R64(root + 52);
            bbtIb_ = R64(root + 60);
            fAMapValid_ = root[68];
            sentinel = h[512];
            crypt = h[513];
            bidNextB_ = R64(h + 516);
            // Covers offsets 8 to 523, up to the stored full CRC at 524. Only the Unicode and 4K
            // branch has this second sum.
            const uint32_t full = Crc(h + 8, 516);
            if (R32(h + 524) != full)
                Add("header-crc-full", "header 0x20c", Fmt("dwCRCFull expected 0x%08x found 0x%08x", full, R32(h + 524)));
        }
        if (sentinel != 0x80) Add("header-sentinel", "header", Fmt("bSentinel 0x%02x, expected 0x80", sentinel));
        // Kept even when the value is reported as unknown. BlockPlain decodes for 1 and 2 and
        // takes the bytes as they stand for anything else.
        crypt_ = crypt;
        // One counter for each of the 32 values that the five type bits of a NID can take, so
        // NidType can index the array without a range check.
        for (int t = 0; t < 32; ++t) rgnid_[t] = R32(h + (geo_.ansi ? 36 : 44) + 4 * t);
        if (crypt != 0 && crypt != 1 && crypt != 2)
            Add("header-crypt", "header", Fmt("bCryptMethod %u is not 0 (none), 1 (permute) or 2 (cyclic)", crypt));
        // A wrong recorded size does not stop the check. Reads are bounded by the real size of the
        // file, not by this field.
        if (ibFileEof_ != fileSize_)
            Add("header-eof", "root.ibFileEof",
                Fmt("expected the file size %llu found %llu", static_cast<unsigned long long>(fileSize_),
                    static_cast<unsigned long long>(ibFileEof_)));
        if (fAMapValid_ != 1 && fAMapValid_ != 2)
            Add("header-amap-valid", "root.fAMapValid", Fmt("fAMapValid %u: the maps are marked invalid", fAMapValid_));
        auto brefOk = [&](const char* name, uint64_t ib) {
            // The test for ib > fileSize_ has to precede the subtraction, which would otherwise
            // wrap and let an offset past the end pass.
            if (ib < geo_.firstAMap || ib % geo_.page != 0 || ib > fileSize_ || fileSize_ - ib < geo_.page) {
                rep_.error = Fmt("%s root page at %s lies outside the file or off the page grid", name, Hex(ib).c_str());
                return false;
            }
            return true;
        };
        // Without a usable root neither index can be walked, so this is an error and not a
        // violation. The node index is tested first, and if it fails the block index is not looked
        // at.
        if (!brefOk("node index", nbtIb_) || !brefOk("block index", bbtIb_)) return false;
        return true;
    }

    // ------------------------------------------------------------- B-trees
    struct PageTask {
        // A page waiting to be visited, with what its parent promised about it. lo is the exact
        // first key expected, hi a bound that no key may reach. The two flags say whether the
        // bounds apply, since 0 is a possible key value; the root has neither.
        uint64_t ib, bid;
        int level;  // expected cLevel, -1 for the root
        bool hasLo, hasHi;
        uint64_t lo, hi;
        int depth;
        uint64_t parentIb;
    };

    // How many entries fit before the count fields. Unicode holds 488 / 24 = 20 entries on an
    // inner page or a BBT leaf and 488 / 32 = 15 on an NBT leaf; 4K holds 4056 / 32 = 126 on an
    // NBT leaf.
    uint32_t EntMax(bool bbt, int level) const {
        const uint32_t cb = EntSize(bbt, level);
        return geo_.entriesArea / cb;
    }
    // Inner pages of both trees share one entry shape (key, bid, offset). Only the leaves at level
    // 0 differ between the node index and the block index.
    uint32_t EntSize(bool bbt, int level) const {
        if (level > 0) return geo_.btEnt;
        return bbt ? geo_.bbtLeafEnt : geo_.nbtLeafEnt;
    }

    // Checks a page trailer (type, signature, CRC, bid). `sigZero` is for
    // the map pages, whose signature is 0.
    bool CheckPageTrailer(const uint8_t* p, uint64_t ib, uint8_t ptype, uint64_t bid, bool sigZero, const char* what) {
        const uint8_t* t = p + geo_.trailerAt;
        const std::string where = Fmt("%s page at %s", what, Hex(ib).c_str());
        // A wrong type is the one mismatch that returns false, as the page then cannot be read as
        // what was expected. Signature, CRC and bid mismatches are reported but return true, so
        // the caller still parses the page and finds more.
        if (t[0] != ptype || t[1] != ptype) {
            Add("page-type", where, Fmt("ptype/ptypeRepeat expected 0x%02x found 0x%02x/0x%02x", ptype, t[0], t[1]));
            return false;
        }
        const uint16_t wSig = R16(t + 2);
        const uint16_t wantSig = sigZero ? 0 : Sig(ib, bid);
        // ANSI stores the bid at 4 and the CRC at 8; the other layouts store the CRC at 4 and the
        // 8-byte bid at 8.
        const uint32_t crc = geo_.ansi ? R32(t + 8) : R32(t + 4);
        const uint64_t tbid = geo_.ansi ? R32(t + 4) : R64(t + 8);
        if (wSig != wantSig) Add("page-sig", where, Fmt("wSig expected 0x%04x found 0x%04x", wantSig, wSig));
        const uint32_t want = Crc(p, geo_.trailerAt);
        if (crc != want) Add("page-crc", where, Fmt("dwCRC expected 0x%08x found 0x%08x", want, crc));
        if (tbid != bid) Add("page-bid", where, Fmt("trailer bid expected %s found %s", Hex(bid).c_str(), Hex(tbid).c_str()));
        return true;
    }

    // What occupies the file: kept small (no text) since a large store has
    // millions of blocks; `id` is the bid of a block, 0 for pages.
    enum AllocKind : uint8_t { kAllocPage, kAllocBlock };
    // Records space that something in the store refers to. CheckAllocationMaps later holds this
    // list against the AMap bits, so a page or block left out here would show up there as marked
    // but unused.
    void NoteAlloc(uint64_t ib, uint64_t size, AllocKind kind, uint64_t id = 0) { allocs_.push_back({ib, size, id, kind}); }

    void WalkTree(bool bbt) {
        const char* what = bbt ? "BBT" : "NBT";
        // An explicit stack replaces recursion. Level -1 accepts whatever level the root declares,
        // and the root has no key bounds to keep.
        std::vector<PageTask> todo{{bbt ? bbtIb_ : nbtIb_, bbt ? bbtBid_ : nbtBid_, -1, false, false, 0, 0, 0, 0}};
        std::vector<uint8_t> page(geo_.page);
        uint64_t lastLeafKey = 0;
        bool haveLeafKey = false;
        while (!todo.empty()) {
            PageTask t = todo.back();
            todo.pop_back();
            const std::string where = Fmt("%s page at %s", what, Hex(t.ib).c_str());
            if (t.depth > kMaxTreeDepth) {
                Add("bt-depth", where, "tree deeper than any store allows; not followed");
                continue;
            }
            if (t.ib % geo_.page != 0 || t.ib < geo_.firstAMap || !ReadAt(t.ib, page.data(), geo_.page)) {
                Add("bt-page-outside", where, Fmt("page referenced from %s is outside the file or off the page grid",
                                                  Hex(t.parentIb).c_str()));
                continue;
            }
            // Done before the page is parsed, which ends a cycle at its first repeat. The set is
            // shared by both walks, so a page claimed by the node index and by the block index is
            // caught as well.
            if (!seenPages_.insert(t.ib).second) {
                Add("bt-page-shared", where, "page reached twice (cycle or shared child)");
                continue;
            }
            ++pagesSeen_;
            // Noted ahead of the trailer check because the page is referenced whatever its
            // contents. A damaged page should not also be reported as unused space.
            NoteAlloc(t.ib, geo_.page, kAllocPage);
            if (!CheckPageTrailer(page.data(), t.ib, bbt ? kPtypeBBT : kPtypeNBT, t.bid, false, what)) continue;
            const uint8_t* m = page.data() + geo_.entriesArea;
            uint32_t cEnt, cEntMax, cbEnt, cLevel;
            // The 4K layout needs 16-bit counts, since one page can hold more than 255 entries'
            // worth of capacity fields; the small pages use one byte for each count.
            if (geo_.fourK) {
                cEnt = R16(m);
                cEntMax = R16(m + 2);
                cbEnt = m[4];
                cLevel = m[5];
            } else {
                cEnt = m[0];
                cEntMax = m[1];
                cbEnt = m[2];
                cLevel = m[3];
            }
            // Levels must fall by exactly one per step. Together with the cap on the root's level
            // this guarantees that every path reaches a leaf.
            if (t.level >= 0 && static_cast<int>(cLevel) != t.level) {
                Add("bt-level", where, Fmt("cLevel expected %d (parent's minus one) found %u", t.level, cLevel));
                continue;
            }
            if (cLevel > 8) {
                Add("bt-level", where, Fmt("cLevel %u is beyond any real tree", cLevel));
                continue;
            }
            const uint32_t wantCb = EntSize(bbt, cLevel), wantMax = EntMax(bbt, cLevel);
            if (cbEnt != wantCb) Add("bt-cbent", where, Fmt("cbEnt expected %u found %u", wantCb, cbEnt));
            if (cEntMax != wantMax) Add("bt-centmax", where, Fmt("cEntMax expected %u found %u", wantMax, cEntMax));
            if (cEnt > wantMax) {
                Add("bt-cent", where, Fmt("cEnt %u exceeds cEntMax %u", cEnt, wantMax));
                // Clamped after reporting so that the loop stays inside the entry area and does
                // not read the count fields or the trailer as entries.
                cEnt = wantMax;
            }
            if (cEnt == 0 && t.level >= 0) Add("bt-empty", where, "a non-root page holds no entries");
            const uint32_t stride = wantCb;  // parse with the right width whatever cbEnt says
            for (uint32_t i = 0; i < cEnt; ++i) {
                const uint8_t* e = page.data() + i * stride;
                // A NID is 32 bits; Unicode pads it to 8 bytes in the node
                // index, and the padding carries no meaning.
                const uint64_t key = bbt ? Id(e) : (Id(e) & 0xFFFFFFFFu);
                if (i > 0) {
                    const uint64_t prev = bbt ? Id(e - stride) : (Id(e - stride) & 0xFFFFFFFFu);
                    if (key <= prev)
                        Add("bt-key-order", where, Fmt("entry %u key %s not above previous key %s", i, Hex(key).c_str(),
                                                       Hex(prev).c_str()));
                }
                // The key in a parent entry repeats the first key of its child. If a parent lists
                // 0x21 and 0x122, the first child must start at 0x21 and hold only keys below
                // 0x122, and the second must start at 0x122.
                if (i == 0 && t.hasLo && key != t.lo)
                    Add("bt-key-range", where, Fmt("first key %s differs from the parent entry's key %s",
                                                   Hex(key).c_str(), Hex(t.lo).c_str()));
                if (t.hasLo && key < t.lo)
                    Add("bt-key-range", where, Fmt("key %s below the parent entry's key %s", Hex(key).c_str(), Hex(t.lo).c_str()));
                if (t.hasHi && key >= t.hi)
                    Add("bt-key-range", where, Fmt("key %s not below the next parent key %s", Hex(key).c_str(), Hex(t.hi).c_str()));
                if (cLevel > 0) {
                    const uint64_t cbid = Id(e + geo_.idSize), cib = Id(e + 2 * geo_.idSize);
                    PageTask c{cib, cbid, static_cast<int>(cLevel) - 1, true, false, key, 0, t.depth + 1, t.ib};
                    // The upper bound is the key of the next entry on this page. The last child
                    // has no next entry and inherits the bound of the page itself, so key order
                    // also holds across neighbouring subtrees.
                    if (i + 1 < cEnt) {
                        c.hasHi = true;
                        c.hi = bbt ? Id(e + stride) : (Id(e + stride) & 0xFFFFFFFFu);
                    } else if (t.hasHi) {
                        c.hasHi = true;
                        c.hi = t.hi;
                    }
                    todo.push_back(c);
                } else if (bbt) {
                    BlockInfo b;
                    b.ib = Id(e + geo_.idSize);
                    const uint8_t* q = e + 2 * geo_.idSize;
                    b.cb = R16(q);
                    // A 4K entry has the inflated size between the stored size and the reference
                    // count, which moves cRef from offset 2 to 4 within this part.
                    if (geo_.fourK) {
                        b.cbInflated = R16(q + 2);
                        b.cRef = R16(q + 4);
                    } else {
                        // Set even where blocks are not compressed, so that code summing plain
                        // sizes, such as the lcbTotal check, need not ask for the variant.
                        b.cbInflated = b.cb;
                        b.cRef = R16(q + 2);
                    }
                    if (haveLeafKey && key <= lastLeafKey)
                        Add("bt-key-order", where, Fmt("leaf key %s not above the previous leaf key %s", Hex(key).c_str(),
                                                       Hex(lastLeafKey).c_str()));
                    // The first entry of a repeated bid wins, and blockOrder_ receives a bid only
                    // on that first insertion. The later passes therefore treat each block once.
                    if (!blocks_.emplace(key, b).second) Add("bbt-duplicate", where, "bid " + Hex(key) + " listed twice");
                    else blockOrder_.push_back(key);
                } else {
                    NodeInfo n;
                    // Fields follow each other at the id width: nid, data bid, subnode bid, then a
                    // 32-bit parent. They start at 0, 8, 16 and 24 in Unicode and at 0, 4, 8 and
                    // 12 in ANSI.
                    n.nid = key;
                    n.bidData = Id(e + geo_.idSize);
                    n.bidSub = Id(e + 2 * geo_.idSize);
                    n.parent = R32(e + 3 * geo_.idSize);
                    if (nodeIndex_.count(key)) Add("nbt-duplicate", where, "nid " + Hex(key) + " listed twice");
                    else {
                        nodeIndex_[key] = nodes_.size();
                        nodes_.push_back(n);
                    }
                }
            }
            (void)lastLeafKey;
            (void)haveLeafKey;
        }
        // Children were pushed in order and popped in reverse; leaves were
        // therefore visited out of key order: key order across pages is
        // already covered by the per-page range checks above.
    }

    // ------------------------------------------------------------- blocks
    void CheckBlocks() {
        std::vector<uint8_t> buf;
        const uint64_t bidLimit = bidNextB_;
        bool bidNextReported = false;
        for (uint64_t bid : blockOrder_) {
            BlockInfo& b = blocks_[bid];
            const std::string where = Fmt("block %s at %s", Hex(bid).c_str(), Hex(b.ib).c_str());
            // The two low bits of a bid are flags and are masked before the comparison, so 0x1006
            // counts as 0x1004. One stale counter would affect many blocks, hence a single report;
            // a counter of 0 turns the test off.
            if (!bidNextReported && bidLimit != 0 && (bid & ~uint64_t{3}) >= bidLimit) {
                Add("header-bid-next", where, Fmt("bid at or above the header's bidNextB %s", Hex(bidLimit).c_str()));
                bidNextReported = true;
            }
            // BlockPlain and Ref clear this bit before they look a bid up, so a block indexed with
            // the bit set is not found by them.
            if ((bid & 1) != 0) Add("block-bid-reserved", where, "bid has its reserved low bit set");
            const uint64_t alloc = geo_.BlockAlloc(b.cb);
            // Skipping here leaves readable false, so such a block is not loaded later and takes
            // no part in the allocation comparison.
            if (b.cb > geo_.maxBlockData) {
                Add("block-size", where, Fmt("cb %u exceeds the largest block data %u", b.cb, geo_.maxBlockData));
                continue;
            }
            // Compares the rounded allocation with the room left, in an order that cannot wrap.
            // The trailer lies at the end of the allocation, so it is not enough for the data
            // alone to fit.
            if (b.ib < geo_.firstAMap || b.ib > fileSize_ || alloc > fileSize_ - b.ib) {
                Add("block-outside", where, Fmt("block of %llu bytes does not fit in the file",
                                                static_cast<unsigned long long>(alloc)));
                continue;
            }
            if (b.ib % geo_.blockAlign != 0) Add("block-align", where, Fmt("offset not a multiple of %u", geo_.blockAlign));
            // Set before the trailer is looked at: a block with a bad CRC or signature still lies
            // in the file, keeps its space and is parsed by the later passes.
            b.readable = true;
            NoteAlloc(b.ib, alloc, kAllocBlock, bid);
            buf.resize(alloc);
            if (!ReadAt(b.ib, buf.data(), alloc)) continue;
            // With 100 bytes of Unicode data the allocation is 128 bytes and the trailer starts at
            // 112; bytes 100 to 111 are padding.
            const uint8_t* t = buf.data() + alloc - geo_.blockTrailer;
            const uint16_t tcb = R16(t), tsig = R16(t + 2);
            const uint32_t tcrc = geo_.ansi ? R32(t + 8) : R32(t + 4);
            const uint64_t tbid = geo_.ansi ? R32(t + 4) : R64(t + 8);
            bool ok = true;
            if (tcb != b.cb) {
                Add("block-trailer-cb", where, Fmt("trailer cb %u, index says %u", tcb, b.cb));
                ok = false;
            }
            if (tsig != Sig(b.ib, bid)) {
                Add("block-sig", where, Fmt("wSig expected 0x%04x found 0x%04x", Sig(b.ib, bid), tsig));
                ok = false;
            }
            if (tbid != bid) {
                Add("block-bid", where, Fmt("trailer bid %s", Hex(tbid).c_str()));
                ok = false;
            }
            // Taken over the stored bytes, before any inflating or decoding, and over cb bytes
            // only, so the padding does not count.
            const uint32_t crc = Crc(buf.data(), b.cb);
            if (tcrc != crc) {
                Add("block-crc", where, Fmt("dwCRC expected 0x%08x found 0x%08x", crc, tcrc));
                ok = false;
            }
            if (geo_.fourK) {
                const uint16_t inflated = R16(t + 18);
                if (inflated != b.cbInflated)
                    Add("block-trailer-cb", where, Fmt("trailer inflated size %u, index says %u", inflated, b.cbInflated));
            }
            b.trailerOk = ok;
        }
    }

    // Plain bytes of a block: decoded (data blocks) and inflated (4K).
    bool BlockPlain(uint64_t bid, std::vector<uint8_t>& out) {
        out.clear();
        auto it = blocks_.find(bid & ~uint64_t{1});
        if (it == blocks_.end() || !it->second.readable) return false;
        const BlockInfo& b = it->second;
        out.resize(b.cb);
        if (!ReadAt(b.ib, out.data(), b.cb)) return false;
        // A 4K block is compressed exactly when its two sizes differ. Inflating comes before
        // decoding, so the decoder works on the full plain length.
        if (geo_.fourK && b.cbInflated != b.cb) {
            bool over = false;
            std::vector<uint8_t> inflated = store::InflateBlock(out.data(), out.size(), 65536, &over);
            if (inflated.size() != b.cbInflated) {
                // Several passes load the same block, so the failure is reported once per bid and
                // later calls just return false.
                if (inflateReported_.insert(bid).second)
                    Add("block-inflate", "block " + Hex(bid),
                        Fmt("inflates to %zu bytes, index says %u", inflated.size(), b.cbInflated));
                return false;
            }
            out.swap(inflated);
        }
        // Bit 2 of a bid marks an internal block, which is stored unencoded even in an encoded
        // store. Only data blocks go through the decoder, with the low 32 bits of the bid as an
        // input.
        if ((bid & 2) == 0 && (crypt_ == 1 || crypt_ == 2))
            store::DecodeBlock(out.data(), out.size(), static_cast<uint32_t>(bid), true, crypt_);
        return true;
    }

    void Ref(uint64_t bid, const std::string& from) {
        // A bid of 0 stands for no block, so it is neither counted nor reported as missing.
        if (bid == 0) return;
        auto it = blocks_.find(bid & ~uint64_t{1});
        if (it == blocks_.end()) {
            Add("block-missing", from, "references bid " + Hex(bid) + " which the block index does not hold");
            return;
        }
        ++it->second.refs;
    }

    // Reference counting: every NBT entry references its data and subnode
    // blocks, every internal block references its children. Internal blocks
    // are parsed once each whatever the number of references to them.
    void CountReferences() {
        for (const NodeInfo& n : nodes_) {
            const std::string from = "nid " + Hex(n.nid);
            // bidData 0 is an empty node (Outlook writes its empty search
            // queues so); nothing to reference.
            Ref(n.bidData, from + " bidData");
            Ref(n.bidSub, from + " bidSub");
        }
        std::vector<uint8_t> d;
        for (uint64_t bid : blockOrder_) {
            // Only internal blocks carry references to other blocks; the data blocks end here.
            if ((bid & 2) == 0) continue;
            if (!BlockPlain(bid, d)) continue;
            const std::string from = "internal block " + Hex(bid);
            if (d.size() < 4) {
                Add("internal-block-size", from, Fmt("%zu bytes, too short for a header", d.size()));
                continue;
            }
            const uint8_t btype = d[0], level = d[1];
            const uint32_t cEnt = R16(d.data() + 2);
            if (btype == 1) {
                // An eight-byte header and one id per entry, so three Unicode entries need 8 + 24
                // = 32 bytes. A block with surplus bytes is reported and still read; a block that
                // is too short is skipped because its entries would run past the buffer.
                const size_t need = 8 + size_t{cEnt} * geo_.idSize;
                if (level != 1 && level != 2) Add("xblock-level", from, Fmt("cLevel %u, expected 1 or 2", level));
                if (need != d.size()) {
                    Add("xblock-size", from, Fmt("cEnt %u needs %zu bytes, block holds %zu", cEnt, need, d.size()));
                    if (need > d.size()) continue;
                }
                uint64_t sum = 0;
                // Turned off as soon as one child cannot be added up. The total is then not
                // judged, which avoids a second finding for the same damage.
                bool known = level == 1 || level == 2;
                for (uint32_t i = 0; i < cEnt; ++i) {
                    const uint64_t child = Id(d.data() + 8 + i * geo_.idSize);
                    Ref(child, from);
                    auto c = blocks_.find(child & ~uint64_t{1});
                    if (c == blocks_.end()) {
                        known = false;
                        continue;
                    }
                    const bool childInternal = (child & 2) != 0;
                    if (level == 1 && childInternal) {
                        Add("xblock-child", from, "an XBLOCK entry names internal block " + Hex(child));
                        known = false;
                    } else if (level == 2) {
                        // An XXBLOCK is summed from the totals its children state, without going
                        // down to the data. Two XBLOCKs stating 16000 and 5000 require 21000 here.
                        // The children's own totals are tested when the outer loop reaches them.
                        std::vector<uint8_t> x;
                        if (!childInternal || !BlockPlain(child, x) || x.size() < 8 || x[0] != 1 || x[1] != 1) {
                            Add("xblock-child", from, "an XXBLOCK entry names " + Hex(child) + ", which is no XBLOCK");
                            known = false;
                        } else {
                            sum += R32(x.data() + 4);
                        }
                    } else {
                        // Uses the inflated size because lcbTotal counts plain bytes, not the
                        // space taken by compressed ones.
                        sum += c->second.cbInflated;
                    }
                }
                // lcbTotal is the byte count of the whole tree below.
                if (known && sum != R32(d.data() + 4))
                    Add("xblock-total", from, Fmt("lcbTotal %u, the entries below hold %llu bytes", R32(d.data() + 4),
                                                  static_cast<unsigned long long>(sum)));
            } else if (btype == 2) {
                const size_t head = geo_.ansi ? 4 : 8;
                // A leaf entry (SLBLOCK) is nid, data bid and subnode bid; an inner entry
                // (SIBLOCK) is nid and child bid. Five Unicode leaf entries need 8 + 5 * 24 = 128
                // bytes.
                const size_t w = level == 0 ? 3 * geo_.idSize : 2 * geo_.idSize;
                const size_t need = head + cEnt * w;
                if (level > 1) {
                    Add("subblock-level", from, Fmt("cLevel %u, expected 0 (SLBLOCK) or 1 (SIBLOCK)", level));
                    continue;
                }
                if (need != d.size()) {
                    Add("subblock-size", from, Fmt("cEnt %u needs %zu bytes, block holds %zu", cEnt, need, d.size()));
                    if (need > d.size()) continue;
                }
                for (uint32_t i = 0; i < cEnt; ++i) {
                    const uint8_t* e = d.data() + head + i * w;
                    // Subnode NIDs are 32 bits; the Unicode entry's upper
                    // half is padding that real stores leave uninitialised.
                    if (i > 0 && (Id(e) & 0xFFFFFFFFu) <= (Id(e - w) & 0xFFFFFFFFu))
                        Add("subnode-key-order", from, Fmt("entry %u nid %s not above %s", i, Hex(Id(e) & 0xFFFFFFFFu).c_str(),
                                                           Hex(Id(e - w) & 0xFFFFFFFFu).c_str()));
                    Ref(Id(e + geo_.idSize), from);
                    // The third id exists only in leaf entries. In an inner block these bytes
                    // would belong to the next entry or lie past the end.
                    if (level == 0) Ref(Id(e + 2 * geo_.idSize), from);
                }
            } else {
                Add("internal-block-type", from, Fmt("btype 0x%02x is neither 0x01 (data tree) nor 0x02 (subnodes)", btype));
            }
        }
    }

    // cRef counts the references held on a block. Besides the references
    // from nodes and internal blocks, the block index itself holds one on
    // every block it lists (a block with no other owner is kept at cRef 1
    // until it is freed), so a block referenced n times carries cRef n + 1.
    // A store may cache a block beyond that (an open node, an in-flight
    // search update), so more is reported apart from less: fewer than n + 1
    // means a block would be freed while still in use.
    void CheckRefCounts() {
        for (uint64_t bid : blockOrder_) {
            const BlockInfo& b = blocks_[bid];
            const uint32_t want = b.refs + 1;
            // A block used by two nodes must show cRef 3. The equality test comes first, so an
            // unreferenced block with cRef 1 satisfies the rule and passes; block-orphan is
            // reported for an unreferenced block with any other count.
            if (b.cRef == want) continue;
            const std::string where = "block " + Hex(bid);
            if (b.refs == 0)
                Add("block-orphan", where, Fmt("no node or block references it (cRef %u)", b.cRef));
            else if (b.cRef < want)
                Add("block-cref-low", where, Fmt("cRef expected %u (%u references + the index's) found %u", want, b.refs, b.cRef));
            else
                Add("block-cref-high", where, Fmt("cRef expected %u (%u references + the index's) found %u", want, b.refs, b.cRef));
        }
    }

    // ------------------------------------------------------------- maps
    void CheckMapPage(uint64_t ib, uint8_t ptype, const char* what, std::vector<uint8_t>& page) {
        // On failure the page is left empty, which is how callers learn that there is no bitmap to
        // use. A map page must carry its own file offset as its bid and a signature of 0, hence
        // the ib passed twice below.
        page.assign(geo_.page, 0);
        if (!ReadAt(ib, page.data(), geo_.page)) {
            Add("map-page-outside", Fmt("%s at %s", what, Hex(ib).c_str()), "page lies past the end of the file");
            page.clear();
            return;
        }
        NoteAlloc(ib, geo_.page, kAllocPage);
        if (!CheckPageTrailer(page.data(), ib, ptype, ib, true, what)) page.clear();
    }

    void CheckAllocationMaps() {
        const uint64_t stride = geo_.Stride();
        const uint64_t end = std::min(fileSize_, ibFileEof_ == 0 ? fileSize_ : std::max(ibFileEof_, fileSize_));
        // Also protects the subtractions that follow, which are unsigned and would wrap for a
        // shorter file.
        if (fileSize_ <= geo_.firstAMap) {
            Add("amap-missing", "file", "the file ends before the first allocation map");
            return;
        }
        if ((fileSize_ - geo_.firstAMap) % stride != 0)
            Add("file-size-granule", "file",
                Fmt("data section of %llu bytes is not a whole number of map intervals (%llu bytes)",
                    static_cast<unsigned long long>(fileSize_ - geo_.firstAMap), static_cast<unsigned long long>(stride)));
        // Rounds up, so a partial last interval still needs its own map. Ten bytes beyond two full
        // intervals make three maps.
        const uint64_t nMaps = (end - geo_.firstAMap + stride - 1) / stride;
        const uint64_t lastMap = geo_.firstAMap + (nMaps - 1) * stride;
        if (ibAMapLast_ != lastMap)
            Add("header-amap-last", "root.ibAMapLast", Fmt("expected %s found %s", Hex(lastMap).c_str(), Hex(ibAMapLast_).c_str()));
        rep_.counts["amaps"] = nMaps;

        // Map pages first, so that they are part of what must be marked.
        std::vector<uint8_t> page;
        // Indexed by interval. A map that could not be read leaves its slot empty, and the
        // comparison below treats its units as unknown rather than as free.
        std::vector<std::vector<uint8_t>> amaps(nMaps);
        for (uint64_t k = 0; k < nMaps; ++k) {
            const uint64_t ib = geo_.firstAMap + k * stride;
            CheckMapPage(ib, kPtypeAMap, "AMap", page);
            // Copies just the bitmap. In ANSI it starts 4 bytes into the page, in the other
            // layouts at the start.
            if (!page.empty()) amaps[k].assign(page.begin() + geo_.amapBitsAt, page.begin() + geo_.amapBitsAt + geo_.amapBytes);
        }
        uint64_t pmapFree = 0;
        bool anyPMap = false;
        if (!geo_.fourK) {
            // One PMap serves eight AMap intervals, so nine maps need two PMaps. The sizes agree:
            // 496 * 8 pages of 512 bytes are 2031616 bytes, which is 8 * 253952.
            pmaps_.assign((nMaps + 7) / 8, {});
            for (uint64_t k = 0; k < nMaps; k += 8) {
                // The PMap page follows directly behind the AMap page of every eighth interval.
                const uint64_t ib = geo_.firstAMap + k * stride + 512;
                CheckMapPage(ib, kPtypePMap, "PMap", page);
                if (page.empty()) continue;
                anyPMap = true;
                pmaps_[k / 8].assign(page.begin() + geo_.amapBitsAt, page.begin() + geo_.amapBitsAt + geo_.amapBytes);
                for (uint32_t i = 0; i < geo_.amapBytes; ++i)
                    for (int bit = 0; bit < 8; ++bit)
                        if (((page[geo_.amapBitsAt + i] >> bit) & 1) == 0) pmapFree += 512;
            }
            // The header's rgbFM covers the first 128 AMaps and rgbFP the
            // first 128 * 64; past them an FMap page (one byte per AMap)
            // heads every 496th AMap interval from the 128th, and an FPMap
            // page (one bit per PMap) every 496 * 64th from the 8,192nd. Map
            // pages are allocated from their interval's data section like
            // the AMap and PMap ([MS-PST] 2.2.2.7.3), one after the other at
            // its start in the order AMap, PMap, FMap, FPMap, each only where
            // it belongs: the page after the AMap and PMap when the interval
            // has both (an FMap interval never holds an FPMap: 8,192 + 31,744n
            // is 256 past a multiple of 496, 128 + 496m is 128 past one), so
            // the first FPMap is at 0x7C004800 and data follows it.
            auto mapPageAt = [&](uint64_t k, bool fmapBefore) {
                // Skips the AMap page, then the PMap page if the interval has one, then an FMap
                // page if there is one. Interval 128 is divisible by 8, so its FMap lies 1024
                // bytes in, at 0x4400 + 0x1F00000 + 0x400 = 0x1F04800.
                return geo_.firstAMap + k * stride + 512 * (1 + (k % 8 == 0 ? 1 : 0) + (fmapBefore ? 1 : 0));
            };
            auto isFMapInterval = [](uint64_t k) { return k >= 128 && (k - 128) % 496 == 0; };
            for (uint64_t k = 128; k < nMaps; k += 496) CheckMapPage(mapPageAt(k, false), kPtypeFMap, "FMap", page);
            for (uint64_t k = 128 * 64; k < nMaps; k += 496 * 64)
                CheckMapPage(mapPageAt(k, isFMapInterval(k)), kPtypeFPMap, "FPMap", page);
            if (anyPMap && cbPMapFree_ != pmapFree)
                Add("header-pmap-free", "root.cbPMapFree",
                    Fmt("PMaps show %llu free bytes, header says %llu", static_cast<unsigned long long>(pmapFree),
                        static_cast<unsigned long long>(cbPMapFree_)));
        }
        // The density list precedes the first AMap (outside the mapped data);
        // it is optional, but when present its page must be sound.
        {
            std::vector<uint8_t> dl(geo_.page);
            // The type byte tells whether there is a list at all. Without it the page is taken as
            // absent and nothing is reported. The page ends where the first AMap begins, so it is
            // not noted as allocated.
            if (ReadAt(geo_.dlistAt, dl.data(), geo_.page) && dl[geo_.trailerAt] == kPtypeDL) {
                const uint8_t* t = dl.data() + geo_.trailerAt;
                const uint32_t crc = geo_.ansi ? R32(t + 8) : R32(t + 4);
                const uint32_t want = Crc(dl.data(), geo_.trailerAt);
                // Outlook leaves the density list's CRC at 0 (every real store
                // here does); any other wrong value is damage.
                if (crc != want && crc != 0)
                    Add("page-crc", "DList page at " + Hex(geo_.dlistAt), Fmt("dwCRC expected 0x%08x found 0x%08x", want, crc));
                CheckDList(dl, nMaps, amaps);
                rep_.counts["dlist"] = 1;
            }
        }

        // What is really used, one bit per allocation unit of the data section.
        const uint64_t units = (fileSize_ - geo_.firstAMap) / geo_.amapUnit;
        // Bits are set from the high end of each byte, the same order as in an AMap, so both
        // bitmaps can be compared unit by unit.
        std::vector<uint8_t> used((units + 7) / 8, 0);
        uint64_t overlaps = 0;
        for (const auto& a : allocs_) {
            if (a.ib < geo_.firstAMap) continue;
            const uint64_t u0 = (a.ib - geo_.firstAMap) / geo_.amapUnit;
            // The start is rounded down and the end up, so a unit that is only partly covered
            // counts as used. The cap at units keeps an allocation near the end of the file from
            // writing past the bitmap.
            const uint64_t u1 = std::min(units, (a.ib + a.size - geo_.firstAMap + geo_.amapUnit - 1) / geo_.amapUnit);
            for (uint64_t u = u0; u < u1; ++u) {
                uint8_t& byte = used[u >> 3];
                const uint8_t m = static_cast<uint8_t>(0x80 >> (u & 7));
                if (byte & m) {
                    // Leaving the loop limits an allocation to one finding, and only the first 20
                    // overlaps are reported, so two badly placed ranges do not flood the report.
                    if (overlaps++ < 20)
                        Add("alloc-overlap", a.kind == kAllocBlock ? "block " + Hex(a.id) : "page at " + Hex(a.ib), Fmt("shares allocation unit at %s with another page or block",
                                                         Hex(geo_.firstAMap + u * geo_.amapUnit).c_str()));
                    break;
                }
                byte |= m;
            }
        }
        // Compare, reporting runs rather than single units.
        uint64_t markedFree = 0, reserved = 0;
        // Returns the AMap bit of a unit, or -1 if its map could not be read. A Unicode map covers
        // 3968 units, so unit 4000 belongs to map 1 as local unit 32, the top bit of byte 4.
        auto marked = [&](uint64_t u) -> int {
            const uint64_t k = u * geo_.amapUnit / stride;
            if (k >= amaps.size() || amaps[k].empty()) return -1;
            const uint64_t local = (u * geo_.amapUnit - k * stride) / geo_.amapUnit;
            return (amaps[k][local >> 3] >> (7 - (local & 7))) & 1;
        };
        int runKind = 0;
        uint64_t runStart = 0;
        // Closes the current run, which covers the units from runStart up to but not including u,
        // and resets the kind. With no open run it does nothing, so it can be called at every
        // change.
        auto flush = [&](uint64_t u) {
            if (runKind == 0) return;
            const uint64_t a = geo_.firstAMap + runStart * geo_.amapUnit, b = geo_.firstAMap + u * geo_.amapUnit;
            if (runKind == 1)
                Add("amap-unmarked", Fmt("%s-%s", Hex(a).c_str(), Hex(b).c_str()),
                    Fmt("%llu bytes in use but free in the AMap", static_cast<unsigned long long>(b - a)));
            else
                ReportMarkedUnused(a, b);
            runKind = 0;
        };
        for (uint64_t u = 0; u < units; ++u) {
            const int m = marked(u);
            const bool isUsed = (used[u >> 3] >> (7 - (u & 7))) & 1;
            if (m == 0) markedFree += geo_.amapUnit;
            int kind = 0;
            if (m >= 0) {
                // Kind 1 is space in use that the map would hand out again; kind 2 is space marked
                // but not used. A unit with an unknown bit keeps kind 0 and also ends a run.
                if (isUsed && m == 0) kind = 1;
                if (!isUsed && m == 1) kind = 2;
            }
            // Tested before the run logic, so a reserved page splits a run of unused space and
            // does not appear in either part.
            if (kind == 2 && PMapReserved(u, marked)) {
                kind = 0;
                reserved += geo_.amapUnit;
            }
            if (kind != runKind) {
                flush(u);
                runKind = kind;
                runStart = u;
            }
        }
        // A run reaching the last unit sees no further change of kind, so it has to be closed
        // here.
        flush(units);
        if (markedFree != cbAMapFree_)
            Add("header-amap-free", "root.cbAMapFree",
                Fmt("AMaps show %llu free bytes, header says %llu", static_cast<unsigned long long>(markedFree),
                    static_cast<unsigned long long>(cbAMapFree_)));
        rep_.counts["amapFreeBytes"] = markedFree;
        rep_.counts["pmapReservedBytes"] = reserved;
    }

    // Space marked allocated that nothing in the trees uses. When it holds
    // only intact index pages or blocks that the trees no longer reach, it
    // is space a store leaked (kept marked after replacing them): reported
    // as "amap-leaked"; anything else as "amap-marked-unused".
    void ReportMarkedUnused(uint64_t a, uint64_t b) {
        const std::string where = Fmt("%s-%s", Hex(a).c_str(), Hex(b).c_str());
        const uint64_t len = b - a;
        uint64_t pages = 0, blocks = 0, unknown = 0;
        std::vector<uint8_t> buf;
        // Ranges over 64 MB are not loaded. They, and ranges that fail to read, are reported as
        // entirely unrecognised.
        if (len <= (64u << 20)) {
            buf.resize(len);
            if (!ReadAt(a, buf.data(), len)) buf.clear();
        }
        if (buf.empty()) {
            unknown = len;
        } else {
            uint64_t x = 0;
            // Tries at each position an index page, then a block, and otherwise writes off one
            // allocation unit and moves on. One unrecognised unit is enough to make the whole
            // range amap-marked-unused.
            while (x < len) {
                const uint64_t ib = a + x;
                if (ib % geo_.page == 0 && x + geo_.page <= len) {
                    const uint8_t* p = buf.data() + x;
                    const uint8_t* t = p + geo_.trailerAt;
                    const uint32_t crc = geo_.ansi ? R32(t + 8) : R32(t + 4);
                    if ((t[0] == kPtypeBBT || t[0] == kPtypeNBT) && t[1] == t[0] && crc == Crc(p, geo_.trailerAt)) {
                        ++pages;
                        x += geo_.page;
                        continue;
                    }
                }
                bool found = false;
                const uint64_t maxAlloc = geo_.BlockAlloc(geo_.maxBlockData);
                // The size of a lost block is unknown, so every possible allocation is tried from
                // the smallest up. A candidate counts when the trailer at its end states a cb that
                // rounds to that size, and its signature and CRC match.
                for (uint64_t sz = geo_.blockAlign; sz <= maxAlloc && x + sz <= len && !found; sz += geo_.blockAlign) {
                    const uint8_t* t = buf.data() + x + sz - geo_.blockTrailer;
                    const uint16_t cb = R16(t);
                    // This cheap comparison comes first and rejects most candidates before the
                    // signature and the CRC are computed.
                    if (geo_.BlockAlloc(cb) != sz) continue;
                    const uint64_t tbid = geo_.ansi ? R32(t + 4) : R64(t + 8);
                    if (R16(t + 2) != Sig(ib, tbid)) continue;
                    const uint32_t crc = geo_.ansi ? R32(t + 8) : R32(t + 4);
                    if (crc != Crc(buf.data() + x, cb)) continue;
                    ++blocks;
                    x += sz;
                    found = true;
                }
                if (found) continue;
                unknown += geo_.amapUnit;
                x += geo_.amapUnit;
            }
        }
        if (unknown == 0)
            Add("amap-leaked", where,
                Fmt("%llu bytes marked allocated hold %llu index page(s) and %llu block(s) no tree reaches",
                    static_cast<unsigned long long>(len), static_cast<unsigned long long>(pages),
                    static_cast<unsigned long long>(blocks)));
        else
            Add("amap-marked-unused", where,
                Fmt("%llu bytes marked allocated but nothing uses them (%llu of them unrecognised)",
                    static_cast<unsigned long long>(len), static_cast<unsigned long long>(unknown)));
    }

    // Pages are taken from the AMap eight at a time and handed out through
    // the PMap: a page marked in the AMap but free (0) in its PMap is such a
    // reserved page, allocated as far as the AMap goes and legitimately
    // unused. Stores that keep a density list mark every PMap bit, so
    // nothing is excused there.
    // PMap semantics: 1 is a page not available to the page allocator
    // (in use, or never reserved), 0 a reserved page waiting to be used.
    template <typename Marked>
    bool PMapReserved(uint64_t unit, Marked& marked) {
        const uint64_t off = unit * geo_.amapUnit;  // from the first AMap
        const uint64_t span = geo_.Stride() * 8;
        // Eight AMap intervals share one PMap, and the offset within them gives the page. Unit 100
        // is at byte 6400, which is page 12, held in byte 1 at mask 0x08. All eight 64-byte units
        // of a page share this bit.
        const uint64_t k = off / span;
        // The 4K layout leaves pmaps_ empty, so nothing is excused there, and neither is anything
        // under a PMap that could not be read.
        if (k >= pmaps_.size() || pmaps_[k].empty()) return false;
        const uint64_t pageIdx = (off - k * span) / 512;
        (void)marked;
        return ((pmaps_[k][pageIdx >> 3] >> (7 - (pageIdx & 7))) & 1) == 0;
    }

    // The density list: one entry per AMap with free space, each naming an
    // existing AMap with its count of free slots.
    void CheckDList(const std::vector<uint8_t>& dl, uint64_t nMaps, const std::vector<std::vector<uint8_t>>& amaps) {
        const uint32_t cEnt = dl[1];
        // Entries of four bytes start at offset 8 and end at the trailer, which allows (496 - 8) /
        // 4 = 122 of them in Unicode. A larger count is refused outright, since reading on would
        // take trailer bytes for entries.
        const uint32_t maxEnt = (geo_.trailerAt - 8) / 4;
        const std::string where = "DList page at " + Hex(geo_.dlistAt);
        if (cEnt > maxEnt) {
            Add("dlist-count", where, Fmt("cEntDList %u exceeds %u", cEnt, maxEnt));
            return;
        }
        std::set<uint32_t> seen;
        for (uint32_t i = 0; i < cEnt; ++i) {
            const uint32_t e = R32(dl.data() + 8 + 4 * i);
            // The low 20 bits are the number of the AMap and the upper 12 its free slots, so
            // 0x00300005 names map 5 with 3 slots. The map number is what gets checked, for range
            // and for repeats.
            const uint32_t pageNum = e & 0xFFFFF, freeSlots = e >> 20;
            if (pageNum >= nMaps) {
                Add("dlist-entry", where, Fmt("entry %u names AMap %u, the file has %llu", i, pageNum,
                                              static_cast<unsigned long long>(nMaps)));
                continue;
            }
            if (!seen.insert(pageNum).second) Add("dlist-entry", where, Fmt("AMap %u listed twice", pageNum));
            (void)freeSlots;
            (void)amaps;
        }
    }

    // ------------------------------------------------------------- trees of blocks
    // Walks a node's data tree; appends the plain leaf blocks. Checks the
    // XBLOCK/XXBLOCK structure on the way (each internal block once).
    bool LoadData(uint64_t bid, std::vector<std::vector<uint8_t>>& leaves, const std::string& owner, size_t& total,
                  int depth = 0, int wantLevel = -1, uint64_t* sum = nullptr) {
        // A bid of 0 is an empty node and succeeds with no leaves. After a false result `leaves`
        // may hold part of the data, so callers must not use it.
        if (bid == 0) return true;
        auto it = blocks_.find(bid & ~uint64_t{1});
        if (it == blocks_.end()) return false;  // already reported as missing
        if ((bid & 2) == 0) {
            // A wantLevel of 1 means that the parent is an XXBLOCK and an XBLOCK belongs here; -1
            // accepts any root, and 0 is what the children of an XBLOCK get.
            if (wantLevel > 0) return false;  // reported with the XXBLOCK's references
            std::vector<uint8_t> d;
            if (!BlockPlain(bid, d)) return false;
            if (sum) *sum += d.size();
            total += d.size();
            // total runs through the whole recursion, so the limit applies to the node and not to
            // one block. CheckNodeContents compares total with the same limit to tell an oversized
            // node from a damaged one.
            if (total > kMaxNodeBytes) return false;
            leaves.push_back(std::move(d));
            return true;
        }
        std::vector<uint8_t> d;
        if (!BlockPlain(bid, d) || d.size() < 8) return false;
        const std::string where = "block " + Hex(bid);
        if (d[0] != 1) {
            Add("data-tree-type", where, owner + Fmt(": data tree root has btype 0x%02x, expected 0x01", d[0]));
            return false;
        }
        const uint8_t level = d[1];
        if (wantLevel >= 0 && level != wantLevel) {
            Add("xblock-level", where, owner + Fmt(": cLevel %u, expected %d", level, wantLevel));
            return false;
        }
        // A data tree has at most two internal levels, and this bounds the recursion even if the
        // levels in the file are nonsense.
        if (level < 1 || level > 2 || depth > 2) return false;
        const uint32_t cEnt = R16(d.data() + 2);
        const uint32_t lcb = R32(d.data() + 4);
        if (8 + size_t{cEnt} * geo_.idSize > d.size()) return false;
        uint64_t got = 0;
        bool ok = true;
        for (uint32_t i = 0; i < cEnt && ok; ++i)
            ok = LoadData(Id(d.data() + 8 + i * geo_.idSize), leaves, owner, total, depth + 1, level - 1, &got);
        (void)lcb;  // totals are checked once per block with the references
        if (sum) *sum += got;
        return ok;
    }

    // Reads a subnode tree into `out`, checking its SLBLOCK/SIBLOCK shape.
    void LoadSubnodes(uint64_t bid, SubMap& out, const std::string& owner, int depth = 0, bool hasLo = false,
                      uint64_t lo = 0, bool hasHi = false, uint64_t hi = 0) {
        if (bid == 0 || depth > 2) return;
        if ((bid & 2) == 0) {
            Add("subnode-tree-type", "block " + Hex(bid), owner + ": subnode tree root is not an internal block");
            return;
        }
        std::vector<uint8_t> d;
        // CountReferences has already read every internal block and reported such shapes, so a
        // second finding per owning node is avoided.
        if (!BlockPlain(bid, d) || d.size() < 4 || d[0] != 2 || d[1] > 1) return;  // reported elsewhere
        const std::string where = "block " + Hex(bid);
        const uint8_t level = d[1];
        if (depth == 1 && level != 0) {
            Add("subnode-level", where, owner + ": an SIBLOCK's child must be an SLBLOCK");
            return;
        }
        const size_t head = geo_.ansi ? 4 : 8;
        const size_t w = level == 0 ? 3 * geo_.idSize : 2 * geo_.idSize;
        const uint32_t cEnt = R16(d.data() + 2);
        if (head + cEnt * w > d.size()) return;
        for (uint32_t i = 0; i < cEnt; ++i) {
            const uint8_t* e = d.data() + head + i * w;
            // Subnode NIDs are 32 bits; the Unicode entry's upper half is
            // padding that real stores leave uninitialised.
            const uint64_t nid = Id(e) & 0xFFFFFFFFu;
            // Same contract as in the index pages: an SIBLOCK entry repeats the first nid of its
            // child, and the next entry's nid is a bound that the child may not reach.
            if (i == 0 && hasLo && nid != lo)
                Add("subnode-key-range", where, owner + ": first nid " + Hex(nid) + " differs from the SIENTRY's " + Hex(lo));
            if (hasHi && nid >= hi)
                Add("subnode-key-range", where, owner + ": nid " + Hex(nid) + " not below the next SIENTRY's " + Hex(hi));
            if (level == 1) {
                // The last child has no following entry and takes over the bound passed to this
                // block, if there was one.
                const bool more = i + 1 < cEnt;
                LoadSubnodes(Id(e + geo_.idSize), out, owner, depth + 1, true, nid, more || hasHi,
                             more ? (Id(e + w) & 0xFFFFFFFFu) : hi);
            } else {
                // Caps the memory a hostile or damaged tree can claim; the entries collected so
                // far stay in the map.
                if (out.size() > 1000000) return;
                out[nid] = {Id(e + geo_.idSize), Id(e + 2 * geo_.idSize)};
            }
        }
    }

    // ------------------------------------------------------------- heaps
    bool LoadHeap(const std::vector<std::vector<uint8_t>>& leaves, Heap& h, const std::string& where) {
        h = Heap{};
        // A node without data has no heap, which is allowed, so this returns false without a
        // finding.
        if (leaves.empty()) return false;
        const auto& b0 = leaves[0];
        if (b0.size() < 12 || b0[2] != 0xEC) {
            Add("hn-signature", where, Fmt("heap signature expected 0xEC found 0x%02x", b0.size() > 2 ? b0[2] : 0));
            return false;
        }
        h.clientSig = b0[3];
        static const uint8_t kClients[] = {0x6C, 0x7C, 0x8C, 0x9C, 0xA5, 0xAC, 0xB5, 0xBC, 0xCC};
        if (std::find(std::begin(kClients), std::end(kClients), h.clientSig) == std::end(kClients))
            Add("hn-client-sig", where, Fmt("bClientSig 0x%02x is not a known heap client", h.clientSig));
        h.userRoot = R32(b0.data() + 4);
        // The heap takes its own copy of the bytes, so it stays valid after the caller's leaves
        // are gone; the stored copy for nid 0x61 depends on this.
        h.blocks = leaves;
        h.allocs.resize(leaves.size());
        bool ok = true;
        for (size_t i = 0; i < leaves.size(); ++i) {
            const auto& b = leaves[i];
            const std::string bw = where + Fmt(" heap block %zu", i);
            // Header sizes follow the block number: 12 bytes for block 0, 66 for blocks 8, 136,
            // 264 and so on in steps of 128, and 2 for the rest, which hold just the page map
            // offset.
            const size_t headSize = i == 0 ? 12 : ((i >= 8 && (i - 8) % 128 == 0) ? 66 : 2);
            if (b.size() < headSize + 4) {
                Add("hn-block-size", bw, Fmt("%zu bytes, too short for its header and page map", b.size()));
                ok = false;
                continue;
            }
            const uint16_t ibHnpm = R16(b.data());
            if (ibHnpm < headSize || size_t{ibHnpm} + 4 > b.size()) {
                Add("hn-pagemap", bw, Fmt("ibHnpm %u outside the block of %zu bytes", ibHnpm, b.size()));
                ok = false;
                continue;
            }
            const uint16_t cAlloc = R16(b.data() + ibHnpm), cFree = R16(b.data() + ibHnpm + 2);
            // The map is two counts followed by cAlloc + 1 offsets, the last one being the end of
            // the final allocation. Three allocations take 4 + 2 * 4 = 12 bytes.
            if (size_t{ibHnpm} + 4 + 2 * (size_t{cAlloc} + 1) > b.size()) {
                Add("hn-pagemap", bw, Fmt("cAlloc %u runs the page map past the block end", cAlloc));
                ok = false;
                continue;
            }
            std::vector<uint16_t> a(cAlloc + 1);
            for (size_t k = 0; k <= cAlloc; ++k) a[k] = R16(b.data() + ibHnpm + 4 + 2 * k);
            bool mapOk = true;
            if (a[0] != headSize) {
                Add("hn-pagemap", bw, Fmt("first allocation at %u, expected %zu (after the header)", a[0], headSize));
                mapOk = false;
            }
            uint32_t empties = 0;
            for (size_t k = 1; k <= cAlloc; ++k) {
                // Equal neighbours are empty allocations and are accepted; a falling offset would
                // give a negative length in Get.
                if (a[k] < a[k - 1]) {
                    Add("hn-pagemap", bw, Fmt("rgibAlloc[%zu]=%u below rgibAlloc[%zu]=%u", k, a[k], k - 1, a[k - 1]));
                    mapOk = false;
                    break;
                }
                if (a[k] == a[k - 1]) ++empties;
            }
            if (a[cAlloc] > ibHnpm) {
                Add("hn-pagemap", bw, Fmt("allocations end at %u, past the page map at %u", a[cAlloc], ibHnpm));
                mapOk = false;
            }
            if (cFree > cAlloc) Add("hn-pagemap", bw, Fmt("cFree %u exceeds cAlloc %u", cFree, cAlloc));
            (void)empties;
            // A rejected map leaves the slot empty, so Get refuses that block, and h.ok then tells
            // the caller not to examine the heap. A cFree that is too large is reported but does
            // not reject the map.
            if (mapOk) h.allocs[i] = std::move(a);
            else ok = false;
        }
        h.ok = ok;
        return true;
    }

    struct BthRec {
        // Raw bytes as stored, low byte first. Their lengths are the cbKey and cbEnt of the BTH
        // header, which callers fix through wantKey and wantEnt before decoding at set offsets.
        std::vector<uint8_t> key, data;
    };

    // Reads a BTH, checking its header, record sizes and key order.
    bool ReadBth(const Heap& h, uint32_t hid, std::vector<BthRec>& out, const std::string& where, uint8_t wantKey = 0,
                 uint8_t wantEnt = 0) {
        out.clear();
        const uint8_t* p;
        size_t n;
        if (!h.Get(hid, p, n)) {
            Add("bth-header", where, "BTH header HID " + Hex(hid) + " does not resolve");
            return false;
        }
        if (n != 8 || p[0] != 0xB5) {
            Add("bth-header", where, Fmt("BTH header of %zu bytes, bType 0x%02x (expected 8 bytes, 0xB5)", n, n ? p[0] : 0));
            return false;
        }
        const uint8_t cbKey = p[1], cbEnt = p[2], levels = p[3];
        const uint32_t root = R32(p + 4);
        if (cbKey != 2 && cbKey != 4 && cbKey != 8 && cbKey != 16) {
            Add("bth-header", where, Fmt("cbKey %u not 2, 4, 8 or 16", cbKey));
            return false;
        }
        if (cbEnt == 0 || cbEnt > 32) {
            Add("bth-header", where, Fmt("cbEnt %u not in 1..32", cbEnt));
            return false;
        }
        // A wanted size of 0 accepts any size. A mismatch has to fail here, because CheckPc and
        // CheckTc read the records at fixed offsets without checking their lengths again.
        if ((wantKey && cbKey != wantKey) || (wantEnt && cbEnt != wantEnt)) {
            Add("bth-header", where, Fmt("cbKey/cbEnt %u/%u, expected %u/%u", cbKey, cbEnt, wantKey, wantEnt));
            return false;
        }
        if (levels > 8) {
            Add("bth-header", where, Fmt("bIdxLevels %u", levels));
            return false;
        }
        // An empty BTH has no root allocation, so this is a success with no records.
        if (root == 0) return true;
        // Keys are little-endian numbers, so the comparison starts at the last byte. 0x00FF is
        // stored as FF 00 and 0x0100 as 00 01; a plain memcmp would put them in the wrong order.
        auto keyLess = [&](const uint8_t* a, const uint8_t* b) {
            for (int i = cbKey - 1; i >= 0; --i)
                if (a[i] != b[i]) return a[i] < b[i];
            return false;
        };
        // Recursion over the BTH levels, starting at bIdxLevels and reaching the records at 0. lo
        // and hi point at keys inside the heap, which stay in place as the heap is const here. The
        // level falls on each call, so the earlier limit of 8 also bounds the recursion.
        std::function<bool(uint32_t, int, const uint8_t*, const uint8_t*)> walk = [&](uint32_t at, int level,
                                                                                      const uint8_t* lo,
                                                                                      const uint8_t* hi) -> bool {
            const uint8_t* q;
            size_t m;
            if (!h.Get(at, q, m)) {
                Add("bth-hid", where, "BTH node HID " + Hex(at) + " does not resolve");
                return false;
            }
            // An index record is the key plus a 4-byte HID, a leaf record the key plus its data.
            // For a property context that is 2 + 4 = 6 bytes above and 2 + 6 = 8 bytes at the
            // leaves.
            const size_t rec = cbKey + (level > 0 ? 4 : cbEnt);
            if (m % rec != 0 || m == 0) {
                Add("bth-size", where, Fmt("level %d node of %zu bytes is not a whole number of %zu-byte records", level, m, rec));
                return false;
            }
            const size_t cnt = m / rec;
            for (size_t i = 0; i < cnt; ++i) {
                const uint8_t* k = q + i * rec;
                if (i > 0 && !keyLess(k - rec, k)) Add("bth-key-order", where, Fmt("level %d record %zu key not above the previous", level, i));
                if (i == 0 && lo && std::memcmp(k, lo, cbKey) != 0) Add("bth-key-range", where, "first key differs from the parent record's key");
                if (hi && !keyLess(k, hi)) Add("bth-key-range", where, "key not below the next parent key");
                if (level > 0) {
                    if (!walk(R32(k + cbKey), level - 1, k, i + 1 < cnt ? k + rec : hi)) return false;
                } else {
                    // Bounds memory, as many index records may point at the same leaf. Reaching
                    // the cap fails the whole read and leaves a partial list in out.
                    if (out.size() > 4000000) return false;
                    out.push_back({std::vector<uint8_t>(k, k + cbKey), std::vector<uint8_t>(k + cbKey, k + rec)});
                }
            }
            return true;
        };
        return walk(root, levels, nullptr, nullptr);
    }

    // Returns false for types of variable length and leaves size untouched, so size means
    // something only after a true result. Sizes up to 4 fit into the value field; 8 and 16 do not
    // and are stored elsewhere.
    bool IsFixed(uint16_t type, size_t& size) const {
        switch (type) {
            case 0x0002: size = 2; return true;
            case 0x0003: case 0x0004: case 0x000A: size = 4; return true;
            case 0x000B: size = 1; return true;
            case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040: size = 8; return true;
            case 0x0048: size = 16; return true;
            default: return false;
        }
    }

    // Whether an HNID resolves in this heap or this node's subnodes.
    bool HnidResolves(const Heap& h, const SubMap& subs, uint32_t hnid) {
        if (hnid == 0) return true;  // empty value
        // The five type bits tell the two cases apart: zero is an HID in this heap, anything else
        // the NID of a subnode of the same node.
        if ((hnid & 0x1F) == 0) {
            const uint8_t* p;
            size_t n;
            return h.Get(hnid, p, n);
        }
        return subs.count(hnid) != 0;
    }

    // Bytes of a variable-size value: in the heap or in a subnode.
    bool ValueBytes(const Heap& h, const SubMap& subs, uint32_t hnid, std::vector<uint8_t>& out, const std::string& owner) {
        out.clear();
        if (hnid == 0) return true;
        if ((hnid & 0x1F) == 0) {
            const uint8_t* p;
            size_t n;
            if (!h.Get(hnid, p, n)) return false;
            out.assign(p, p + n);
            return true;
        }
        auto it = subs.find(hnid);
        if (it == subs.end()) return false;
        std::vector<std::vector<uint8_t>> leaves;
        size_t total = 0;
        // Subject to the same 32 MB limit as any node data, so a very large value is treated like
        // one that cannot be read.
        if (!LoadData(it->second.first, leaves, owner, total)) return false;
        for (auto& l : leaves) out.insert(out.end(), l.begin(), l.end());
        return true;
    }

    // A property context; returns tag -> value (inline values and HNIDs).
    struct PcProp {
        uint16_t type;
        uint32_t value;
    };
    bool CheckPc(const Heap& h, const SubMap& subs, const std::string& where, std::map<uint16_t, PcProp>* props) {
        std::vector<BthRec> recs;
        // The sizes are fixed for a property context: a 2-byte property id as key, then a 2-byte
        // type and a 4-byte value.
        if (!ReadBth(h, h.userRoot, recs, where, 2, 6)) return false;
        ++pcs_;
        for (const auto& r : recs) {
            const uint16_t id = R16(r.key.data()), type = R16(r.data.data());
            const uint32_t v = R32(r.data.data() + 2);
            // Stored before the value is checked, so the map may hold HNIDs that do not resolve;
            // ValueBytes tests them again. If an id is repeated, the last record wins.
            if (props) (*props)[id] = {type, v};
            size_t size = 0;
            // These values sit in the four bytes themselves. Treating them as an HNID would report
            // ordinary numbers as broken references.
            if (IsFixed(type, size) && size <= 4) continue;
            const std::string pw = where + Fmt(" prop 0x%04x%04x", id, type);
            if (!HnidResolves(h, subs, v)) {
                Add("pc-hnid", pw, "value HNID " + Hex(v) + ((v & 0x1F) ? " names no subnode" : " does not resolve in the heap"));
                continue;
            }
            // Reached only by fixed types of 8 or 16 bytes. Their heap allocation must have
            // exactly that size.
            if (IsFixed(type, size) && (v & 0x1F) == 0 && v != 0) {
                const uint8_t* p;
                size_t n;
                if (h.Get(v, p, n) && n != size) Add("pc-value-size", pw, Fmt("%zu bytes, the type holds %zu", n, size));
            }
        }
        return true;
    }

    TcFacts CheckTc(const Heap& h, const SubMap& subs, const std::string& where) {
        TcFacts f;
        const uint8_t* p;
        size_t n;
        if (!h.Get(h.userRoot, p, n) || n < 22 || p[0] != 0x7C) {
            Add("tc-info", where, "TCINFO missing or not of type 0x7C");
            return f;
        }
        ++tcs_;
        const uint32_t cCols = p[1];
        // A fixed part of 22 bytes and 8 per column, so 10 columns take 102. Surplus bytes are
        // reported and ignored; with too few the columns cannot be read and the table is given up.
        if (n != 22 + 8 * size_t{cCols}) {
            Add("tc-info", where, Fmt("TCINFO of %zu bytes for %u columns (expected %u)", n, cCols, 22 + 8 * cCols));
            if (n < 22 + 8 * size_t{cCols}) return f;
        }
        // Running end offsets inside a row: cells of 4 bytes or more, then 2-byte cells, then
        // 1-byte cells, then the bitmap with one bit per column. Ten columns need two bitmap
        // bytes, and the end of the bitmap is the row size.
        const uint16_t ib4 = R16(p + 2), ib2 = R16(p + 4), ib1 = R16(p + 6), ibBm = R16(p + 8);
        const uint32_t hidRowIndex = R32(p + 10), hnidRows = R32(p + 14);
        if (!(ib4 <= ib2 && ib2 <= ib1 && ib1 <= ibBm) || ibBm != ib1 + (cCols + 7) / 8)
            Add("tc-info", where, Fmt("rgib %u/%u/%u/%u not ordered or the cell-existence bitmap is not %u bytes",
                                      ib4, ib2, ib1, ibBm, (cCols + 7) / 8));
        const uint32_t rowSize = ibBm;
        struct Col {
            uint32_t tag;
            uint16_t ib;
            uint8_t cb, bit;
        };
        std::vector<Col> cols;
        for (uint32_t i = 0; i < cCols; ++i) {
            const uint8_t* c = p + 22 + 8 * i;
            Col col{R32(c), R16(c + 4), c[6], c[7]};
            const std::string cw = where + Fmt(" column 0x%08x", col.tag);
            if (i > 0 && col.tag <= cols.back().tag)
                Add("tc-column-order", cw, Fmt("not above the previous column 0x%08x", cols.back().tag));
            uint32_t lo, hi;
            // The cell width selects the part of the row where the cell must lie. A 2-byte cell
            // has to fit between ib4 and ib2.
            if (col.cb >= 4) {
                lo = 0;
                hi = ib4;
            } else if (col.cb == 2) {
                lo = ib4;
                hi = ib2;
            } else {
                lo = ib2;
                hi = ib1;
            }
            if (col.cb == 0 || col.ib < lo || col.ib + col.cb > hi)
                Add("tc-column", cw, Fmt("ibData %u cbData %u outside its %u..%u group", col.ib, col.cb, lo, hi));
            if (col.bit >= cCols) Add("tc-column", cw, Fmt("iBit %u not below cCols %u", col.bit, cCols));
            cols.push_back(col);
        }
        // The row matrix.
        std::vector<std::vector<uint8_t>> rowBlocks;
        // A value of 0 is a table without rows. Otherwise it is an allocation in the heap for a
        // small matrix, or a subnode for a large one.
        if (hnidRows != 0) {
            if ((hnidRows & 0x1F) == 0) {
                const uint8_t* q;
                size_t m;
                if (!h.Get(hnidRows, q, m)) {
                    Add("tc-rows", where, "row matrix HID " + Hex(hnidRows) + " does not resolve");
                    return f;
                }
                rowBlocks.emplace_back(q, q + m);
            } else {
                auto it = subs.find(hnidRows);
                if (it == subs.end()) {
                    Add("tc-rows", where, "row matrix subnode " + Hex(hnidRows) + " is missing");
                    return f;
                }
                size_t total = 0;
                // Gives up without a finding and leaves f.ok false, so the row count of a matrix
                // that could not be fully loaded is not compared with anything.
                if (!LoadData(it->second.first, rowBlocks, where, total)) return f;
            }
        }
        uint64_t rows = 0;
        if (rowSize > 0)
            for (size_t i = 0; i < rowBlocks.size(); ++i) {
                // Rows do not cross blocks, so the tail of a full block is unused: 8176 bytes with
                // rows of 100 hold 81 rows and leave 76 bytes. Only the last block has to end
                // exactly on a row.
                const size_t sz = rowBlocks[i].size();
                if (i + 1 == rowBlocks.size() && sz % rowSize != 0)
                    Add("tc-rows", where, Fmt("row matrix ends with a partial row (%zu bytes, rows of %u)", sz, rowSize));
                rows += sz / rowSize;
            }
        std::vector<BthRec> idx;
        if (hidRowIndex == 0) {
            if (rows != 0) Add("tc-row-count", where, Fmt("no row index but %llu rows", static_cast<unsigned long long>(rows)));
        } else if (ReadBth(h, hidRowIndex, idx, where + " row index", 4, geo_.ansi ? 2 : 4)) {
            if (idx.size() != rows)
                Add("tc-row-count", where, Fmt("row index holds %zu rows, the row matrix %llu", idx.size(),
                                               static_cast<unsigned long long>(rows)));
            for (const auto& r : idx) {
                const uint32_t rowId = R32(r.key.data());
                const uint32_t index = geo_.ansi ? R16(r.data.data()) : R32(r.data.data());
                if (index >= rows) {
                    Add("tc-row-index", where, Fmt("row id 0x%x points at row %u of %llu", rowId, index,
                                                   static_cast<unsigned long long>(rows)));
                    continue;
                }
                const uint8_t* row = RowAt(rowBlocks, rowSize, index);
                // A row begins with its own row id, so the index can be checked against the row it
                // points at.
                if (row && R32(row) != rowId)
                    Add("tc-row-id", where, Fmt("row %u holds id 0x%x, the index says 0x%x", index, R32(row), rowId));
            }
        }
        // Cells: variable-size values must resolve.
        for (uint64_t r = 0; r < rows && rowSize > 0; ++r) {
            const uint8_t* row = RowAt(rowBlocks, rowSize, r);
            if (!row) break;
            for (const auto& c : cols) {
                // A column already reported as misplaced is passed over here, since its offset or
                // bit could lead outside the row.
                if (c.ib + c.cb > rowSize || ib1 + c.bit / 8 >= rowSize) continue;
                // The bitmap counts from the high bit of each byte. Column bit 10 is in the second
                // byte at mask 0x20. A cell without its bit may hold leftovers and is not
                // examined.
                const bool exists = (row[ib1 + c.bit / 8] >> (7 - c.bit % 8)) & 1;
                const uint16_t type = static_cast<uint16_t>(c.tag);
                size_t fs;
                // Only a 4-byte cell of a type that does not fit in it holds an HNID. Wider cells
                // hold an 8-byte value directly, and narrower ones are plain values.
                if (!exists || c.cb != 4 || (IsFixed(type, fs) && fs <= 4)) continue;
                const uint32_t v = R32(row + c.ib);
                if (!HnidResolves(h, subs, v))
                    Add("tc-cell-hnid", where + Fmt(" row %llu column 0x%08x", static_cast<unsigned long long>(r), c.tag),
                        "HNID " + Hex(v) + " does not resolve");
            }
        }
        f.ok = true;
        f.rows = rows;
        return f;
    }

    // Counts whole rows block by block, since the unused tails rule out one plain multiplication.
    // With 81 rows per block, row 100 is row 19 of the second block. rowSize must not be 0; both
    // callers reach this only with rows present, which implies that. Returns null past the last
    // row.
    static const uint8_t* RowAt(const std::vector<std::vector<uint8_t>>& blocks, uint32_t rowSize, uint64_t index) {
        for (const auto& b : blocks) {
            const uint64_t inBlock = b.size() / rowSize;
            if (index < inBlock) return b.data() + index * rowSize;
            index -= inBlock;
        }
        return nullptr;
    }

    // ------------------------------------------------------------- nodes
    static uint32_t NidType(uint64_t nid) { return static_cast<uint32_t>(nid & 0x1F); }

    // Checks the heap-based contents of one node (and, for messages and
    // attachments, their subnodes). Returns the table facts for tables.
    void CheckNodeContents(uint64_t nid, uint64_t bidData, uint64_t bidSub, const std::string& where, int depth) {
        // A message inside an attachment costs two levels, so messages are followed three
        // embeddings deep and anything below that is left alone.
        if (depth > 6) return;
        const uint32_t type = NidType(nid);
        SubMap subs;
        LoadSubnodes(bidSub, subs, where);
        std::vector<std::vector<uint8_t>> leaves;
        size_t total = 0;
        if (!LoadData(bidData, leaves, where, total)) {
            // A node over the size limit is counted as unchecked, and this count is the only trace
            // of it. Other failures have been reported where they occurred.
            if (total > kMaxNodeBytes) ++unchecked_;
            return;
        }
        Heap h;
        if (!LoadHeap(leaves, h, where)) return;
        ++heaps_;
        if (!h.ok) return;
        const bool isTable = type == 0x0D || type == 0x0E || type == 0x0F || type == 0x10 || type == 0x11 || type == 0x12 ||
                             type == 0x17;
        if (isTable) {
            // Search contents tables of some stores use a reserved heap
            // client (0xAC) whose layout the standard does not give:
            // counted, not judged.
            if (type == 0x10 && h.clientSig != 0x7C) {
                ++unsupportedHeaps_;
                return;
            }
            if (h.clientSig != 0x7C) {
                Add("hn-client-sig", where, Fmt("a table node with bClientSig 0x%02x, expected 0x7C", h.clientSig));
                return;
            }
            TcFacts f = CheckTc(h, subs, where);
            // Only tables that are nodes of their own are kept, since the folder comparison looks
            // them up by nid. The nid of a subnode has meaning only within its node.
            if (depth == 0 && f.ok) tableRows_[nid] = f.rows;
            return;
        }
        // The types listed below must be property contexts. A heap of another kind under any other
        // type is accepted and not examined further.
        if (h.clientSig != 0xBC) {
            if (type == 0x02 || type == 0x03 || type == 0x04 || type == 0x05 || type == 0x08)
                Add("hn-client-sig", where, Fmt("an object node with bClientSig 0x%02x, expected 0xBC", h.clientSig));
            return;
        }
        std::map<uint16_t, PcProp> props;
        if (!CheckPc(h, subs, where, &props)) return;
        if (depth == 0 && (type == 0x02 || type == 0x03)) {
            auto it = props.find(0x3602);
            if (it != props.end() && it->second.type == 0x0003) contentCount_[nid] = it->second.value;
            it = props.find(0x3617);
            if (it != props.end() && it->second.type == 0x0003) assocCount_[nid] = it->second.value;
        }
        // Copies the parsed map for CheckNameToIdMap, which runs after this function's locals are
        // gone.
        if (depth == 0 && nid == 0x61) {
            nameIdHeap_ = h;
            nameIdSubs_ = subs;
            nameIdProps_ = props;
            haveNameId_ = true;
        }
        // A message's attachments and tables live in its subnodes.
        if (type == 0x04 || type == 0x08 || type == 0x05) {
            for (const auto& [snid, refs] : subs) {
                const uint32_t st = NidType(snid);
                // Under a message these are its attachments and tables. An embedded message (type
                // 0x04) is followed only from an attachment.
                if (st == 0x05 || st == 0x11 || st == 0x12 || (st == 0x04 && type == 0x05)) {
                    SubMap dummy;
                    CheckNodeContents(snid, refs.first, refs.second, where + " sub " + Hex(snid), depth + 1);
                }
            }
        }
    }

    void CheckNodes() {
        // All nodes are visited before the folder comparison below, because a folder and its
        // tables are separate nodes and may come in any order.
        for (const NodeInfo& n : nodes_) {
            const uint32_t t = NidType(n.nid);
            const bool wanted = n.nid == 0x21 || n.nid == 0x61 || t == 0x02 || t == 0x03 || t == 0x04 || t == 0x08 ||
                                t == 0x0D || t == 0x0E || t == 0x0F || t == 0x10 || t == 0x11 || t == 0x12;
            if (!wanted) {
                // Still walk its trees: their shape and totals are checked on the way.
                SubMap subs;
                LoadSubnodes(n.bidSub, subs, "nid " + Hex(n.nid));
                std::vector<std::vector<uint8_t>> leaves;
                size_t total = 0;
                LoadData(n.bidData, leaves, "nid " + Hex(n.nid), total);
                continue;
            }
            CheckNodeContents(n.nid, n.bidData, n.bidSub, "nid " + Hex(n.nid), 0);
        }
        rep_.counts["heaps"] = heaps_;
        rep_.counts["propertyContexts"] = pcs_;
        rep_.counts["tableContexts"] = tcs_;
        rep_.counts["nodesTooLargeUnchecked"] = unchecked_;
        rep_.counts["searchTablesUnchecked"] = unsupportedHeaps_;

        // Folders: their tables against their counts and the node index.
        std::unordered_map<uint64_t, uint64_t> children;
        for (const NodeInfo& n : nodes_) {
            const uint32_t t = NidType(n.nid);
            // Normal and search folders both count as subfolders of their parent. The root folder
            // names itself as parent and must not be its own child.
            if ((t == 0x02 || t == 0x03) && n.parent != n.nid) ++children[n.parent];
        }
        uint64_t folders = 0;
        for (const NodeInfo& n : nodes_) {
            if (NidType(n.nid) != 0x02) continue;
            ++folders;
            // A folder and its tables share the index part of the nid and differ in the five type
            // bits. Folder 0x122 has base 0x120 and the tables 0x12D, 0x12E and 0x12F.
            const uint64_t base = n.nid & ~uint64_t{0x1F};
            const std::string where = "folder " + Hex(n.nid);
            auto cc = contentCount_.find(n.nid);
            auto rows = tableRows_.find(base | 0x0E);
            // Compared only if both numbers were obtained. A table that could not be read has its
            // own finding and should not cause a second one here.
            if (cc != contentCount_.end() && rows != tableRows_.end() && cc->second != rows->second)
                Add("folder-content-count", where, Fmt("PR_CONTENT_COUNT %u, contents table holds %llu rows", cc->second,
                                                       static_cast<unsigned long long>(rows->second)));
            auto ac = assocCount_.find(n.nid);
            rows = tableRows_.find(base | 0x0F);
            if (ac != assocCount_.end() && rows != tableRows_.end() && ac->second != rows->second)
                Add("folder-assoc-count", where, Fmt("PR_ASSOC_CONTENT_COUNT %u, associated contents table holds %llu rows",
                                                     ac->second, static_cast<unsigned long long>(rows->second)));
            rows = tableRows_.find(base | 0x0D);
            const uint64_t kids = children.count(n.nid) ? children[n.nid] : 0;
            if (rows != tableRows_.end() && rows->second != kids)
                Add("folder-hierarchy-count", where, Fmt("hierarchy table holds %llu rows, the node index %llu subfolders",
                                                         static_cast<unsigned long long>(rows->second),
                                                         static_cast<unsigned long long>(kids)));
            for (uint32_t t : {0x0Du, 0x0Eu, 0x0Fu})
                if (!nodeIndex_.count(base | t))
                    Add("folder-table-missing", where, Fmt("no table node %s", Hex(base | t).c_str()));
        }
        rep_.counts["folders"] = folders;
    }

    // ------------------------------------------------------------- named properties
    void CheckNameToIdMap() {
        // If node 0x61 is absent, CheckMandatoryNodes reports it; if it was unreadable, the
        // finding came from its heap. Either way there is nothing to examine here.
        if (!haveNameId_) return;
        const std::string where = "nid 0x61";
        // Fetches a stream by property id and insists on its type. Sharing the heap and subnodes
        // saved by CheckNodes, it works for streams kept in either place.
        auto prop = [&](uint16_t id, uint16_t type, std::vector<uint8_t>& out) {
            auto it = nameIdProps_.find(id);
            if (it == nameIdProps_.end() || it->second.type != type) return false;
            return ValueBytes(nameIdHeap_, nameIdSubs_, it->second.value, out, where);
        };
        auto bc = nameIdProps_.find(0x0001);
        // A count of 0 has to stop the check, since every later step needs a bucket to look in.
        if (bc == nameIdProps_.end() || bc->second.type != 0x0003 || bc->second.value == 0) {
            Add("nameid-bucket-count", where, "PidTagNameidBucketCount missing or 0");
            return;
        }
        const uint32_t buckets = bc->second.value;
        std::vector<uint8_t> guids, entries, strings;
        if (!prop(0x0002, 0x0102, guids) || !prop(0x0003, 0x0102, entries) || !prop(0x0004, 0x0102, strings)) {
            Add("nameid-stream", where, "GUID, entry or string stream missing");
            return;
        }
        if (guids.size() % 16) Add("nameid-stream", where, Fmt("GUID stream of %zu bytes, not a multiple of 16", guids.size()));
        if (entries.size() % 8) Add("nameid-stream", where, Fmt("entry stream of %zu bytes, not a multiple of 8", entries.size()));
        const size_t nGuids = guids.size() / 16, nEntries = entries.size() / 8;
        rep_.counts["namedProperties"] = nEntries;
        // Each entry's hash (its LID, or the CRC of its UTF-16 name) picks
        // its bucket; the bucket streams must hold each entry exactly there.
        auto bucketOf = [&](const uint8_t* e, bool& ok) -> uint32_t {
            ok = true;
            const uint32_t id = R32(e);
            const uint16_t g = R16(e + 4);
            const bool isString = g & 1;
            const uint16_t wGuid = g >> 1;
            uint32_t hash = id;
            // For a string name the id field is an offset into the string stream, where a 4-byte
            // length precedes the name. Both the length field and the name must fit before the CRC
            // is taken; otherwise ok turns false and the returned 0 has no meaning.
            if (isString) {
                if (size_t{id} + 4 > strings.size()) {
                    ok = false;
                    return 0;
                }
                const uint32_t len = R32(strings.data() + id);
                if (size_t{id} + 4 + len > strings.size()) {
                    ok = false;
                    return 0;
                }
                hash = Crc(strings.data() + id + 4, len);
            }
            return NameHashBucket(hash, wGuid, isString, buckets);
        };
        std::set<std::pair<uint64_t, uint32_t>> placed;  // (entry bytes, bucket)
        for (size_t i = 0; i < nEntries; ++i) {
            const uint8_t* e = entries.data() + 8 * i;
            const std::string ew = where + Fmt(" entry %zu", i);
            const uint16_t g = R16(e + 4);
            const uint16_t wGuid = g >> 1;
            // Indexes 1 and 2 stand for GUIDs that are not in the stream, so its first GUID has
            // index 3. A GUID field of 7 is a string name with index 3, which is position 0 in the
            // stream.
            if (wGuid != 1 && wGuid != 2 && (wGuid < 3 || wGuid - 3u >= nGuids))
                Add("nameid-guid", ew, Fmt("wGuid %u names no GUID (%zu in the stream)", wGuid, nGuids));
            if (R16(e + 6) != i)
                Add("nameid-prop-index", ew, Fmt("wPropIdx %u, expected its position %zu", R16(e + 6), i));
            bool ok;
            bucketOf(e, ok);
            if (!ok) Add("nameid-string", ew, Fmt("string name at offset %u runs past the string stream", R32(e)));
        }
        uint64_t inBuckets = 0;
        for (uint32_t b = 0; b < buckets && b < 0x10000; ++b) {
            auto it = nameIdProps_.find(static_cast<uint16_t>(0x1000 + b));
            if (it == nameIdProps_.end()) continue;
            std::vector<uint8_t> s;
            if (!ValueBytes(nameIdHeap_, nameIdSubs_, it->second.value, s, where)) continue;
            for (size_t k = 0; k + 8 <= s.size(); k += 8) {
                ++inBuckets;
                // The whole record is kept, including its property index, so an entry counts as
                // found only if id, GUID and index all agree in the right bucket.
                placed.insert({R64(s.data() + k), b});
                // A bucket record carries the hash itself (the LID, or the
                // name's CRC) where the entry stream has the string offset.
                const uint16_t g = R16(s.data() + k + 4);
                const uint32_t want = NameHashBucket(R32(s.data() + k), g >> 1, g & 1, buckets);
                if (want != b)
                    Add("nameid-bucket", where + Fmt(" bucket %u", b),
                        Fmt("entry id 0x%x guid %u belongs in bucket %u", R32(s.data() + k), R16(s.data() + k + 4) >> 1, want));
            }
        }
        // And every entry of the entry stream must be found in the bucket
        // its hash names.
        for (size_t i = 0; i < nEntries; ++i) {
            const uint8_t* e = entries.data() + 8 * i;
            bool ok;
            const uint32_t want = bucketOf(e, ok);
            // Rebuilds the record as a bucket would hold it. A numeric name is identical in both
            // places; for a string name the offset gives way to the CRC of the name. The reads are
            // in bounds because bucketOf has confirmed them through ok.
            uint8_t rec[8];
            std::memcpy(rec, e, 8);
            if (ok && (R16(e + 4) & 1)) {
                const uint32_t hash = Crc(strings.data() + R32(e) + 4, R32(strings.data() + R32(e)));
                rec[0] = static_cast<uint8_t>(hash), rec[1] = static_cast<uint8_t>(hash >> 8);
                rec[2] = static_cast<uint8_t>(hash >> 16), rec[3] = static_cast<uint8_t>(hash >> 24);
            }
            if (ok && !placed.count({R64(rec), want})) {
                // Say where a record of the same name sits instead, if anywhere.
                std::string instead = "; no bucket holds it";
                // Dropping the top 16 bits removes the property index, so the search finds the
                // same name filed in another bucket or under another index and can name it in the
                // message.
                const uint64_t nameBits = R64(rec) & 0xFFFFFFFFFFFFull;
                for (const auto& [r, bucket] : placed)
                    if ((r & 0xFFFFFFFFFFFFull) == nameBits) {
                        instead = Fmt("; bucket %u holds it with wPropIdx %u", bucket, static_cast<unsigned>(r >> 48));
                        break;
                    }
                Add("nameid-bucket-missing", where + Fmt(" entry %zu", i),
                    Fmt("entry id 0x%x guid %u wPropIdx %u is not in its bucket %u%s", R32(e), R16(e + 4) >> 1,
                        R16(e + 6), want, instead.c_str()));
            }
        }
        // Catches surplus records, such as a repeated one in its proper bucket, which the tests of
        // single records above let pass.
        if (inBuckets != nEntries)
            Add("nameid-bucket-total", where, Fmt("buckets hold %llu entries, the entry stream %zu",
                                                 static_cast<unsigned long long>(inBuckets), nEntries));
    }

    // ------------------------------------------------------------- mandatory nodes
    // rgnid[t] holds the nidIndex counter of type t (measured on every
    // sample store: it equals the highest index handed out or lies above
    // it). A node above it would have its NID handed out again.
    void CheckNextNids() {
        bool reported[32] = {};
        for (const NodeInfo& n : nodes_) {
            const uint32_t t = NidType(n.nid);
            // Nid 0x8022 has type 2 and index 0x401, so counter 2 must be at least 0x401. One
            // report per type is enough, as a single low counter can affect many nodes.
            if (reported[t] || (n.nid >> 5) <= rgnid_[t]) continue;
            reported[t] = true;
            Add("header-next-nid", "nid " + Hex(n.nid),
                Fmt("nidIndex 0x%llx above rgnid[0x%02x] = 0x%x, its type's counter",
                    static_cast<unsigned long long>(n.nid >> 5), t, rgnid_[t]));
        }
    }

    void CheckMandatoryNodes() {
        // The nodes a store cannot open without: the store object, the
        // name-to-id map, the root folder and its three tables, the search
        // management queue and activity list, and the table templates new
        // folders and messages are made from.
        static const uint64_t kMandatory[] = {0x21,  0x61,  0x122, 0x12D, 0x12E, 0x12F, 0x1E1,
                                              0x201, 0x60D, 0x60E, 0x60F, 0x610, 0x671, 0x692};
        // The search domain and gatherer nodes every Outlook of the Unicode
        // era creates with a new store; stores from older or third-party
        // writers lack some, hence their own kind. (The empty-folder
        // templates 0xA1/0xC1 are in no real store here and are not asked.)
        static const uint64_t kSearch[] = {0x261, 0x281, 0x2A1, 0x321};
        // Tests only for presence in the node index. The contents of those nodes that hold heaps
        // are checked in CheckNodes.
        for (uint64_t nid : kMandatory)
            if (!nodeIndex_.count(nid)) Add("mandatory-node", "nid " + Hex(nid), "mandatory node missing");
        for (uint64_t nid : kSearch)
            if (!nodeIndex_.count(nid)) Add("search-node", "nid " + Hex(nid), "search gatherer/domain node missing");
    }

    struct Alloc {
        uint64_t ib, size;
        uint64_t id;
        AllocKind kind;
    };

    const platform::NativeFile& file_;
    uint64_t fileSize_;
    const CheckOptions& opt_;
    CheckReport& rep_;
    // Set once by ReadHeader and read by every later step; until then it describes the Unicode
    // layout.
    Geo geo_;
    uint16_t wVer_ = 0;
    int crypt_ = 0;
    uint64_t ibFileEof_ = 0, ibAMapLast_ = 0, cbAMapFree_ = 0, cbPMapFree_ = 0;
    uint64_t nbtBid_ = 0, nbtIb_ = 0, bbtBid_ = 0, bbtIb_ = 0, bidNextB_ = 0;
    uint8_t fAMapValid_ = 0;
    uint32_t rgnid_[32] = {};
    std::unordered_set<uint64_t> seenPages_;
    uint64_t pagesSeen_ = 0;
    std::unordered_map<uint64_t, BlockInfo> blocks_;
    // The bids in the order in which the walk met them. Passing over this list and not over the
    // hash map keeps the order of findings the same from run to run.
    std::vector<uint64_t> blockOrder_;
    std::vector<NodeInfo> nodes_;
    // From nid to position in nodes_. It decides whether a nid is a repeat and answers whether a
    // node exists.
    std::unordered_map<uint64_t, size_t> nodeIndex_;
    std::vector<Alloc> allocs_;
    std::unordered_set<uint64_t> inflateReported_, checkedTotals_;
    std::vector<std::vector<uint8_t>> pmaps_;
    // Row counts by table nid, and below them the counts stated by the folders by folder nid.
    // CheckNodeContents fills them and the second half of CheckNodes compares them.
    std::unordered_map<uint64_t, uint64_t> tableRows_;
    std::unordered_map<uint64_t, uint32_t> contentCount_, assocCount_;
    uint64_t heaps_ = 0, pcs_ = 0, tcs_ = 0, unchecked_ = 0, unsupportedHeaps_ = 0;
    Heap nameIdHeap_;
    SubMap nameIdSubs_;
    std::map<uint16_t, PcProp> nameIdProps_;
    bool haveNameId_ = false;
};

}  // namespace

// Reports every outcome through the returned value. If the file cannot be opened, error is set and
// no check is run.
CheckReport CheckStoreFile(const std::filesystem::path& path, const CheckOptions& options) {
    CheckReport rep;
    // The open never waits: a FIFO given by mistake must not hang the check.
    platform::NativeFile file;
    const std::string name = platform::PathToUtf8(path);
    switch (file.OpenRead(path, /*exclusive=*/false)) {
        case platform::FileOpen::Ok:
            break;
        case platform::FileOpen::NotRegular:
            rep.error = name + " is not a regular file";
            return rep;
        default:
            rep.error = "cannot open " + name + ": " + platform::WideToUtf8(file.ErrorText());
            return rep;
    }
    // The checker refers to file, options and rep, all of which live until this function returns,
    // and writes its findings straight into rep.
    Checker c(file, file.Size(), options, rep);
    c.Run();
    return rep;
}

}  // namespace check
