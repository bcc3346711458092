/*
 * Tests the decoder that turns a compressed RTF value into plain RTF, in memory, into a file, and
 * from a message's property list. A value is a 16-byte header of four little-endian fields
 * (COMPSIZE, the decoded size, the type, a CRC) and a body of literals and dictionary references.
 * Tests take a known vector or build a body token by token, often patch one header field, then
 * compare the decoded bytes. File tests work in a folder made for each test. The last test decodes
 * the real bodies found in the sample stores.
 */
#include "render/rtf_decompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/temp_paths.h"
#include "platform/text.h"
#include "store/message_reader.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "tests/file_size_cap.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte; an odd digit at the end is dropped. Writing the bound as i + 1
// keeps an empty string from wrapping the unsigned size.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A C string passed here ends at its first zero byte, so expected texts cannot contain one.
Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Overwrites four bytes in place, lowest byte first, without growing the buffer: at + 4 must not
// exceed its size. Offset 0 is COMPSIZE and offset 8 the compression type.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A value with a header in front of `body`: COMPSIZE covers the body exactly.
Bytes MakeValue(uint32_t compType, const Bytes& body) {
    Bytes v(16 + body.size());
    // COMPSIZE counts what follows its own four bytes, that is 12 more header bytes plus the body.
    // A 5-byte body gives 17, and 17 + 4 is the whole value of 21 bytes. The decoded size and the
    // CRC stay zero.
    PutLe32(v, 0, static_cast<uint32_t>(body.size() + 12));
    PutLe32(v, 8, compType);
    std::copy(body.begin(), body.end(), v.begin() + 16);
    return v;
}

// A dictionary reference token: 12-bit offset, run length 2 to 17, big-endian.
void PutRef(Bytes& b, unsigned offset, unsigned length) {
    // Offset 207 with length 17 gives 0xCF0 | 15 = 0xCFF, stored as 0x0C 0xFF. A length above 17
    // would spill into the offset bits and one below 2 would wrap.
    const unsigned token = (offset << 4) | (length - 2);
    b.push_back(static_cast<uint8_t>(token >> 8));
    b.push_back(static_cast<uint8_t>(token));
}

// The opening bytes of the dictionary the format preloads before decoding, so a reference can copy
// text the stream never held. Only the first 17 bytes are compared.
const char kInitialDictionaryStart[] = "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}";

struct Vector {
    const char* name;
    const char* hex;
    const char* decoded;
};

// The two published examples: plain literals and references, and a run
// that copies bytes it has just written.
const Vector kVectors[] = {
    {"hello world",
     "2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c0900206277"
     "05b06c647d0a800fa0",
     "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
    {"overlapping run", "1a0000001c0000004c5a4675e2d44b51410004205758595a0d6e7d010eb0",
     "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
};

// Decodes into a fresh buffer. The success flag is optional, for tests that only compare the
// bytes; an empty result alone does not tell a refusal from an empty body.
Bytes Decode(const Bytes& value, bool* ok = nullptr) {
    Bytes out;
    const bool r = render::DecompressRtf(value.data(), value.size(), out);
    if (ok != nullptr) *ok = r;
    return out;
}

// Gives each file test a new folder with a GUID in its name, so parallel runs cannot meet in the
// same files.
class RtfDecompressFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path base = platform::PrivateTempFolder();
        ASSERT_FALSE(base.empty());
        folder_ = base / ("rtf-test-" + platform::WideToUtf8(platform::NewGuidText()));
        // create_directories returns false for a folder that already exists, so this also proves
        // the folder is new.
        ASSERT_TRUE(fs::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(folder_, ec);
    }
    // A file that cannot be opened reads as empty, so tests that care whether the file exists have
    // to ask for that separately.
    static Bytes ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path folder_;
};

TEST(RtfDecompress, PublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        bool ok = false;
        EXPECT_EQ(Decode(FromHex(v.hex), &ok), FromText(v.decoded));
        EXPECT_TRUE(ok);
    }
    // The same 43 stands in the vector's header as 0x2b, and the test with the capped file size
    // relies on the body being longer than its cap.
    EXPECT_EQ(std::strlen(kVectors[0].decoded), 43u);
}

