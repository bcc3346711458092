// The compound file writer, read back by python3-olefile (opened strictly)
// and by a tree check of our own in tests/tools/cfb_dump.py.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/cfb/cfb_writer.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using cfb::CompoundFileWriter;

// The probe starts a Python process, so its result sits in a function-level static: it runs at the
// first call and later tests in the same run reuse the answer.
bool HaveOlefile() {
    static const bool have = RunCommand("/usr/bin/python3 -c 'import olefile'").exitCode == 0;
    return have;
}

// Turns UTF-16 names into the UTF-8 that the dump is compared in. A surrogate pair is joined
// before encoding: D83D DCCE gives 0x10000 + (0x3D << 10) + 0xCE = 0x1F4CE, written as F0 9F 93
// 8E. The `++i` inside that expression consumes the low half, so the loop does not encode it a
// second time.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Repeatable filler from a 32-bit xorshift: the same size and seed give the same bytes in every
// run. Xorshift cannot leave a state of zero, and the `+ 1` keeps seed 0 from starting there.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

// Decimal text, to match the dump's listing. An empty stream has checksum 0, so its line ends in
// "0 0" (size, then checksum).
std::string Crc(const std::vector<uint8_t>& v) {
    return std::to_string(crc32(0, v.data(), uInt(v.size())));
}

// Builds a file and the listing cfb_dump.py must print for it.
struct Layout {
    CompoundFileWriter w;
    // One line per entry, "D path" for a storage and "S path size crc" for a stream, in the order
    // of adding; Expected() sorts them.
    std::vector<std::string> lines;

    // `parent` and `parentPath` must describe the same storage: the writer sees only the id and
    // the listing only the path, so a mismatch shows up as a failed comparison later on.
    int Storage(int parent, const std::string& parentPath, const std::u16string& name) {
        const int id = w.AddStorage(parent, name);
        EXPECT_GE(id, 0) << Utf8(name);
        lines.push_back("D " + Join(parentPath, name));
        return id;
    }
    void Stream(int parent, const std::string& parentPath, const std::u16string& name, std::vector<uint8_t> data) {
        // The line is made before the call below, because `data` is moved into the writer and its
        // size and checksum are gone afterwards.
        lines.push_back("S " + Join(parentPath, name) + " " + std::to_string(data.size()) + " " + Crc(data));
        EXPECT_GE(w.AddStream(parent, name, std::move(data)), 0) << Utf8(name);
    }
    // The root's path is the empty string, so top-level entries get no leading slash.
    static std::string Join(const std::string& parent, const std::u16string& name) {
        return parent.empty() ? Utf8(name) : parent + "/" + Utf8(name);
    }
    // Sorts a copy by bytes, which lets tests add entries in any order; the class id line is
    // appended after sorting and so stays last.
    std::string Expected(const std::string& clsid) const {
        std::vector<std::string> sorted = lines;
        std::sort(sorted.begin(), sorted.end());
        std::string s;
        for (const auto& l : sorted) s += l + "\n";
        return s + "CLSID " + clsid + "\n";  // olefile shows a null class id as ""
    }
};

std::string Dump(const std::filesystem::path& file) {
    const auto r = RunCommand("/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/cfb_dump.py") +
                              " " + Quote(file.string()));
    // Not fatal: the output is still returned, so the caller's comparison fails too and shows how
    // far the dump got.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.out;
}

// The caller makes sure that four bytes exist at `at`. The top byte is widened to unsigned before
// its shift, since a promoted int would overflow from 0x80 upwards.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

TEST(CfbWriter, RoundTripsManyStreamsNestedStoragesAndBoundarySizes) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    Layout l;
    // Sizes on both sides of the mini stream cutoff and of the sector and
    // mini sector sizes, including an empty stream and one of exactly 4096.
    const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70000};
    uint32_t seed = 1;
    // Each stream takes a new seed, so data delivered under the wrong name changes a checksum even
    // where sizes agree.
    for (size_t s : sizes) {
        const std::string n = "size_" + std::to_string(s);
        l.Stream(CompoundFileWriter::kRoot, "", std::u16string(n.begin(), n.end()), Pattern(s, seed++));
    }
    // Enough siblings for a deep directory tree that is not full.
    for (int i = 0; i < 300; ++i) {
        // All these names are 20 characters long, so length cannot order them and the comparison
        // comes down to the digits.
        const std::string n = "__substg1.0_" + std::to_string(10000000 + i * 37);
        l.Stream(CompoundFileWriter::kRoot, "", std::u16string(n.begin(), n.end()), Pattern(size_t(i * 13 % 700), seed++));
    }
    int parent = CompoundFileWriter::kRoot;
    std::string path;
    for (int depth = 0; depth < 5; ++depth) {
        const std::u16string name = u"level" + std::u16string(1, char16_t(u'A' + depth));
        // The id and the path move down together; both name the new storage before its streams are
        // added.
        parent = l.Storage(parent, path, name);
        path = Layout::Join(path, name);
        // Sizes 0, 1500, 3000, 4500 and 6000: the two deepest levels cross the 4096-byte cutoff,
        // so nested streams are stored both ways.
        l.Stream(parent, path, u"data", Pattern(size_t(depth * 1500), seed++));
        l.Stream(parent, path, u"empty", {});
    }
    l.Storage(CompoundFileWriter::kRoot, "", u"an empty storage");

    ScratchDir dir;
    std::wstring error;
    ASSERT_TRUE(l.w.Write(dir / "many.cfb", error)) << std::string(error.begin(), error.end());
    EXPECT_EQ(Dump(dir / "many.cfb"), l.Expected(""));
}

