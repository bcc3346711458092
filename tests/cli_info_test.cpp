// morvane-cli info and the command line's id parsing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_common.h"
#include "tests/test_support.h"

using namespace testing_support;

namespace {

// Zero, leading blanks or signs get no special leniency: the whole text must be digits of its
// base. The largest 64-bit value still parses, while a longer number gives no value instead of
// wrapping round.
TEST(CliIds, DecimalAndHexadecimal) {
    EXPECT_EQ(cli::ParseId("290"), 290u);
    EXPECT_EQ(cli::ParseId("0x122"), 0x122u);
    EXPECT_EQ(cli::ParseId("0X200024"), 0x200024u);
    EXPECT_EQ(cli::ParseId("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "0x", "12a", "-1", "0x1g", "99999999999999999999999", " 1"})
        EXPECT_FALSE(cli::ParseId(bad).has_value()) << bad;
}

TEST(CliInfo, JsonCarriesTheHeaderAndFolders) {
    const auto r = RunCommand(std::string(MORVANE_CLI_PATH) + " info " +
                              Quote(StorePath("pstsdk-sample2-ansi.pst").string()) + " --json --messages");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["wVer"], 14);
    EXPECT_EQ(j["variant"], "ansi");
    EXPECT_EQ(j["cryptMethod"], 1);
    EXPECT_TRUE(j["nbtRoot"].is_number_unsigned());
    EXPECT_TRUE(j["bbtRoot"].is_number_unsigned());
    ASSERT_FALSE(j["folders"].empty());
    size_t messages = 0;
    for (const auto& f : j["folders"]) {
        for (const char* k : {"nid", "dataBid", "subBid", "parentNid"}) EXPECT_TRUE(f[k].is_number()) << k;
        // The low five bits of a node id are its type, and 2 is a normal folder; 0x122 & 0x1F, for
        // instance, is 2.
        EXPECT_EQ(f["nid"].get<uint64_t>() & 0x1F, 2u);
        messages += f["messages"].size();
    }
    // The sum is taken over the folders, so it does not matter which of them holds the one
    // message.
    EXPECT_EQ(messages, 1u);
}

TEST(CliInfo, UnopenableFileGivesTheOpenFailure) {
    ScratchDir dir;
    // The scratch folder itself is the second path: something that exists but is no file must fail
    // with the same text and exit code as a missing file.
    for (const std::string& path : {(dir / "none.ost").string(), dir.path().string()}) {
        const auto r = RunCommand(std::string(MORVANE_CLI_PATH) + " info " + Quote(path));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Unable to open source file. Please make sure that file is not shared.\n");
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
