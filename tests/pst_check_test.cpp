// The strict store checker: every sample store with its known flaws, a
// table of single damages on a copy of a clean store, and files that are
// no store at all.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "check/pst_check.h"
#include "store/crypt.h"
#include "store/types.h"
#include "tests/damage_kit.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
using store::Le16;
using store::Le32;
using store::Le64;

// Folds a report into the set of its violation kinds. Duplicates collapse, so enron's 17
// nameid-bucket findings become one entry, and a test that cares how many there were has to ask
// CountOf instead.
std::set<std::string> Kinds(const check::CheckReport& r) {
    std::set<std::string> k;
    for (const auto& v : r.violations) k.insert(v.kind);
    return k;
}

// Text for failure messages, one violation a line. It stops after 20 lines so that a badly damaged
// store does not flood the test log.
std::string Listing(const check::CheckReport& r) {
    std::string s;
    for (size_t i = 0; i < r.violations.size() && i < 20; ++i)
        s += r.violations[i].kind + " | " + r.violations[i].where + " | " + r.violations[i].detail + "\n";
    return s;
}

// Runs the command line tool on one store. The extra text is appended as it stands after the
// quoted path, so it must bring its own leading space, as " --json" does.
CommandResult RunCheck(const std::filesystem::path& p, const std::string& extra = "") {
    return RunCommand(std::string(MORVANE_CLI_PATH) + " check " + Quote(p.string()) + extra);
}

// What the checker finds in each sample store, and why:
// - search-node: 0x281/0x2A1/0x321 (and in enron 0x261), the search gatherer
//   nodes Outlook creates with a new store, are absent from stores written
//   by older or third-party tools and from the OSTs.
// - amap-leaked (enron): 396 blocks (736 KB) that the block index no longer
//   lists are still marked allocated: deleted data whose space was never
//   given back.
// - header-amap-free (gopst-support): the header's cbAMapFree (1002752) is
//   not what the AMaps show free (96448).
// - file-size-granule (gopst-32bit-ansi): a 64 KB file, so its single AMap
//   interval is cut short; a store grows in whole intervals.
// - folder-assoc-count (ost4k-calendar, tika-body-types): a folder's
//   PR_ASSOC_CONTENT_COUNT disagrees with its associated contents table.
// - nameid-bucket, nameid-bucket-missing (enron): 17 string-named entries
//   sit in a hash bucket other than the one their name's CRC selects.
// - nameid-bucket-missing (gopst-aspose-contacts): the bucket records of
//   two names (LIDs 0x8808, 0x8809) carry wPropIdx 164 where the entry
//   stream has 165 and 166.
const std::map<std::string, std::set<std::string>>& KnownFlaws() {
    // The sets are compared for equality, so a kind that stops being reported fails the test just
    // as a new one does. An empty set says the store must come out with no violation.
    static const std::map<std::string, std::set<std::string>> m = {
        {"enron.pst", {"amap-leaked", "nameid-bucket", "nameid-bucket-missing", "search-node"}},
        {"gopst-32bit-ansi.pst", {"file-size-granule", "search-node"}},
        {"gopst-aspose-contacts.ost", {"nameid-bucket-missing", "search-node"}},
        {"gopst-support.pst", {"header-amap-free"}},
        {"javalibpst-dist-list.pst", {}},
        {"javalibpst-passworded.pst", {}},
        {"ost4k-calendar.ost", {"folder-assoc-count", "search-node"}},
        {"ost4k-pdf.ost", {"search-node"}},
        {"pstsdk-empty-ansi.pst", {}},
        {"pstsdk-empty-unicode.pst", {}},
        {"pstsdk-sample1-unicode.pst", {}},
        {"pstsdk-sample2-ansi.pst", {}},
        {"pstsdk-submessage.pst", {}},
        {"rubymsg-200-recipients.pst", {"search-node"}},
        {"rubymsg-attach-inline.pst", {"search-node"}},
        {"rubymsg-msg-in-msg.pst", {"search-node"}},
        {"tghanem-nested.pst", {"search-node"}},
        {"tika-body-types.pst", {"folder-assoc-count", "search-node"}},
        {"tika-testpst.pst", {}},
    };
    return m;
}