TEST(CfbWriter, NonAsciiNamesSortAndReadBack) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    Layout l;
    // Names that differ only in case outside ASCII sort as one key: keep
    // them distinct here, and mix lengths so the order is length first.
    const std::u16string names[] = {u"Вложение", u"вложения", u"Übersicht", u"résumé.txt", u"附件", u"數據流",
                                    u"Ωmega",    u"žluťoučký", u"a",         u"B",          u"\U0001F4CE clip"};
    uint32_t seed = 7;
    for (const auto& n : names) {
        l.Stream(CompoundFileWriter::kRoot, "", n, Pattern(100 + seed * 3, seed));
        // Raised in its own statement because the call above reads `seed` twice, and the order in
        // which arguments are evaluated is not fixed.
        ++seed;
    }
    const int st = l.Storage(CompoundFileWriter::kRoot, "", u"Папка");
    l.Stream(st, Utf8(u"Папка"), u"Ärger", Pattern(5000, 99));
    // The first three fields of a class id are stored little-endian, so 0B 0D 02 00 prints as
    // 00020D0B; the last eight bytes print in stored order.
    cfb::Clsid clsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    ASSERT_TRUE(l.w.SetClsid(CompoundFileWriter::kRoot, clsid));

    ScratchDir dir;
    std::wstring error;
    ASSERT_TRUE(l.w.Write(dir / "names.cfb", error));
    EXPECT_EQ(Dump(dir / "names.cfb"), l.Expected("00020D0B-0000-0000-C000-000000000046"));
}

TEST(CfbWriter, BigStreamFromAFileNeedsDifatSectors) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    ScratchDir dir;
    // More than 109 FAT sectors (109 * 128 * 512 bytes = 7.1 MB) puts the
    // rest of the FAT sector list into DIFAT sectors.
    const auto big = Pattern(9 * 1024 * 1024 + 123, 5);
    // The 0xEE bytes before and after the payload would alter the checksum if the offset or the
    // length were misapplied.
    std::vector<uint8_t> source(1000 + big.size() + 77, 0xEE);
    std::copy(big.begin(), big.end(), source.begin() + 1000);
    WriteFileBytes(dir / "source.bin", source);

    Layout l;
    // Added by hand, since Layout::Stream takes its bytes from memory and this stream comes from a
    // range of a file.
    l.lines.push_back("S attachment " + std::to_string(big.size()) + " " + Crc(big));
    ASSERT_GE(l.w.AddFileStream(CompoundFileWriter::kRoot, u"attachment", dir / "source.bin", 1000, big.size()), 0);
    l.Stream(CompoundFileWriter::kRoot, "", u"small", Pattern(300, 6));
    std::wstring error;
    ASSERT_TRUE(l.w.Write(dir / "big.cfb", error));

    const auto bytes = ReadFileBytes(dir / "big.cfb");
    ASSERT_GE(bytes.size(), 512u);
    EXPECT_EQ(bytes.size() % 512, 0u);
    EXPECT_GT(Le32(bytes, 0x2C), 109u);             // FAT sectors
    EXPECT_GE(Le32(bytes, 0x48), 1u);               // DIFAT sectors
    // 0xFFFFFFFE is the end-of-chain mark, which stands here when there is no DIFAT sector.
    EXPECT_NE(Le32(bytes, 0x44), 0xFFFFFFFEu);      // first DIFAT sector
    EXPECT_EQ(Dump(dir / "big.cfb"), l.Expected(""));
}

TEST(CfbWriter, EmptyFileAndHeaderFields) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    ScratchDir dir;
    CompoundFileWriter w;
    std::wstring error;
    ASSERT_TRUE(w.Write(dir / "empty.cfb", error));
    const auto bytes = ReadFileBytes(dir / "empty.cfb");
    ASSERT_EQ(bytes.size(), 512u * 3);  // header, one FAT sector, one directory sector
    EXPECT_EQ(Le32(bytes, 0), 0xE011CFD0u);
    EXPECT_EQ(bytes[0x1A], 3);          // major version
    EXPECT_EQ(bytes[0x1E], 9);          // 512-byte sectors
    // The mini stream cutoff: shorter streams are packed into 64-byte mini sectors.
    EXPECT_EQ(Le32(bytes, 0x38), 4096u);
    EXPECT_EQ(Le32(bytes, 0x3C), 0xFFFFFFFEu);  // no mini FAT
    EXPECT_EQ(Dump(dir / "empty.cfb"), "CLSID \n");  // olefile shows a null class id as nothing
}

