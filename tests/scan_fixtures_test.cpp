// Standard and advanced scans of the sample stores: the folder tree is the
// one an independent reader sees, and the advanced scan adds nothing to a
// pristine store but what the file really holds.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/text.h"
#include "store/message_reader.h"
#include "store/pst_store.h"
#include "tests/damage_kit.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// Display names of the search folders (node type 3), which the reader does
// not list as folders.
std::set<std::string> SearchFolderNames(const std::filesystem::path& p) {
    std::set<std::string> names;
    // Read before the store is opened: an open store is shared with nobody
    // on Windows.
    const std::vector<uint64_t> pages = NodeIndexPages(p);
    const auto bytes = ReadFileBytes(p);
    store::PstStore st;
    if (!st.OpenStore(p)) return names;
    for (uint64_t page : pages) {
        if (page + 512 > bytes.size()) continue;
        const uint8_t* d = bytes.data() + page;
        const auto h = st.CheckPageHeader(d, false);
        if (!h.valid || h.cLevel != 0) continue;
        for (uint32_t i = 0; i < h.cEnt; ++i) {
            const uint8_t* e = d + i * h.cbEnt;
            if ((store::Le32(e) & 0x1F) != 3) continue;
            store::NodeLocation loc;
            if (!store::LocateNode(st, st.isAnsi() ? store::Le32(e + 4) : store::Le64(e + 8), 0, loc)) continue;
            names.insert(platform::WideToUtf8(store::ReadFolderProperties(st, loc).displayName));
        }
    }
    return names;
}

Json Scan(const std::string& name, bool advanced) {
    const auto r = RunCommand(std::string(MORVANE_CLI_PATH) + " scan " + Quote(StorePath(name).string()) +
                              " --json" + (advanced ? " --advanced" : ""));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Json::parse(r.out);
}

std::set<std::string> Paths(const Json& scan) {
    std::set<std::string> paths;
    std::vector<std::string> stack;
    for (const auto& f : scan["folders"]) {
        const size_t depth = f["depth"].get<size_t>();
        stack.resize(depth - 1);
        stack.push_back(f["name"].get<std::string>());
        std::string p;
        for (const auto& s : stack) p += (p.empty() ? "" : "/") + s;
        paths.insert(p);
    }
    return paths;
}

class ScanFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ScanFixture, StandardTreeIsTheIndependentReadersTree) {
    std::ifstream in(FixturesDir() / "expected-pffexport.json");
    const Json expected = Json::parse(in)[GetParam()];
    const Json scan = Scan(GetParam(), false);
    EXPECT_FALSE(scan["switchedToAdvanced"].get<bool>());
    const std::set<std::string> searchFolders = SearchFolderNames(StorePath(GetParam()));
    std::set<std::string> theirs;
    for (const auto& [path, count] : expected["folders"].items()) {
        const std::string last = path.substr(path.rfind('/') + 1);
        if (searchFolders.count(last)) continue;
        theirs.insert(path);
    }
    std::set<std::string> ours;
    for (std::string p : Paths(scan)) {
        // That reader writes '~' in names as '_'.
        for (char& c : p)
            if (c == '~') c = '_';
        ours.insert(p);
    }
    // Our well-known rows stand where the store lacks them.
    for (const char* added : {"IPM_SUBTREE", "Deleted Items"}) {
        if (!theirs.count(added)) ours.erase(added);
    }
    EXPECT_EQ(ours, theirs);

    // The store's top folders and their ancestors are open; folders with
    // content are bold.
    for (const auto& f : scan["folders"]) {
        const std::string n = f["name"].get<std::string>();
        if (n == "Top of Personal Folders" || n == "IPM_SUBTREE") EXPECT_TRUE(f["expanded"].get<bool>()) << n;
        EXPECT_EQ(f["bold"].get<bool>(), f["contentCount"].get<uint32_t>() > 0) << n;
    }
}

TEST_P(ScanFixture, AdvancedTreeHoldsTheStandardTree) {
    const Json standard = Scan(GetParam(), false), advanced = Scan(GetParam(), true);
    const auto s = Paths(standard), a = Paths(advanced);
    for (const auto& p : s) EXPECT_TRUE(a.count(p)) << p;
    // Orphan folders only where the file holds messages whose folder is gone.
    for (const auto& p : a) {
        if (s.count(p)) continue;
        EXPECT_EQ(p.rfind("Orphan Folder(s)", 0), 0u) << "unexpected folder " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ScanFixture, ::testing::ValuesIn(AllStoreNames()), [](const auto& info) {
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