TEST(PstCheckFixtures, EveryStoreHasExactlyItsKnownFlaws) {
    for (const std::string& name : AllStoreNames()) {
        SCOPED_TRACE(name);
        const auto it = KnownFlaws().find(name);
        // A sample store without an entry in the table stops the test here, before the iterator is
        // dereferenced below.
        ASSERT_NE(it, KnownFlaws().end()) << "a new sample store: record what the checker finds in it";
        const check::CheckReport r = check::CheckStoreFile(StorePath(name));
        ASSERT_TRUE(r.readable) << r.error;
        EXPECT_EQ(Kinds(r), it->second) << Listing(r);
        // With dropped violations the kind set could be incomplete, and the comparison above would
        // prove less than it seems to.
        EXPECT_EQ(r.violationsDropped, 0u);
        // The expected variant comes from the file name, tested in this order: a name starting
        // with ost4k means 4k, one containing ansi means ansi, and the rest are unicode. So
        // gopst-aspose-contacts.ost counts as unicode although it is an OST.
        const std::string want = name.rfind("ost4k", 0) == 0 ? "4k"
                                 : name.find("ansi") != std::string::npos ? "ansi"
                                                                         : "unicode";
        EXPECT_EQ(r.variant, want);
        // Counters above zero show that the checker really walked these structures. Without them,
        // a checker that looked at nothing would pass for the stores listed with an empty set.
        EXPECT_GT(r.counts.at("blocks"), 0u);
        EXPECT_GT(r.counts.at("propertyContexts"), 0u);
        EXPECT_GT(r.counts.at("tableContexts"), 0u);
        EXPECT_GT(r.counts.at("namedProperties"), 0u);
    }
}

TEST(PstCheckFixtures, KnownFlawsCarryTheirFigures) {
    const auto support = check::CheckStoreFile(StorePath("gopst-support.pst"));
    ASSERT_EQ(support.violations.size(), 1u);
    // Both figures have to be in the detail text, what the maps add up to and what the header
    // claims, since either one alone would not explain the mismatch.
    EXPECT_NE(support.violations[0].detail.find("96448"), std::string::npos);
    EXPECT_NE(support.violations[0].detail.find("1002752"), std::string::npos);

    // Enron's leaked space is whole blocks no tree reaches, nothing unrecognised.
    const auto enron = check::CheckStoreFile(StorePath("enron.pst"));
    // Four is the three gatherer nodes named above the table plus 0x261, which this store lacks as
    // well.
    EXPECT_EQ(enron.CountOf("search-node"), 4u);
    EXPECT_GT(enron.CountOf("amap-leaked"), 100u);
    EXPECT_FALSE(enron.Has("amap-marked-unused"));
    EXPECT_EQ(enron.CountOf("nameid-bucket"), 17u);
    EXPECT_EQ(enron.CountOf("nameid-bucket-missing"), 17u);

    const auto aspose = check::CheckStoreFile(StorePath("gopst-aspose-contacts.ost"));
    ASSERT_EQ(aspose.CountOf("nameid-bucket-missing"), 2u);
    for (const auto& v : aspose.violations) {
        // The loop passes over the store's search-node findings and looks at the two bucket
        // records, whose detail must quote the index found in the bucket.
        if (v.kind == "nameid-bucket-missing") {
            EXPECT_NE(v.detail.find("with wPropIdx 164"), std::string::npos);
        }
    }
}