TEST(RtfDecompress, CrcIsNotChecked) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        Bytes value = FromHex(v.hex);
        // Bytes 12 to 15 hold the CRC. Flipping bits in all four makes it wrong for certain, and
        // the output must not change.
        for (int i = 12; i < 16; ++i) value[i] ^= 0x5A;
        bool ok = false;
        EXPECT_EQ(Decode(value, &ok), FromText(v.decoded));
        EXPECT_TRUE(ok);
    }
}

TEST(RtfDecompress, CompSizePastTheBufferStopsAtTheBuffer) {
    // 0xFFFFFFFC and up would wrap to a tiny end if COMPSIZE + 4 were taken
    // in 32 bits.
    for (uint32_t compSize : {0x2Eu, 0x1000u, 0x7FFFFFFFu, 0xFFFFFFFBu, 0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
        for (const Vector& v : kVectors) {
            SCOPED_TRACE(std::string(v.name) + ", COMPSIZE " + std::to_string(compSize));
            Bytes value = FromHex(v.hex);
            PutLe32(value, 0, compSize);
            bool ok = false;
            EXPECT_EQ(Decode(value, &ok), FromText(v.decoded));
            EXPECT_TRUE(ok);
        }
    }
}

TEST(RtfDecompress, TruncatedValueGivesAPrefix) {
    for (const Vector& v : kVectors) {
        const Bytes full = FromHex(v.hex);
        const Bytes expected = FromText(v.decoded);
        size_t previous = 0;
        // Cuts after each length from the bare header up to one byte short. COMPSIZE still names
        // the full length, so the end of the buffer has to stop the decoder. The output must be a
        // prefix of the full text and never shrink as more input arrives.
        for (size_t cut = 16; cut < full.size(); ++cut) {
            SCOPED_TRACE(std::string(v.name) + ", cut at " + std::to_string(cut));
            const Bytes value(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
            bool ok = false;
            const Bytes out = Decode(value, &ok);
            EXPECT_TRUE(ok);
            ASSERT_LE(out.size(), expected.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
            EXPECT_GE(out.size(), previous);
            previous = out.size();

            // A COMPSIZE that ends early reads no further than a cut buffer.
            Bytes early = full;
            // COMPSIZE + 4 is the end of the value, so cut - 4 ends it exactly at the cut: for a
            // cut at 20 it is 16. The bytes behind it are still in the buffer but must not be
            // read.
            PutLe32(early, 0, static_cast<uint32_t>(cut - 4));
            EXPECT_EQ(Decode(early), out);
        }
    }
}

TEST(RtfDecompress, NoDataAfterTheHeaderGivesEmptyOutput) {
    struct Case {
        const char* what;
        uint32_t compSize;
        size_t extra;
    };
    // The data ends at COMPSIZE + 4, so 0, 3 and 12 end it at bytes 4, 7 and 16, none of them past
    // the 16-byte header. An end inside the header counts as no data, not as an error.
    const Case cases[] = {
        {"header only", 12, 0},
        {"COMPSIZE 0 with data behind", 0, 20},
        {"COMPSIZE 3 with data behind", 3, 20},
        {"COMPSIZE 12 with data behind", 12, 20},
        {"COMPSIZE past a header-only value", 0xFFFFFFFF, 0},
    };
    for (uint32_t type : {render::kRtfCompressedMagic, render::kRtfUncompressedMagic}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Bytes value = MakeValue(type, Bytes(c.extra, 'x'));
            PutLe32(value, 0, c.compSize);
            bool ok = false;
            EXPECT_TRUE(Decode(value, &ok).empty());
            EXPECT_TRUE(ok);
        }
    }
}

TEST(RtfDecompress, MelaIsCopiedUnchanged) {
    const Bytes body = FromText("{\\rtf1\\ansi plain \x01\x02\xff text}\r\n");
    EXPECT_EQ(Decode(MakeValue(render::kRtfUncompressedMagic, body)), body);

    Bytes value = MakeValue(render::kRtfUncompressedMagic, body);
    // The data ends at 17 + 4 = 21, five bytes into the body. The uncompressed form obeys COMPSIZE
    // just as the compressed one does, and is likewise limited by the buffer when COMPSIZE is too
    // large.
    PutLe32(value, 0, 12 + 5);
    EXPECT_EQ(Decode(value), Bytes(body.begin(), body.begin() + 5));
    PutLe32(value, 0, 0xFFFFFFFF);
    EXPECT_EQ(Decode(value), body);
}

TEST(RtfDecompress, UnknownHeaderIsRefused) {
    const Bytes good = FromHex(kVectors[0].hex);
    for (uint32_t type : {0u, 0x76465A4Cu, 0x6C656D61u /* "mela" */, 0x4C5A4675u /* bytes reversed */}) {
        Bytes value = good;
        PutLe32(value, 8, type);
        // Starts as true so that the check below shows the decoder reported the refusal.
        bool ok = true;
        EXPECT_TRUE(Decode(value, &ok).empty());
        EXPECT_FALSE(ok) << std::hex << type;
    }
    for (size_t length = 0; length < 16; ++length) {
        // The buffer is filled beforehand because a refused value must also clear old output, not
        // just leave it alone. Lengths 0 to 15 cannot hold the header.
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(render::DecompressRtf(good.data(), length, out)) << length;
        EXPECT_TRUE(out.empty());
    }
    Bytes out;
    EXPECT_FALSE(render::DecompressRtf(nullptr, 100, out));
}

TEST(RtfDecompress, RunCopiesBytesItWritesInTheSameRun) {
    // Literals "AB", then a 17-byte run starting two bytes back: the run
    // reads its own output and repeats "AB".
    Bytes body = {0x04, 'A', 'B'};
    // Control byte 0x04 is read from its lowest bit: literal, literal, reference. The literals
    // land at 207 and 208, where the preloaded text ends, so offset 207 is two bytes behind the
    // write position. Copying must go byte by byte, as 15 of the 17 bytes do not exist when the
    // run starts. The result is 2 + 17 = 19 characters.
    PutRef(body, 207, 17);
    bool ok = false;
    EXPECT_EQ(Decode(MakeValue(render::kRtfCompressedMagic, body), &ok), FromText("ABABABABABABABABABA"));
    EXPECT_TRUE(ok);
}

TEST(RtfDecompress, RunReadsTheInitialDictionary) {
    Bytes body = {0x01};
    // Offset 0 with length 7 copies the first seven preloaded bytes. The next control bit is 0, so
    // the X after it is a literal.
    PutRef(body, 0, 2 + 5);  // "{\rtf1\"
    body.push_back('X');
    EXPECT_EQ(Decode(MakeValue(render::kRtfCompressedMagic, body)), FromText("{\\rtf1\\X"));
}

TEST(RtfDecompress, ReferenceToTheWritePositionEndsTheStream) {
    Bytes body = {0x02, 'A'};
    // The literal went to 207, so the next write goes to 208. A reference to exactly that position
    // is the end mark; its length is ignored, and the bytes after it must not show up in the
    // output.
    PutRef(body, 208, 4);              // the write position after one literal
    body.insert(body.end(), {0x00, 'B', 'C'});  // never reached
    bool ok = false;
    EXPECT_EQ(Decode(MakeValue(render::kRtfCompressedMagic, body), &ok), FromText("A"));
    EXPECT_TRUE(ok);
}

TEST(RtfDecompress, HalfAReferenceAtTheEndIsDropped) {
    // A reference takes two bytes and only one is left. In the first body it is the first token,
    // in the second it follows a literal, which must be kept.
    for (const Bytes& body : {Bytes{0x01, 0x00}, Bytes{0x02, 'A', 0x00}}) {
        bool ok = false;
        const Bytes out = Decode(MakeValue(render::kRtfCompressedMagic, body), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, body.size() == 2 ? Bytes{} : FromText("A"));
    }
}

TEST(RtfDecompress, LongestRunsStayBoundedByTheInput) {
    // Every token a 17-byte run from offset 0: the most output two input
    // bytes can give. Offset 0 is never the write position here (it starts
    // at 207 and 80 runs do not wrap).
    const int groups = 10;
    Bytes body;
    for (int g = 0; g < groups; ++g) {
        // Control byte 0xFF marks all eight tokens as references, so a group is 17 input bytes and
        // gives 8 * 17 = 136 output bytes. Ten groups end at position 207 + 1360 = 1567, well
        // inside the 4096-byte dictionary.
        body.push_back(0xFF);
        for (int t = 0; t < 8; ++t) PutRef(body, 0, 17);
    }
    const Bytes out = Decode(MakeValue(render::kRtfCompressedMagic, body));
    ASSERT_EQ(out.size(), static_cast<size_t>(groups * 8 * 17));
    const Bytes run(kInitialDictionaryStart, kInitialDictionaryStart + 17);
    for (size_t i = 0; i < out.size(); i += 17) {
        EXPECT_TRUE(std::equal(run.begin(), run.end(), out.begin() + static_cast<std::ptrdiff_t>(i))) << i;
    }
}

TEST(RtfDecompress, RandomValuesNeverOverrun) {
    // Run under the address sanitizer this shows any read or write outside
    // the value, the dictionary or the output.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        const size_t length = 16 + rng() % 700;
        Bytes value(length);
        for (auto& b : value) b = static_cast<uint8_t>(rng());
        // The type is overwritten because a random one would nearly always be refused at the
        // header, and the token loop would never run. One value in seven takes the plain copy
        // path.
        PutLe32(value, 8, (i % 7 == 0) ? render::kRtfUncompressedMagic : render::kRtfCompressedMagic);
        // For a third of the values the end of the buffer alone sets the limit; the others keep a
        // random COMPSIZE.
        if (i % 3 == 0) PutLe32(value, 0, 0xFFFFFFFF);
        bool ok = false;
        const Bytes out = Decode(value, &ok);
        ASSERT_TRUE(ok);
        // Two input bytes never give more than 17 output bytes.
        ASSERT_LE(out.size(), (length - 16) * 17 / 2);
    }
}

TEST_F(RtfDecompressFileTest, WritesTheDecodedBytesToTheFile) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        const fs::path out = folder_ / "body.Rtf";
        const Bytes value = FromHex(v.hex);
        ASSERT_TRUE(render::DecompressRtf(value.data(), value.size(), out));
        EXPECT_EQ(ReadFile(out), FromText(v.decoded));
    }
}