TEST(CfbWriter, RejectsBadNamesAndParents) {
    CompoundFileWriter w;
    const int stream = w.AddStream(CompoundFileWriter::kRoot, u"Stream", {1, 2, 3});
    ASSERT_GE(stream, 0);
    // Names may have at most 31 UTF-16 units, as the 64-byte field also holds a terminator. The
    // name with an embedded null is given an explicit length, or it would end at "a".
    struct Case {
        int parent;
        std::u16string name;
    } bad[] = {
        {CompoundFileWriter::kRoot, u""},
        {CompoundFileWriter::kRoot, std::u16string(32, u'x')},
        {CompoundFileWriter::kRoot, u"STREAM"},   // taken, case aside
        {CompoundFileWriter::kRoot, u"a/b"},
        {CompoundFileWriter::kRoot, u"a\\b"},
        {CompoundFileWriter::kRoot, u"a:b"},
        {CompoundFileWriter::kRoot, u"a!b"},
        {CompoundFileWriter::kRoot, std::u16string(u"a\0b", 3)},
        {stream, u"child"},                     // a stream holds no entries
        {999, u"orphan"},
    };
    for (const auto& c : bad) {
        // Each case is tried as both kinds of entry: streams and storages share one set of names,
        // so "STREAM" is taken for a storage as well.
        EXPECT_EQ(w.AddStream(c.parent, c.name, {}), -1) << Utf8(c.name);
        EXPECT_EQ(w.AddStorage(c.parent, c.name), -1) << Utf8(c.name);
    }
    EXPECT_GE(w.AddStorage(CompoundFileWriter::kRoot, std::u16string(31, u'x')), 0);
    EXPECT_FALSE(w.SetClsid(stream, cfb::Clsid{}));
    // The root, "Stream" and the 31-character storage; the refused calls added nothing.
    EXPECT_EQ(w.EntryCount(), 3u);
}

TEST(CfbWriter, NameOrderIsLengthFirstThenUpperCase) {
    EXPECT_LT(cfb::CompareNames(u"zz", u"aaa"), 0);
    EXPECT_EQ(cfb::CompareNames(u"abc", u"ABC"), 0);
    // Compared without folding, 'a' (0x61) would come after 'A' (0x41) and turn this result round.
    EXPECT_LT(cfb::CompareNames(u"abc", u"ABD"), 0);
    // Six units against seven: ß counts as one unit and is not expanded to SS.
    EXPECT_EQ(cfb::CompareNames(u"straße", u"STRASSE") < 0, true);  // shorter
    EXPECT_EQ(cfb::CompareNames(u"élan", u"ÉLAN"), 0);
    EXPECT_EQ(cfb::CompareNames(u"вложение", u"ВЛОЖЕНИЕ"), 0);
    EXPECT_EQ(cfb::CompareNames(u"ž", u"Ž"), 0);
    EXPECT_GT(cfb::CompareNames(u"b", u"A"), 0);
}

TEST(CfbWriter, UnreadableSourceFailsAndLeavesNoFile) {
    ScratchDir dir;
    WriteFileBytes(dir / "short.bin", std::vector<uint8_t>(5000, 1));
    CompoundFileWriter w;
    // Adding succeeds although the file holds 5000 of the 9000 bytes asked for; the shortfall
    // comes to light in Write().
    ASSERT_GE(w.AddFileStream(CompoundFileWriter::kRoot, u"att", dir / "short.bin", 0, 9000), 0);
    std::wstring error;
    EXPECT_FALSE(w.Write(dir / "out.cfb", error));
    EXPECT_NE(error.find(L"cannot read"), std::wstring::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cfb"));

    // A destination that cannot be created.
    CompoundFileWriter plain;
    ASSERT_GE(plain.AddStream(CompoundFileWriter::kRoot, u"s", {1}), 0);
    EXPECT_FALSE(plain.Write(dir / "no such folder" / "out.cfb", error));
    EXPECT_NE(error.find(L"cannot create"), std::wstring::npos);

    CompoundFileWriter missing;
    // A source that does not exist is accepted here too, and again it is Write() that fails.
    ASSERT_GE(missing.AddFileStream(CompoundFileWriter::kRoot, u"att", dir / "nope.bin", 0, 10), 0);
    EXPECT_FALSE(missing.Write(dir / "out2.cfb", error));
    EXPECT_FALSE(std::filesystem::exists(dir / "out2.cfb"));
}

}  // namespace