TEST(PstCheckCli, ExitCodesAndJson) {
    // Exit code 0 means no violation and 1 means at least one. Code 2, for input that cannot be
    // read as a store, is covered by the garbage tests further down.
    EXPECT_EQ(RunCheck(StorePath("pstsdk-sample1-unicode.pst")).exitCode, 0);
    const auto flawed = RunCheck(StorePath("gopst-support.pst"));
    EXPECT_EQ(flawed.exitCode, 1);
    // The plain output separates kind, place and detail with tabs. The trailing tab in the pattern
    // pins the end of the place field.
    EXPECT_NE(flawed.out.find("header-amap-free\troot.cbAMapFree\t"), std::string::npos) << flawed.out;

    const auto js = RunCheck(StorePath("gopst-support.pst"), " --json");
    EXPECT_EQ(js.exitCode, 1);
    const auto j = nlohmann::json::parse(js.out);
    EXPECT_EQ(j["file"], StorePath("gopst-support.pst").string());
    ASSERT_EQ(j["violations"].size(), 1u);
    EXPECT_EQ(j["violations"][0]["kind"], "header-amap-free");
    EXPECT_EQ(j["violations"][0]["where"], "root.cbAMapFree");
    EXPECT_EQ(j["counts"]["violations"], 1);
    EXPECT_GT(j["counts"]["blocks"].get<int>(), 0);
}

// ---------------------------------------------------------------- damage
// A small Unicode-store editor for the damage cases (512-byte pages,
// permute encoding, as the clean sample store is).
struct UnicodeStore {
    // The whole store file in memory, so a file offset is also an index into this vector. The
    // methods below do no bounds checks and rely on being given an intact store.
    std::vector<uint8_t> b;

    // The header holds the file offset of the node index root at 224 and of the block index root
    // at 240. Both are read afresh on each call, so they follow an edit to the header.
    uint64_t NbtRoot() const { return Le64(b.data() + 224); }
    uint64_t BbtRoot() const { return Le64(b.data() + 240); }

