// What a PST or MSG save keeps of each item and folder, measured by the
// independent fidelity tool (its own reader of the written PSTs, olefile for
// the MSG files) over every sample store, and held to the figures a lossless
// save reaches: every property that is not one any writer must compute
// afresh, of the items, their recipient rows, attachments and embedded
// messages; every folder at its own place with its class and attributes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const fs::path kTool = fs::path(MORVANE_FIXTURES_DIR) / ".." / "fidelity" / "run.sh";

double Share(uint64_t part, uint64_t whole) { return whole == 0 ? 1.0 : double(part) / double(whole); }

uint64_t Count(const nlohmann::json& counter, const char* key) {
    return counter.contains(key) ? counter[key].get<uint64_t>() : 0;
}

struct Figures {
    uint64_t total = 0, equal = 0, rTotal = 0, rEqual = 0, aTotal = 0, aEqual = 0, paired = 0, unpaired = 0;
};

Figures Sum(const nlohmann::json& report) {
    Figures f;
    for (const auto& [cls, c] : report["per_class"].items()) {
        f.total += Count(c, "total_ne");
        f.equal += Count(c, "equal_ne");
        f.rTotal += Count(c, "r_total_ne");
        f.rEqual += Count(c, "r_equal_ne");
        f.aTotal += Count(c, "a_total_ne");
        f.aEqual += Count(c, "a_equal_ne");
        f.paired += Count(c, "paired");
        f.unpaired += Count(c, "unpaired");
    }
    return f;
}

TEST(Fidelity, PstAndMsgSavesKeepEveryItemAndFolder) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!fs::exists(kTool)) GTEST_SKIP() << "the fidelity tool is not here: " << kTool;
    ScratchDir out;
    const fs::path build = fs::path(MORVANE_CLI_PATH).parent_path();
    const auto run = RunCommand("BUILD=" + Quote(build.string()) + " STORES=" +
                                Quote((FixturesDir() / "stores").string()) + " OUT=" + Quote(out.path().string()) +
                                " " + Quote(kTool.string()));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    for (const char* name : {"report_pst.json", "report_msg.json"}) {
        SCOPED_TRACE(name);
        std::ifstream in(out / name);
        ASSERT_TRUE(in) << run.out << run.err;
        const nlohmann::json report = nlohmann::json::parse(in);
        const Figures f = Sum(report);
        // Every item of the sources is found in the output.
        EXPECT_GT(f.paired, 400u);
        EXPECT_EQ(f.unpaired, 0u);
        // Non-empty properties equal: items, recipient rows, attachments.
        EXPECT_GE(Share(f.equal, f.total), 0.99) << f.equal << " of " << f.total;
        EXPECT_GE(Share(f.rEqual, f.rTotal), 0.99) << f.rEqual << " of " << f.rTotal;
        EXPECT_GE(Share(f.aEqual, f.aTotal), 0.99) << f.aEqual << " of " << f.aTotal;
        // Embedded messages, and their properties.
        const nlohmann::json& att = report["att"];
        EXPECT_EQ(Count(att, "embedded_kept"), Count(att, "embedded_src"));
        EXPECT_GE(Share(Count(att, "emb_equal"), Count(att, "emb_total")), 0.95);
        // Categories and meetings' global object ids.
        for (const char* key : {"N:00020329-0000-0000-c000-000000000046:name:Keywords",
                                "N:6ed8da90-450b-101b-98da-00aa003f1305:lid:0x0003",
                                "N:6ed8da90-450b-101b-98da-00aa003f1305:lid:0x0023"}) {
            SCOPED_TRACE(key);
            EXPECT_GT(Count(report["src_count"], key), 0u);
            EXPECT_EQ(Count(report["lost"], key), 0u);
            EXPECT_EQ(Count(report["changed"], key), 0u);
        }
        // Every folder of the IPM subtrees at its own path.
        const nlohmann::json& fold = report["fold"];
        EXPECT_GT(Count(fold, "ipm_src"), 100u);
        EXPECT_EQ(Count(fold, "ipm_found_same_path"), Count(fold, "ipm_src"));
        if (std::string(name) != "report_pst.json") continue;
        // A PST keeps the folders' own attributes: none added at the top,
        // the hidden ones hidden, every container class as it was (and none
        // made up for a folder that had none).
        EXPECT_EQ(Count(fold, "out_folders_with_no_source_ipm_folder"), 0u);
        // Nothing that lay outside a store's IPM subtree is found at a path
        // below the new top. The tool counts each store's root there (its
        // path, empty, is also the new top's below itself), so one a store.
        EXPECT_EQ(Count(fold, "outside_ipm_copied_as_visible_folder"), report["stores"].size());
        EXPECT_GT(Count(fold, "hidden_attr_src"), 30u);
        EXPECT_EQ(Count(fold, "hidden_attr_kept"), Count(fold, "hidden_attr_src"));
        EXPECT_EQ(Count(fold, "cc_kept"), Count(fold, "cc_src"));
        EXPECT_EQ(Count(fold, "cc_none_became"), 0u);
        // And the rest of their properties, empty ones too. What differs is
        // what must: the count of associated items (not saved), the special
        // folders named anew as the new store's (or left out when they are
        // not in it), the new top's own name.
        EXPECT_GE(Share(Count(fold, "fprops_equal"), Count(fold, "fprops_total")), 0.975)
            << Count(fold, "fprops_equal") << " of " << Count(fold, "fprops_total");
    }
}

}  // namespace
