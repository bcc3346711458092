// Damaged headers and files that are not stores: the header's own checks,
// the variant and index roots found from the pages when they fail, the
// switch to the advanced scan, the saves of stores whose header is zeroed,
// and the failure of files in which nothing proves a store.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <regex>

#include <zlib.h>

#include "scan/scan_job.h"
#include "store/header_check.h"
#include "store/types.h"
#include "tests/damage_kit.h"
#include "tests/recording_sinks.h"
#include "tests/reencode_kit.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class RecordingPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring& t) override {
        messages.push_back(t);
        return false;
    }
    std::vector<std::wstring> messages;
};

store::HeaderVerdict VerdictOf(const std::vector<uint8_t>& file) {
    return store::CheckHeader(file.data(), std::min<size_t>(file.size(), store::layout::kHeaderMinUnicode),
                              file.size());
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(HeaderChecks, EverySampleStoreHeaderHoldsAndItsFactsAreTheHeaders) {
    for (const std::string& name : AllStoreNames()) {
        const auto bytes = ReadFileBytes(StorePath(name));
        EXPECT_TRUE(VerdictOf(bytes).Trusted()) << name;
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(StorePath(name))) << name;
        EXPECT_TRUE(st.headerTrusted()) << name;
        EXPECT_EQ(st.inferredFacts(), 0) << name;
        EXPECT_TRUE(st.InferredFactsText().empty()) << name;
    }
}

// Each check catches its own field; a header that fails one is not trusted.
TEST(HeaderChecks, EachCheckFailsOnItsOwnField) {
    for (const char* name : {"pstsdk-sample1-unicode.pst", "pstsdk-sample2-ansi.pst", "ost4k-calendar.ost"}) {
        const auto pristine = ReadFileBytes(StorePath(name));
        const bool ansi = VerdictOf(pristine).Trusted() && store::Le16(pristine.data() + 10) < 20;
        struct Case {
            const char* what;
            std::function<void(std::vector<uint8_t>&)> bend;
            bool store::HeaderVerdict::* flag;
        };
        const Case cases[] = {
            {"magic", [](auto& f) { f[1] = 'X'; }, &store::HeaderVerdict::magic},
            {"client magic", [](auto& f) { f[9] = 'Q'; }, &store::HeaderVerdict::clientMagic},
            {"partial CRC", [](auto& f) { f[4] ^= 1; }, &store::HeaderVerdict::crc},
            // A byte the partial CRC does not cover but the full one does.
            {"full CRC", [](auto& f) { f[500] ^= 1; }, &store::HeaderVerdict::crc},
            {"version", [](auto& f) { f[10] = 22; }, &store::HeaderVerdict::versionKnown},
            {"roots", [&](auto& f) {
                 const auto h = store::layout::HeaderFieldsOf(store::layout::VariantOfVersion(store::Le16(f.data() + 10)));
                 PutLe32(f, h.nbtRoot, 0xFFFFFF00u);
             }, &store::HeaderVerdict::rootsInside},
        };
        for (const Case& c : cases) {
            if (ansi && std::strcmp(c.what, "full CRC") == 0) continue;  // ANSI headers have none
            auto f = pristine;
            c.bend(f);
            const store::HeaderVerdict v = VerdictOf(f);
            EXPECT_FALSE(v.*c.flag) << name << " " << c.what;
            EXPECT_FALSE(v.Trusted()) << name << " " << c.what;
        }
    }
    // "SO" (an offline store) is a store's client magic as much as "SM".
    auto f = ReadFileBytes(StorePath("pstsdk-sample1-unicode.pst"));
    f[9] = 'O';
    EXPECT_TRUE(VerdictOf(f).clientMagic);
}