    // Walks an index tree with an explicit stack. Children are pushed in order and popped from the
    // back, so the leaves come out last child first: a root over A, B and C yields C, B, A. A root
    // that is itself a leaf yields just itself.
    std::vector<uint64_t> LeafPages(uint64_t root) const {
        std::vector<uint64_t> out, todo{root};
        while (!todo.empty()) {
            const uint64_t ib = todo.back();
            todo.pop_back();
            const uint8_t* p = b.data() + ib;
            // Byte 491 is the page's level, 0 for a leaf, and byte 488 its entry count. In the
            // upper levels an entry is 24 bytes long with the child's file offset at 16.
            if (p[491] == 0) {
                out.push_back(ib);
                continue;
            }
            for (uint32_t i = 0; i < p[488]; ++i) todo.push_back(Le64(p + i * 24 + 16));
        }
        return out;
    }
    // Offset of the leaf entry with `key`, 0 when absent.
    uint64_t LeafEntry(uint64_t root, uint64_t key, uint32_t width) const {
        // Compares the low 32 bits of the stored key, so the key passed in must fit in 32 bits.
        // The width is 32 for node entries and 24 for block entries. Zero can stand for absent
        // because offset 0 belongs to the file header.
        for (uint64_t ib : LeafPages(root))
            for (uint32_t i = 0; i < b[ib + 488]; ++i)
                if ((Le64(b.data() + ib + i * width) & 0xFFFFFFFF) == key) return ib + i * width;
        return 0;
    }
    // Rounds down to the start of the 512-byte page: 0x4A90 is 19088, which divided by 512 gives
    // 37, and 37 times 512 is 18944 or 0x4A00.
    uint64_t PageOf(uint64_t at) const { return at / 512 * 512; }
    // The page CRC covers the first 496 bytes, entries and entry count included, and is stored at
    // 500. Call it after the last edit to a page, or the checker meets a CRC error besides the
    // intended damage.
    void FixPageCrc(uint64_t ib) { store::PutLe32(b.data() + ib + 500, store::ComputeCrc(b.data() + ib, 496)); }
    // Two CRCs start at offset 8. The one stored at 4 covers 471 bytes, up to offset 479, and the
    // one at 524 covers 516 bytes, up to 524. A field below 479 therefore needs both renewed, a
    // later one just the second.
    void FixHeaderCrcs() {
        store::PutLe32(b.data() + 4, store::ComputeCrc(b.data() + 8, 471));
        store::PutLe32(b.data() + 524, store::ComputeCrc(b.data() + 8, 516));
    }
    // Where a block lives: entry is the offset of its index entry, ib the offset of its data, and
    // cb the data length without padding and trailer.
    struct Block {
        uint64_t entry, bid, ib;
        uint16_t cb;
    };
    // Takes two lookups. The node entry gives the block id at offset 8, then the block index entry
    // for that id gives the data offset at 8 and the length at 16. The node must exist, because a
    // failed lookup is not detected here.
    Block NodeDataBlock(uint64_t nid) const {
        const uint64_t n = LeafEntry(NbtRoot(), nid, 32);
        const uint64_t bid = Le64(b.data() + n + 8);
        const uint64_t e = LeafEntry(BbtRoot(), bid, 24);
        return {e, bid, Le64(b.data() + e + 8), Le16(b.data() + e + 16)};
    }
    // The first internal block of type `btype` with at least `minEnt` entries.
    Block InternalBlock(uint8_t btype, uint16_t minEnt) const {
        for (uint64_t ib : LeafPages(BbtRoot()))
            for (uint32_t i = 0; i < b[ib + 488]; ++i) {
                const uint64_t e = ib + i * 24;
                const Block k{e, Le64(b.data() + e), Le64(b.data() + e + 8), Le16(b.data() + e + 16)};
                // Bit 2 of the block id marks an internal block. Its type byte and entry count are
                // read straight from the file, with no decoding step as for the heap blocks below.
                if ((k.bid & 2) && b[k.ib] == btype && Le16(b.data() + k.ib + 2) >= minEnt) return k;
            }
        // A zero ib means nothing matched. The cases that use this method assert on it before they
        // write, since offset 0 would be the file header.
        return {0, 0, 0, 0};
    }
    // Data plus a 16-byte trailer is rounded up to 64 bytes, and the trailer fills the last 16.
    // For cb 48 the block takes 64 bytes and the trailer sits at 48. For cb 49 it takes 128 and
    // the trailer sits at 112.
    uint64_t Trailer(const Block& k) const { return k.ib + (k.cb + 16 + 63) / 64 * 64 - 16; }
    // The CRC is taken over the bytes as stored, so an edited heap block must be encoded again
    // before this call.
    void FixBlockCrc(const Block& k) { store::PutLe32(b.data() + Trailer(k) + 4, store::ComputeCrc(b.data() + k.ib, k.cb)); }
};

struct DamageCase {
    const char* name;
    // The kind expected in the report. Other kinds may appear beside it, since one damage can
    // break several rules at once.
    const char* kind;
    std::function<void(UnicodeStore&)> damage;
};

