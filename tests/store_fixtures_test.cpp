// The sample stores: every one opens with the right variant and encoding,
// and the reader's folder and message nodes agree with an independent walk
// of the node index.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "store/crypt.h"
#include "store/heap.h"
#include "store/pst_store.h"
#include "tests/store_builder.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

Json Expected() {
    std::ifstream in(FixturesDir() / "expected-pffexport.json");
    return Json::parse(in);
}

class StoreFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(StoreFixture, OpensWithTheRightVariantAndEncoding) {
    const Json exp = Expected();
    ASSERT_TRUE(exp.contains(GetParam()));
    const Json& e = exp[GetParam()];
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(StorePath(GetParam())));
    const std::string variant = st.isFourK ? "4k" : (st.isAnsi ? "ansi" : "unicode");
    EXPECT_EQ(variant, e["variant"].get<std::string>());
    EXPECT_EQ(st.wVer, e["wVer"].get<int>());
    EXPECT_EQ(st.cryptMethod, e["bCryptMethod"].get<int>());
}

TEST_P(StoreFixture, NodesMatchAnIndependentWalk) {
    const std::string store = StorePath(GetParam()).string();
    const auto ours = RunCommand(std::string(MORVANE_CLI_PATH) + " info " + Quote(store) + " --json --messages");
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const auto theirs = RunCommand("python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/nbt_walk.py") +
                                   " " + Quote(store));
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    const Json a = Json::parse(ours.out), b = Json::parse(theirs.out);
    EXPECT_EQ(a["folders"].size(), b["folders"].size());
    EXPECT_EQ(a, b);
    // Each folder's node can be read as a property context.
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(store));
    st.CollectFolders();
    ASSERT_GT(st.folderNodes.size(), 0u);
    for (size_t i = 0; i < st.folderNodes.size(); ++i) {
        std::vector<uint8_t> data;
        ASSERT_TRUE(st.ReadRawBlock(st.folderNodes.dataBid[i], data)) << i;
        store::BlockStartList starts;
        st.NormalizeBlock(data, static_cast<uint32_t>(st.folderNodes.dataBid[i]),
                          static_cast<uint32_t>(st.folderNodes.dataBid[i] >> 32), &starts);
        EXPECT_FALSE(store::ReadPcRecords(data.data(), data.size(), &starts).empty()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(All, StoreFixture, ::testing::ValuesIn(AllStoreNames()), [](const auto& info) {
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Every (bid, ib, cb) of a store's block index, read straight from its pages.
void CollectBlocks(const std::vector<uint8_t>& f, bool ansi, bool fourK, uint64_t page,
                   std::vector<BbtEntry>& out, int depth = 0) {
    const size_t size = fourK ? 4096 : 512;
    if (depth > 8 || page + size > f.size()) return;
    const uint8_t* p = f.data() + page;
    size_t cEnt, cbEnt, level;
    if (fourK) {
        cEnt = p[4056] | (p[4057] << 8);
        cbEnt = p[4060];
        level = p[4061];
    } else {
        const size_t at = ansi ? 496 : 488;
        cEnt = p[at];
        cbEnt = p[at + 2];
        level = p[at + 3];
    }
    for (size_t i = 0; i < cEnt; ++i) {
        const uint8_t* e = p + i * cbEnt;
        auto u32 = [](const uint8_t* q) { return uint64_t(q[0] | q[1] << 8 | q[2] << 16) | uint64_t(q[3]) << 24; };
        auto u64 = [&](const uint8_t* q) { return u32(q) | (u32(q + 4) << 32); };
        if (level == 0) {
            out.push_back({ansi ? u32(e) : u64(e), ansi ? u32(e + 4) : u64(e + 8),
                           static_cast<uint16_t>(e[ansi ? 8 : 16] | e[ansi ? 9 : 17] << 8)});
        } else {
            CollectBlocks(f, ansi, fourK, ansi ? u32(e + 8) : u64(e + 16), out, depth + 1);
        }
    }
}

// A copy of a permute-encoded store with every data block re-encoded by
// `method` and the header claiming `headerSays`.
std::vector<uint8_t> Reencoded(const std::string& name, int method, uint8_t headerSays) {
    auto f = ReadFileBytes(StorePath(name));
    store::PstStore probe;
    EXPECT_TRUE(probe.OpenStore(StorePath(name)));
    EXPECT_EQ(probe.cryptMethod, store::kCryptPermute);
    std::vector<BbtEntry> blocks;
    CollectBlocks(f, probe.isAnsi != 0, probe.isFourK, probe.bbtRoot, blocks);
    EXPECT_GT(blocks.size(), 10u);
    for (const auto& b : blocks) {
        if (b.bid & 2) continue;  // internal blocks are never encoded
        uint8_t* p = f.data() + b.ib;
        store::DecodeBlock(p, b.cb, static_cast<uint32_t>(b.bid), true, store::kCryptPermute);
        if (method == store::kCryptCyclic) store::DecodeBlock(p, b.cb, static_cast<uint32_t>(b.bid), true, method);
        if (method == store::kCryptPermute) store::DecodeBlock(p, b.cb, 0, false, method);
    }
    f[probe.isAnsi ? 461 : 513] = headerSays;
    return f;
}

// Folder property records of a store, read through its node index.
std::vector<std::vector<store::PcRecord>> FolderRecords(const std::filesystem::path& p, int* methodAfter = nullptr) {
    std::vector<std::vector<store::PcRecord>> out;
    store::PstStore st;
    EXPECT_TRUE(st.OpenStore(p));
    st.CollectFolders();
    for (size_t i = 0; i < st.folderNodes.size(); ++i) {
        std::vector<uint8_t> data;
        st.ReadRawBlock(st.folderNodes.dataBid[i], data);
        store::BlockStartList starts;
        st.NormalizeBlock(data, static_cast<uint32_t>(st.folderNodes.dataBid[i]), 0, &starts);
        out.push_back(store::ReadPcRecords(data.data(), data.size(), &starts));
    }
    if (methodAfter) *methodAfter = st.cryptMethod;
    return out;
}

bool SameRecords(const std::vector<std::vector<store::PcRecord>>& a, const std::vector<std::vector<store::PcRecord>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t k = 0; k < a[i].size(); ++k)
            if (a[i][k].id != b[i][k].id || a[i][k].type != b[i][k].type || a[i][k].value != b[i][k].value)
                return false;
    }
    return true;
}

TEST(Encodings, CyclicAndMislabelledCopiesReadLikeTheOriginal) {
    for (const char* name : {"pstsdk-sample1-unicode.pst", "pstsdk-sample2-ansi.pst", "enron.pst"}) {
        const auto original = FolderRecords(StorePath(name));
        ASSERT_FALSE(original.empty());
        ScratchDir dir;
        struct Case {
            int method;
            uint8_t headerSays;
        };
        for (Case c : {Case{store::kCryptCyclic, 2}, Case{store::kCryptCyclic, 0}, Case{store::kCryptPermute, 0},
                       Case{store::kCryptNone, 1}}) {
            const auto copy = dir / "copy.pst";
            WriteFileBytes(copy, Reencoded(name, c.method, c.headerSays));
            int methodAfter = -1;
            const auto records = FolderRecords(copy, &methodAfter);
            EXPECT_TRUE(SameRecords(records, original)) << name << " method " << c.method;
            EXPECT_EQ(methodAfter, c.method) << name;
        }
    }
}

}  // namespace