TEST_F(RtfDecompressFileTest, ExistingFileIsTruncated) {
    const fs::path out = folder_ / "old.Rtf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Its 10000 bytes are far more than the 28 written next, so leftovers would show.
    std::ofstream(out, std::ios::binary) << std::string(10000, 'z');
    const Bytes value = FromHex(kVectors[1].hex);
    ASSERT_TRUE(render::DecompressRtf(value.data(), value.size(), out));
    EXPECT_EQ(ReadFile(out), FromText(kVectors[1].decoded));
}

TEST_F(RtfDecompressFileTest, EmptyStreamGivesAnEmptyFile) {
    const fs::path out = folder_ / "empty.Rtf";
    const Bytes value = MakeValue(render::kRtfCompressedMagic, {});
    // An empty result is still a success and must leave a file of zero bytes, unlike a refused
    // value, which leaves none.
    ASSERT_TRUE(render::DecompressRtf(value.data(), value.size(), out));
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(RtfDecompressFileTest, RefusedValueMakesNoFile) {
    const fs::path out = folder_ / "none.Rtf";
    Bytes value = FromHex(kVectors[0].hex);
    // The header has to be judged before the file is created; otherwise a refusal would leave an
    // empty file behind. The call with length 15 covers a header that is too short.
    PutLe32(value, 8, 0x12345678);
    EXPECT_FALSE(render::DecompressRtf(value.data(), value.size(), out));
    EXPECT_FALSE(render::DecompressRtf(value.data(), 15, out));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RtfDecompressFileTest, UncreatableFileIsAFailure) {
    const Bytes value = FromHex(kVectors[0].hex);
    // The parent folder does not exist, and the decoder is expected to fail, not to create it.
    EXPECT_FALSE(render::DecompressRtf(value.data(), value.size(), folder_ / "missing" / "body.Rtf"));
    EXPECT_FALSE(render::DecompressRtf(value.data(), value.size(), folder_));  // a folder, not a file
}

TEST_F(RtfDecompressFileTest, BodyThatCannotBeWrittenWhollyIsRemoved) {
    const fs::path out = folder_ / "cut.Rtf";
    const Bytes value = FromHex(kVectors[0].hex);
    bool ok = true;
    {
        // The cap lives in a block of its own, so it is destroyed before the checks and the
        // fixture's cleanup. With 10 bytes allowed, creating the file works but writing the 43
        // bytes does not.
        FileSizeCap cap(10);
        ASSERT_TRUE(cap.ok());
        ok = render::DecompressRtf(value.data(), value.size(), out);
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(out)) << "ten bytes of a 43-byte body must not pass for the body";
}

// One property list and what WriteRtfBody must make of it. The fill function gets an empty list
// and the test's folder, where it can place a value file for the list to refer to.
struct RtfBodyCase {
    const char* what;
    void (*fill)(store::PropertyList& list, const fs::path& folder);
    const char* expected;  // nullptr: false and no file
};

void WriteBytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void AddMemory(store::PropertyList& list, uint16_t id, uint16_t type, const Bytes& b) {
    list.AppendValue(id, type, b.data(), static_cast<uint32_t>(b.size()));
}

const RtfBodyCase kRtfBodyCases[] = {
    {"value in memory",
     [](store::PropertyList& l, const fs::path&) { AddMemory(l, 0x1009, 0x0102, FromHex(kVectors[0].hex)); },
     kVectors[0].decoded},
    {"value in its own file",
     [](store::PropertyList& l, const fs::path& f) {
         WriteBytes(f / "v.Bin", FromHex(kVectors[1].hex));
         l.AppendFile(0x1009, 0x0102, f / "v.Bin");
     },
     kVectors[1].decoded},
    {"among other properties",
     [](store::PropertyList& l, const fs::path&) {
         AddMemory(l, 0x0037, 0x001F, Bytes{'s', 0, 'u', 0});
         // A second valid compressed body under another tag: picking by type and not by tag would
         // give this text.
         AddMemory(l, 0x1000, 0x0102, FromHex(kVectors[1].hex));
         AddMemory(l, 0x1009, 0x0102, FromHex(kVectors[0].hex));
     },
     kVectors[0].decoded},
    {"first of two records decides",
     [](store::PropertyList& l, const fs::path&) {
         // Both records would decode, to different texts, so the output shows which one was used.
         AddMemory(l, 0x1009, 0x0102, FromHex(kVectors[1].hex));
         AddMemory(l, 0x1009, 0x0102, FromHex(kVectors[0].hex));
     },
     kVectors[1].decoded},
    {"no such property",
     [](store::PropertyList& l, const fs::path&) { AddMemory(l, 0x1000, 0x0102, FromHex(kVectors[0].hex)); }, nullptr},
    {"not binary",
     [](store::PropertyList& l, const fs::path&) { AddMemory(l, 0x1009, 0x001F, FromHex(kVectors[0].hex)); }, nullptr},
    {"first record not binary",
     [](store::PropertyList& l, const fs::path&) {
         // The first record with the tag settles the matter. The binary one behind it would decode
         // but must not be looked for.
         AddMemory(l, 0x1009, 0x0003, Bytes{1, 0, 0, 0});
         AddMemory(l, 0x1009, 0x0102, FromHex(kVectors[0].hex));
     },
     nullptr},
    {"empty value", [](store::PropertyList& l, const fs::path&) { AddMemory(l, 0x1009, 0x0102, Bytes{}); }, nullptr},
    {"empty value file",
     [](store::PropertyList& l, const fs::path& f) {
         WriteBytes(f / "e.Bin", Bytes{});
         l.AppendFile(0x1009, 0x0102, f / "e.Bin");
     },
     nullptr},
    {"value file gone",
     [](store::PropertyList& l, const fs::path& f) { l.AppendFile(0x1009, 0x0102, f / "missing.Bin"); }, nullptr},
    {"unknown compression",
     [](store::PropertyList& l, const fs::path&) {
         // The value is found and is binary, so here the refusal comes from the decoder itself.
         Bytes v = FromHex(kVectors[0].hex);
         PutLe32(v, 8, 0xDEADBEEF);
         AddMemory(l, 0x1009, 0x0102, v);
     },
     nullptr},
};

TEST_F(RtfDecompressFileTest, WriteRtfBodyTakesTheBinaryValueFromMemoryOrFile) {
    for (const RtfBodyCase& c : kRtfBodyCases) {
        SCOPED_TRACE(c.what);
        const fs::path out = folder_ / "body.Rtf";
        std::error_code ec;
        // All cases share one output name. Without this removal, a body written by an earlier case
        // would fail the check that no file was made.
        fs::remove(out, ec);
        store::PropertyList list;
        c.fill(list, folder_);
        const bool ok = render::WriteRtfBody(list, render::kPidTagRtfCompressed, out);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(fs::exists(out));
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(ReadFile(out), FromText(c.expected));
        }
    }
}