// The cases aimed at a rule other than a checksum renew the checksums they disturb. The checker
// then has to find the broken rule itself and cannot get by on a CRC mismatch.
const std::vector<DamageCase>& DamageCases() {
    static const std::vector<DamageCase> cases = {
        {"block data byte flipped", "block-crc",
         [](UnicodeStore& s) { s.b[s.NodeDataBlock(0x21).ib + 5] ^= 0x40; }},
        {"block signature wrong", "block-sig",
         [](UnicodeStore& s) { s.b[s.Trailer(s.NodeDataBlock(0x21)) + 2] ^= 0x11; }},
        {"two node index keys swapped", "bt-key-order",
         [](UnicodeStore& s) {
             for (uint64_t ib : s.LeafPages(s.NbtRoot())) {
                 // A page with a single entry has nothing to swap, so the search moves on to the
                 // next leaf. One swap is enough and the lambda then returns.
                 if (s.b[ib + 488] < 2) continue;
                 std::swap_ranges(s.b.begin() + ib, s.b.begin() + ib + 32, s.b.begin() + ib + 32);
                 s.FixPageCrc(ib);
                 return;
             }
         }},
        {"AMap bit of the node index root cleared", "amap-unmarked",
         [](UnicodeStore& s) {
             // The map at 0x4400 has one bit per 64-byte unit, counted from 0x4400 itself, highest
             // bit first. A root at 0x4C00 would be unit 32, so bit 0x80 of byte 4. The root must
             // lie in the span this first map covers.
             const uint64_t unit = (s.NbtRoot() - 0x4400) / 64;
             s.b[0x4400 + unit / 8] &= static_cast<uint8_t>(~(0x80 >> (unit % 8)));
             s.FixPageCrc(0x4400);
         }},
        {"AMap bit set on free space", "amap-marked-unused",
         [](UnicodeStore& s) {
             // A free unit in a page the PMap does not hold in reserve.
             for (uint64_t unit = 496 * 8 - 40; unit > 0; --unit) {
                 // Eight units of 64 bytes make one 512-byte page, and the map at 0x4600 has one
                 // bit per page. Unit 3928, where the scan starts, is in page 491: AMap byte 491,
                 // PMap byte 61, fourth bit from the top.
                 const uint64_t page = unit / 8;
                 const bool amapFree = ((s.b[0x4400 + unit / 8] >> (7 - unit % 8)) & 1) == 0;
                 const bool pmapTaken = (s.b[0x4600 + page / 8] >> (7 - page % 8)) & 1;
                 if (!amapFree || !pmapTaken) continue;
                 s.b[0x4400 + unit / 8] |= static_cast<uint8_t>(0x80 >> (unit % 8));
                 s.FixPageCrc(0x4400);
                 return;
             }
         }},
        {"cbAMapFree off by one unit", "header-amap-free",
         [](UnicodeStore& s) {
             // Adds 64 bytes, the size of one allocation unit, which is the smallest step the free
             // total can be wrong by.
             store::PutLe64(s.b.data() + 200, Le64(s.b.data() + 200) + 64);
             s.FixHeaderCrcs();
         }},
        {"header CRC wrong", "header-crc-partial", [](UnicodeStore& s) { s.b[4] ^= 0x01; }},
        {"header full CRC wrong", "header-crc-full", [](UnicodeStore& s) { s.b[525] ^= 0x01; }},
        {"cRef one too many", "block-cref-high",
         [](UnicodeStore& s) {
             const auto k = s.NodeDataBlock(0x21);
             // The reference count is the 16-bit field at offset 18 of the block's index entry.
             // The edit is in the index page and not in the block, so it is the page CRC that has
             // to be renewed.
             store::PutLe16(s.b.data() + k.entry + 18, Le16(s.b.data() + k.entry + 18) + 1);
             s.FixPageCrc(s.PageOf(k.entry));
         }},
        {"cRef one too few", "block-cref-low",
         [](UnicodeStore& s) {
             const auto k = s.NodeDataBlock(0x21);
             store::PutLe16(s.b.data() + k.entry + 18, Le16(s.b.data() + k.entry + 18) - 1);
             s.FixPageCrc(s.PageOf(k.entry));
         }},
        {"heap page map entry out of range", "hn-pagemap",
         [](UnicodeStore& s) {
             const auto k = s.NodeDataBlock(0x21);
             uint8_t* d = s.b.data() + k.ib;
             // The heap is stored encoded, so it is decoded in place, edited and encoded again.
             // The direction is the bool argument, and the key is the low half of the block id,
             // the same in both calls.
             store::DecodeBlock(d, k.cb, static_cast<uint32_t>(k.bid), true, store::kCryptPermute);
             // The heap's first two bytes give the offset of its page map. The map opens with two
             // 16-bit counts, so adding 4 reaches the allocation offsets and 2 more the second of
             // them.
             const uint16_t ibHnpm = Le16(d);
             store::PutLe16(d + ibHnpm + 4 + 2, 0x7FF0);  // rgibAlloc[1]
             store::DecodeBlock(d, k.cb, static_cast<uint32_t>(k.bid), false, store::kCryptPermute);
             s.FixBlockCrc(k);
         }},
        {"named property moved out of its hash bucket", "nameid-bucket",
         [](UnicodeStore& s) {
             // PidTagNameidBucketCount one less: every entry then hashes
             // to a bucket other than the one holding it (unless its hash
             // happens to agree under both counts).
             const auto k = s.NodeDataBlock(0x61);
             // ASSERT in a lambda leaves just the lambda. The store is still unchanged at this
             // point, so the test's own check that the damage changed something ends the run.
             ASSERT_EQ(k.bid & 2, 0u) << "the map's heap is expected in one block";
             uint8_t* d = s.b.data() + k.ib;
             store::DecodeBlock(d, k.cb, static_cast<uint32_t>(k.bid), true, store::kCryptPermute);
             // The little-endian start of a property record: id 0x0001, type 0x0003. The four
             // bytes after it are the value, hence the scan's limit of eight bytes.
             const uint8_t rec[] = {0x01, 0x00, 0x03, 0x00};
             bool done = false;
             for (size_t at = 0; at + 8 <= k.cb && !done; ++at) {
                 if (!std::equal(rec, rec + 4, d + at)) continue;
                 store::PutLe32(d + at + 4, Le32(d + at + 4) - 1);
                 done = true;
             }
             store::DecodeBlock(d, k.cb, static_cast<uint32_t>(k.bid), false, store::kCryptPermute);
             // Checked after encoding, so if no record was found the block is back in its stored
             // form and the store counts as unchanged.
             ASSERT_TRUE(done) << "no bucket count found";
             s.FixBlockCrc(k);
         }},
        {"XBLOCK total one byte off", "xblock-total",
         [](UnicodeStore& s) {
             const auto k = s.InternalBlock(0x01, 1);
             ASSERT_NE(k.ib, 0u);
             // The 32-bit total at offset 4 no longer equals the sum of the data blocks listed,
             // while those blocks and the index stay as they were.
             store::PutLe32(s.b.data() + k.ib + 4, Le32(s.b.data() + k.ib + 4) + 1);
             s.FixBlockCrc(k);
         }},
        {"two subnode entries swapped", "subnode-key-order",
         [](UnicodeStore& s) {
             const auto k = s.InternalBlock(0x02, 2);
             ASSERT_NE(k.ib, 0u);
             // Entries start after an 8-byte head and take 24 bytes each, so the first is 8 to 32
             // and the second 32 to 56. That is why at least two entries were asked for.
             std::swap_ranges(s.b.begin() + k.ib + 8, s.b.begin() + k.ib + 32, s.b.begin() + k.ib + 32);
             s.FixBlockCrc(k);
         }},
        {"folder's content count one too high", "folder-content-count",
         [](UnicodeStore& s) {
             // Folder 0x8082 holds the store's one message; its property
             // context carries PR_CONTENT_COUNT (0x3602, PT_LONG) inline.
             const auto k = s.NodeDataBlock(0x8082);
             ASSERT_EQ(k.bid & 2, 0u);
             uint8_t* d = s.b.data() + k.ib;
             store::DecodeBlock(d, k.cb, static_cast<uint32_t>(k.bid), true, store::kCryptPermute);
             const uint8_t rec[] = {0x02, 0x36, 0x03, 0x00};
             bool done = false;
             for (size_t at = 0; at + 8 <= k.cb && !done; ++at) {
                 if (!std::equal(rec, rec + 4, d + at)) continue;
                 // Confirms that the bytes found are the count, with its true value of 1, before
                 // it is raised to 2. The table still has one row, and that difference is what the
                 // checker must see.
                 EXPECT_EQ(Le32(d + at + 4), 1u);
                 store::PutLe32(d + at + 4, 2);
                 done = true;
             }
             store::DecodeBlock(d, k.cb, static_cast<uint32_t>(k.bid), false, store::kCryptPermute);
             ASSERT_TRUE(done) << "no PR_CONTENT_COUNT found";
             s.FixBlockCrc(k);
         }},
        {"message NID counter below the store's message", "header-next-nid",
         [](UnicodeStore& s) {
             // rgnid[4] (normal messages); the store's message is 0x200024, index 0x10001.
             store::PutLe32(s.b.data() + 44 + 4 * 4, 0x10000);
             // The counter lies at offset 60, inside the span of both header CRCs. The value
             // 0x10000 is one below the index 0x10001 already in use.
             s.FixHeaderCrcs();
         }},
        {"next block id below the blocks in use", "header-bid-next",
         [](UnicodeStore& s) {
             store::PutLe64(s.b.data() + 516, 8);
             // Offset 516 lies past the end of the partial CRC's span, so here it is the full CRC
             // that the edit invalidates.
             s.FixHeaderCrcs();
         }},
        {"node names a block the index lacks", "block-missing",
         [](UnicodeStore& s) {
             const uint64_t n = s.LeafEntry(s.NbtRoot(), 0x21, 32);
             // The new id has bit 2 clear, so it reads as an ordinary data block, and no block
             // index entry carries it.
             store::PutLe64(s.b.data() + n + 8, 0x7FFFFFF0);
             s.FixPageCrc(s.PageOf(n));
         }},
    };
    return cases;
}