// Header facts that fail their checks but that the pages confirm stay; the
// facts the pages contradict are replaced, and said so.
TEST(HeaderChecks, ThePagesDecideOnlyWhatTheyContradict) {
    ScratchDir dir;
    const auto pristine = ReadFileBytes(StorePath("pstsdk-sample1-unicode.pst"));
    store::PstStore ref;
    ASSERT_TRUE(ref.OpenStore(StorePath("pstsdk-sample1-unicode.pst")));
    const uint64_t nbt = ref.nbtRoot(), bbt = ref.bbtRoot();
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> bend;
        uint8_t inferred;
    };
    const Case cases[] = {
        {"CRC only", [](auto& f) { f[4] ^= 0xFF; }, 0},
        // The message store's node reads as a heap only in the store's own
        // encoding, and so decides it at open.
        {"encoding byte (in the CRC)", [](auto& f) { f[513] = 2; }, 0},
        // Read in the right layout, the header's roots name the right pages.
        {"version says ANSI", [](auto& f) { f[10] = 14; }, store::kInferredLayout | store::kInferredEncoding},
        {"node root names the block root", [&](auto& f) { PutLe32(f, 224, static_cast<uint32_t>(bbt)); }, store::kInferredRoots},
        {"block root zeroed", [](auto& f) { PutLe32(f, 240, 0); }, store::kInferredRoots},
    };
    for (const Case& c : cases) {
        auto f = pristine;
        c.bend(f);
        WriteFileBytes(dir / "copy.pst", f);
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(dir / "copy.pst")) << c.what;
        EXPECT_FALSE(st.headerTrusted()) << c.what;
        EXPECT_EQ(st.inferredFacts(), c.inferred) << c.what;
        EXPECT_EQ(st.isAnsi(), 0) << c.what;
        EXPECT_EQ(st.nbtRoot(), nbt) << c.what;
        EXPECT_EQ(st.bbtRoot(), bbt) << c.what;
        EXPECT_EQ(st.InferredFactsText().empty(), c.inferred == 0) << c.what;
        // Every case keeps or finds the store's own encoding.
        EXPECT_EQ(st.cryptMethod(), ref.cryptMethod()) << c.what;
    }
}

TEST(HeaderDamage, ZeroedHeaderFactsComeFromThePages) {
    ScratchDir dir;
    for (const std::string& name : AllStoreNames()) {
        // The copy first: on Windows an open store is shared with nobody.
        const auto copy = dir / ("z-" + name);
        WriteDamagedCopy(StorePath(name), copy, Damage::Header);
        store::PstStore ref;
        ASSERT_TRUE(ref.OpenStore(StorePath(name)));
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(copy)) << name;
        EXPECT_FALSE(st.headerTrusted()) << name;
        EXPECT_EQ(st.variant(), ref.variant()) << name;
        EXPECT_EQ(st.nbtRoot(), ref.nbtRoot()) << name;
        EXPECT_EQ(st.bbtRoot(), ref.bbtRoot()) << name;
        EXPECT_EQ(st.inferredFacts(), store::kInferredLayout | store::kInferredRoots | store::kInferredEncoding) << name;
        // The node index read from the found root holds the same folders.
        ref.CollectFolders();
        st.CollectFolders();
        EXPECT_EQ(st.folderNodes().nid, ref.folderNodes().nid) << name;
    }
}

TEST(HeaderDamage, AStandardScanSwitchesToTheAdvancedScanAndSaysWhatWasInferred) {
    ScratchDir dir;
    for (const char* name : {"pstsdk-sample2-ansi.pst", "tika-testpst.pst", "ost4k-pdf.ost"}) {
        const auto copy = dir / "copy.pst";
        WriteDamagedCopy(StorePath(name), copy, Damage::Header);
        scan::FolderTreeModel tree;
        RecordingStatusSink status;
        RecordingPrompt prompt;
        scan::ScanJob job(tree, status, prompt);
        ASSERT_TRUE(job.RunScan(copy, false)) << name;
        EXPECT_TRUE(job.switchedToAdvanced()) << name;
        ASSERT_EQ(prompt.messages.size(), 1u) << name;
        EXPECT_EQ(prompt.messages[0], scan::kSwitchToAdvancedText);
        EXPECT_GT(job.parser()->slow.MessageCount(), 0u) << name;  // the page scan ran
        const std::wstring said = job.parser()->store.InferredFactsText();
        EXPECT_NE(said.find(L"header is damaged"), std::wstring::npos) << name;
        EXPECT_EQ(status.detail.back(), said) << name;
    }
}

// ---------------------------------------------------------------- saves