// Every compressed RTF body in the sample stores: each must decode to
// exactly the size its header announces and start as RTF does.
TEST(RtfDecompressStores, RealBodiesDecodeToTheirAnnouncedSize) {
    size_t bodies = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(MORVANE_FIXTURES_DIR) / "stores")) {
        const std::string name = entry.path().filename().string();
        store::PstStore st;
        // Stores that fail to open are passed over, which is why the count at the end has to show
        // that something was decoded.
        if (!st.OpenStore(entry.path())) continue;  // the store tests cover stores that do not open
        st.CollectFolders();
        for (size_t i = 0; i < st.folderNodes().size(); ++i) {
            st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t dataBid, uint64_t nid, uint64_t subBid) {
                store::MessageRecord m = store::ReadMessage(st, dataBid, subBid);
                const store::PropertyRecord* r = m.props.FindProperty(render::kPidTagRtfCompressed);
                // Returns from the callback only, so the walk goes on with the next message. The
                // same holds for the ASSERT checks below, which end the callback and not the test.
                if (r == nullptr || r->type != store::kPtypBinary) return;
                const auto value = m.props.GetBytes(render::kPidTagRtfCompressed);
                ASSERT_TRUE(value.has_value());
                // Makes sure the whole header is there before the decoded size is read at offset
                // 4.
                ASSERT_GE(value->size(), 16u) << name << " node " << nid;
                Bytes out;
                ASSERT_TRUE(render::DecompressRtf(value->data(), value->size(), out)) << name << " node " << nid;
                EXPECT_EQ(out.size(), store::Le32(value->data() + 4)) << name << " node " << nid;
                // The min keeps the range inside a body shorter than five bytes; the comparison
                // then fails without reading past the end.
                EXPECT_EQ(std::string(out.begin(), out.begin() + std::min<size_t>(5, out.size())), "{\\rtf")
                    << name << " node " << nid;
                ++bodies;
            });
        }
    }
    // Without this the test would pass when no store opened or none held such a body.
    EXPECT_GT(bodies, 0u) << "no RTF body found in the sample stores";
    std::printf("[ INFO     ] %zu RTF bodies decoded\n", bodies);
}

}  // namespace