TEST(PstCheckDamage, EachDamageGivesItsKindAndExitOne) {
    ScratchDir dir;
    const auto source = StorePath("pstsdk-sample1-unicode.pst");
    // If the base store had violations of its own, a case could pass without its damage having
    // been noticed.
    ASSERT_TRUE(check::CheckStoreFile(source).violations.empty()) << "the base store must be clean";
    for (const auto& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the file, so damages do not add up from one case
        // to the next.
        UnicodeStore s{ReadFileBytes(source)};
        const std::vector<uint8_t> before = s.b;
        c.damage(s);
        ASSERT_NE(s.b, before) << "the damage changed nothing";
        const auto path = dir / "damaged.pst";
        WriteFileBytes(path, s.b);
        const check::CheckReport r = check::CheckStoreFile(path);
        // The damage must leave the file readable as a store. Otherwise the tool would end with 2
        // and not with the 1 expected below.
        ASSERT_TRUE(r.readable) << r.error;
        EXPECT_TRUE(r.Has(c.kind)) << Listing(r);
        const auto cli = RunCheck(path);
        EXPECT_EQ(cli.exitCode, 1);
        // The tab closes the kind field, so nameid-bucket-missing cannot pass for nameid-bucket.
        EXPECT_NE(cli.out.find(std::string(c.kind) + "\t"), std::string::npos);
    }
}