// A saved message file with what differs between two saves of one store
// taken out: the MIME boundaries and the save-time date of undated items.
std::string Normalised(std::string text) {
    std::smatch m;
    std::vector<std::string> boundaries;
    for (auto it = text.cbegin(); std::regex_search(it, text.cend(), m, std::regex("boundary=\"([^\"]+)\""));
         it = m.suffix().first)
        boundaries.push_back(m[1]);
    for (const std::string& b : boundaries)
        for (size_t at; (at = text.find(b)) != std::string::npos;) text.replace(at, b.size(), "BOUNDARY");
    const size_t date = text.find("Date: ");
    if (date != std::string::npos) text.erase(date, text.find('\n', date) - date);
    return text;
}

// Every saved message file, by its folder and its normalised content.
std::map<std::pair<std::string, std::string>, size_t> SavedMessages(const fs::path& root) {
    std::map<std::pair<std::string, std::string>, size_t> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() != ".eml") continue;
        const auto bytes = ReadFileBytes(e.path());
        ++out[{fs::relative(e.path().parent_path(), root).string(), Normalised({bytes.begin(), bytes.end()})}];
    }
    return out;
}

struct SaveCount {
    size_t pristine = 0, saved = 0;
};

SaveCount CompareSaves(const fs::path& pristineStore, const fs::path& damagedStore, const fs::path& work) {
    const std::string cli = std::string(MORVANE_CLI_PATH) + " save ";
    for (const auto& [store, out] : {std::pair{pristineStore, work / "p"}, std::pair{damagedStore, work / "d"}}) {
        fs::remove_all(out);
        const auto r = RunCommand(cli + Quote(store.string()) + " --format eml --all --quiet --dest " + Quote(out.string()));
        EXPECT_EQ(r.exitCode, 0) << store << r.err;
    }
    const auto a = SavedMessages(work / "p"), b = SavedMessages(work / "d");
    SaveCount c;
    for (const auto& [key, n] : a) {
        c.pristine += n;
        const auto it = b.find(key);
        c.saved += it == b.end() ? 0 : std::min(n, it->second);
    }
    return c;
}

TEST(HeaderDamage, ZeroedHeaderSavesTheMessagesOfEveryStoreInTheirOwnFolders) {
    ScratchDir dir;
    struct Copy {
        std::string label;
        fs::path pristine;
    };
    std::vector<Copy> copies;
    for (const std::string& name : AllStoreNames()) copies.push_back({name, StorePath(name)});
    // Copies with every data block under another encoding, the header's
    // encoding byte saying so (before it is zeroed with the rest).
    for (const char* name : {"pstsdk-sample1-unicode.pst", "pstsdk-sample2-ansi.pst", "enron.pst"}) {
        for (int method : {store::kCryptCyclic, store::kCryptNone}) {
            const std::string label = std::string(name) + (method == store::kCryptCyclic ? " cyclic" : " plain");
            const auto path = dir / (label + ".pst");
            WriteFileBytes(path, Reencoded(name, method, static_cast<uint8_t>(method)));
            copies.push_back({label, path});
        }
    }
    SaveCount all;
    std::printf("%-40s %8s %8s\n", "store", "pristine", "header zeroed");
    for (const Copy& c : copies) {
        const auto damaged = dir / "damaged.pst";
        WriteDamagedCopy(c.pristine, damaged, Damage::Header);
        const SaveCount n = CompareSaves(c.pristine, damaged, dir.path());
        std::printf("%-40s %8zu %8zu\n", c.label.c_str(), n.pristine, n.saved);
        all.pristine += n.pristine;
        all.saved += n.saved;
        EXPECT_GT(n.pristine, 0u) << c.label;
        EXPECT_GE(n.saved * 100, n.pristine * 99) << c.label;
    }
    std::printf("%-40s %8zu %8zu\n", "all", all.pristine, all.saved);
}

