// The sample stores: every one opens with the right variant and encoding,
// and the reader's folder and message nodes agree with an independent walk
// of the node index.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "store/crypt.h"
#include "store/heap.h"
#include "store/pst_store.h"
#include "tests/reencode_kit.h"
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
    const std::string variant = st.isFourK() ? "4k" : (st.isAnsi() ? "ansi" : "unicode");
    EXPECT_EQ(variant, e["variant"].get<std::string>());
    EXPECT_EQ(st.wVer(), e["wVer"].get<int>());
    EXPECT_EQ(st.cryptMethod(), e["bCryptMethod"].get<int>());
}

TEST_P(StoreFixture, NodesMatchAnIndependentWalk) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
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
    ASSERT_GT(st.folderNodes().size(), 0u);
    for (size_t i = 0; i < st.folderNodes().size(); ++i) {
        std::vector<uint8_t> data;
        ASSERT_TRUE(st.ReadRawBlock(st.folderNodes().dataBid[i], data)) << i;
        store::BlockStartList starts;
        st.NormalizeBlock(data, static_cast<uint32_t>(st.folderNodes().dataBid[i]),
                          static_cast<uint32_t>(st.folderNodes().dataBid[i] >> 32), &starts);
        EXPECT_FALSE(store::ReadPcRecords(data.data(), data.size(), &starts).empty()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(All, StoreFixture, ::testing::ValuesIn(AllStoreNames()), [](const auto& info) {
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Folder property records of a store, read through its node index.
std::vector<std::vector<store::PcRecord>> FolderRecords(const std::filesystem::path& p, int* methodAfter = nullptr) {
    std::vector<std::vector<store::PcRecord>> out;
    store::PstStore st;
    EXPECT_TRUE(st.OpenStore(p));
    st.CollectFolders();
    for (size_t i = 0; i < st.folderNodes().size(); ++i) {
        std::vector<uint8_t> data;
        st.ReadRawBlock(st.folderNodes().dataBid[i], data);
        store::BlockStartList starts;
        st.NormalizeBlock(data, static_cast<uint32_t>(st.folderNodes().dataBid[i]), 0, &starts);
        out.push_back(store::ReadPcRecords(data.data(), data.size(), &starts));
    }
    if (methodAfter) *methodAfter = st.cryptMethod();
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

// The encoding is settled at open and no block changes it afterwards: a
// block that is no heap but whose stored bytes happen to carry the heap
// signature (once in 256 blocks of attachment data) used to switch a
// permute-encoded store to "none" for every read after it. Also a block
// that reads as a heap in another encoding: the store's own encoding has
// already been proven by its message store node.
TEST(Encodings, TheEncodingIsSettledAtOpenAndNoBlockChangesIt) {
    const auto original = FolderRecords(StorePath("enron.pst"));
    ASSERT_FALSE(original.empty());
    ScratchDir dir;
    struct Case {
        int method;
        uint8_t headerSays;
    };
    for (Case c : {Case{store::kCryptPermute, 1}, Case{store::kCryptCyclic, 2}, Case{store::kCryptCyclic, 0},
                   Case{store::kCryptNone, 1}}) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " header " + std::to_string(c.headerSays));
        const auto copy = dir / "copy.pst";
        WriteFileBytes(copy, Reencoded("enron.pst", c.method, c.headerSays));
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(copy));
        EXPECT_EQ(st.cryptMethod(), c.method);
        // Stored bytes with the heap signature at their third byte, and a
        // heap as every other encoding would write it.
        std::vector<uint8_t> signatureByChance(64, 0x5A);
        signatureByChance[2] = 0xEC;
        std::vector<std::vector<uint8_t>> blocks{signatureByChance};
        for (int other : {store::kCryptNone, store::kCryptPermute, store::kCryptCyclic}) {
            if (other == c.method) continue;
            std::vector<uint8_t> heap(64, 0);
            heap[0] = 40;  // the page map's offset
            heap[2] = 0xEC;
            heap[3] = 0xBC;
            if (other != store::kCryptNone) store::DecodeBlock(heap.data(), heap.size(), 0x1234, false, other);
            blocks.push_back(heap);
        }
        for (std::vector<uint8_t>& b : blocks) {
            store::BlockStartList starts;
            st.NormalizeBlock(b, 0x1234, 0, &starts);
            EXPECT_EQ(st.cryptMethod(), c.method);
        }
        st.CollectFolders();
        std::vector<std::vector<store::PcRecord>> records;
        for (size_t i = 0; i < st.folderNodes().size(); ++i) {
            std::vector<uint8_t> data;
            st.ReadRawBlock(st.folderNodes().dataBid[i], data);
            store::BlockStartList starts;
            st.NormalizeBlock(data, static_cast<uint32_t>(st.folderNodes().dataBid[i]), 0, &starts);
            records.push_back(store::ReadPcRecords(data.data(), data.size(), &starts));
        }
        EXPECT_TRUE(SameRecords(records, original));
    }
}

}  // namespace