TEST(PstCheckDamage, AnsiAndFourKDamageIsFound) {
    ScratchDir dir;
    // ANSI: a flipped byte in the node index root page breaks its CRC.
    {
        auto b = ReadFileBytes(StorePath("pstsdk-sample2-ansi.pst"));
        // In the ANSI header the node index root offset is a 32-bit field at 188, unlike the
        // 64-bit one at 224 that UnicodeStore reads.
        const uint32_t nbt = Le32(b.data() + 188);
        b[nbt + 3] ^= 0x20;
        WriteFileBytes(dir / "a.pst", b);
        const auto r = check::CheckStoreFile(dir / "a.pst");
        EXPECT_TRUE(r.Has("page-crc")) << Listing(r);
    }
    // 4K: the AMap's cbAMapFree changed (with the header CRCs kept right).
    {
        auto b = ReadFileBytes(StorePath("ost4k-pdf.ost"));
        store::PutLe64(b.data() + 200, Le64(b.data() + 200) - 512);
        store::PutLe32(b.data() + 4, store::ComputeCrc(b.data() + 8, 471));
        store::PutLe32(b.data() + 524, store::ComputeCrc(b.data() + 8, 516));
        WriteFileBytes(dir / "k.ost", b);
        const auto r = check::CheckStoreFile(dir / "k.ost");
        EXPECT_TRUE(r.Has("header-amap-free")) << Listing(r);
        // Shows that the header CRC was renewed correctly, so the finding above comes from the
        // free total alone.
        EXPECT_FALSE(r.Has("header-crc-partial"));
    }
}