// ------------------------------------------------------------ not stores

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A PNG image: signature, header chunk, compressed pixel data, end chunk.
std::vector<uint8_t> PngImage() {
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    };
    const uint32_t w = 300, h = 300;
    std::vector<uint8_t> raw;
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w * 3; ++x) raw.push_back(static_cast<uint8_t>((x * y) ^ (rng() & 7)));
    }
    std::vector<uint8_t> packed(compressBound(raw.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, raw.data(), raw.size());
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(png, "IHDR", {0, 0, 1, 44, 0, 0, 1, 44, 8, 2, 0, 0, 0});
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

TEST(NotAStore, FilesThatHoldNoStoreFailWithTheirOwnText) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "root:x:0:0:root:/root:/bin/bash line " + std::to_string(i) + "\n";
    WriteFileBytes(dir / "text.ost", {text.begin(), text.end()});
    WriteFileBytes(dir / "image.ost", PngImage());
    WriteFileBytes(dir / "random.ost", RandomBytes(1 << 20, 11));
    // A ZIP archive of this program's sources, renamed (made by the build
    // machine's Python, which a Windows build cannot start).
    std::vector<const char*> names = {"text.ost", "image.ost", "random.ost", "sparse.ost"};
    if (kHostToolsRun) {
        names.push_back("archive.ost");
        const auto zip = RunCommand("python3 -c " +
                                    Quote("import sys,zipfile,pathlib\n"
                                          "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                          "[z.write(p) for p in sorted(pathlib.Path(sys.argv[2]).glob('*.*'))]\n") +
                                    " " + Quote((dir / "archive.ost").string()) + " " +
                                    Quote(std::string(MORVANE_SOURCE_DIR) + "/store"));
        ASSERT_EQ(zip.exitCode, 0) << zip.err;
    }
    // A large file of nothing: given up after a bounded look, not read whole.
    {
        std::ofstream big(dir / "sparse.ost", std::ios::binary);
        big.seekp((256 << 20) - 1);
        big.put('\0');
    }
    const std::wstring expected = L"This file is not an Outlook data file.";
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        ASSERT_TRUE(fs::exists(path));
        store::PstStore st;
        EXPECT_FALSE(st.OpenStore(path));
        EXPECT_EQ(st.lastError(), expected);
        EXPECT_FALSE(st.IsOpen());

        scan::FolderTreeModel tree;
        RecordingStatusSink status;
        RecordingPrompt prompt;
        scan::ScanJob job(tree, status, prompt);
        EXPECT_FALSE(job.RunScan(path, false));
        EXPECT_TRUE(job.openFailed());
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0], expected);

        const auto r = RunCommand(std::string(MORVANE_CLI_PATH) + " info " + Quote(path.string()));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "This file is not an Outlook data file.\n");
        EXPECT_TRUE(r.out.empty());
    }
}

// A store whose header is gone and whose pages are all noise holds nothing
// that proves it a store; one intact index page is enough to say it is one.
TEST(NotAStore, OnePageThatProvesItselfMakesAStore) {
    ScratchDir dir;
    auto f = ReadFileBytes(StorePath("pstsdk-sample2-ansi.pst"));
    store::PstStore ref;
    ASSERT_TRUE(ref.OpenStore(StorePath("pstsdk-sample2-ansi.pst")));
    const uint64_t root = ref.nbtRoot();
    std::vector<uint8_t> page(f.begin() + static_cast<std::ptrdiff_t>(root), f.begin() + static_cast<std::ptrdiff_t>(root + 512));
    auto noise = RandomBytes(f.size(), 5);
    WriteFileBytes(dir / "noise.pst", noise);
    std::copy(page.begin(), page.end(), noise.begin() + static_cast<std::ptrdiff_t>(root));
    WriteFileBytes(dir / "one-page.pst", noise);

    store::PstStore a;
    EXPECT_FALSE(a.OpenStore(dir / "noise.pst"));
    EXPECT_EQ(a.lastError(), L"This file is not an Outlook data file.");
    store::PstStore b;
    ASSERT_TRUE(b.OpenStore(dir / "one-page.pst"));
    EXPECT_EQ(b.isAnsi(), 1);
    EXPECT_EQ(b.nbtRoot(), root);
    EXPECT_EQ(b.bbtRoot(), 0u);  // none found: the page scan works alone
    EXPECT_NE(b.InferredFactsText().find(L"node index root (no block index root)"), std::wstring::npos);
}

}  // namespace