// ---------------------------------------------------------------- no store
TEST(PstCheckGarbage, NonStoresExitTwoWithAMessage) {
    ScratchDir dir;
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(5000);
    for (auto& x : noise) x = static_cast<uint8_t>(rng());
    std::vector<uint8_t> magicOnly(600, 0);
    // The magic and version 23 let the file get past a test of its first bytes, while the zeros
    // after them describe no usable store.
    magicOnly[0] = '!', magicOnly[1] = 'B', magicOnly[2] = 'D', magicOnly[3] = 'N', magicOnly[10] = 23;
    auto headerOnly = ReadFileBytes(StorePath("pstsdk-sample1-unicode.pst"));
    // Cuts the file down to 600 bytes. The header fields survive, but the index roots they point
    // to are gone.
    headerOnly.resize(600);
    auto badVersion = ReadFileBytes(StorePath("pstsdk-sample1-unicode.pst"));
    badVersion[10] = 99;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"empty", {}},
        {"noise", noise},
        {"magic and zeros", magicOnly},
        {"header only", headerOnly},
        {"unknown version", badVersion},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = dir / "f.pst";
        WriteFileBytes(path, bytes);
        const auto r = check::CheckStoreFile(path);
        EXPECT_FALSE(r.readable);
        EXPECT_FALSE(r.error.empty());
        const auto cli = RunCheck(path);
        EXPECT_EQ(cli.exitCode, 2);
        // The tool has to print the same message that the library call returned, and print it on
        // the error stream.
        EXPECT_NE(cli.err.find(r.error), std::string::npos) << cli.err;
    }
    const auto missing = RunCheck(dir / "nope.pst");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
    const auto folder = RunCheck(dir.path());
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_NE(folder.err.find("is not a regular file"), std::string::npos);
    // A FIFO with no writer would block a plain open and read.
    const auto fifo = dir / "fifo.pst";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto r = check::CheckStoreFile(fifo);
    EXPECT_FALSE(r.readable);
    EXPECT_NE(r.error.find("is not a regular file"), std::string::npos);
}

TEST(PstCheckGarbage, CutAndNoisyStoresAreReportedNotFatal) {
    ScratchDir dir;
    for (const std::string name : {"pstsdk-sample1-unicode.pst", "pstsdk-sample2-ansi.pst", "ost4k-pdf.ost"}) {
        SCOPED_TRACE(name);
        WriteDamagedCopy(StorePath(name), dir / "cut.pst", Damage::CutTwoThirds);
        const auto cut = check::CheckStoreFile(dir / "cut.pst");
        // A cut store may be refused outright. If it is still read, the header's file size no
        // longer fits the shortened file, and that must be reported.
        if (cut.readable) {
            EXPECT_TRUE(cut.Has("header-eof")) << Listing(cut);
        }
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            WriteDamagedCopy(StorePath(name), dir / "noise.pst", Damage::NoisePages, seed);
            const auto r = check::CheckStoreFile(dir / "noise.pst");
            // Noise may hit the header or a page further in, so both outcomes are accepted: not
            // readable, or readable with violations. Silence is not.
            EXPECT_TRUE(!r.readable || r.ViolationCount() > 0);
        }
    }
}

}  // namespace
