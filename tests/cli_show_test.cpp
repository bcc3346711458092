// morvane-cli show, list and save from the outside, as a batch user runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/test_support.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

std::string Cli() { return std::string(MORVANE_CLI_PATH); }

TEST(CliShow, PreparesAnItemAndKeepsItsMessageFile) {
    const std::string store = Quote(StorePath("tika-body-types.pst").string());
    const auto info = RunCommand(Cli() + " info " + store + " --json --messages");
    ASSERT_EQ(info.exitCode, 0);
    std::vector<uint64_t> nids;
    // The parsed document needs a name of its own. Looping over a member of a temporary would
    // leave the loop with a reference into a destroyed object.
    const Json parsed = Json::parse(info.out);
    for (const auto& f : parsed["folders"])
        for (const auto& m : f["messages"]) nids.push_back(m["nid"].get<uint64_t>());
    ASSERT_EQ(nids.size(), 4u);
    ScratchDir out;
    std::vector<std::string> bodies;
    for (uint64_t nid : nids) {
        char hex[32];
        // The id is passed in hexadecimal, while the saved file is named after the decimal form,
        // so this also covers the conversion between the two.
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(nid));
        const auto r = RunCommand(Cli() + " show " + store + " --node " + hex + " --out " + Quote(out.path().string()) +
                                  " --json");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = Json::parse(r.out);
        for (const char* k : {"kind", "typeName", "subject", "sender", "to", "cc", "bcc", "date", "body", "attachments",
                              "renderedText", "messageFile"})
            EXPECT_TRUE(j.contains(k)) << k;
        EXPECT_EQ(j["typeName"], "EMAIL");
        bodies.push_back(j["body"]);
        const std::string file = j["messageFile"];
        // The four items share one output folder, and naming by node id keeps their files apart.
        EXPECT_EQ(file, (out.path() / (std::to_string(nid) + ".eml")).string());
        // An independent parser reads it with the same subject (the build
        // machine's Python, which a Windows build cannot start).
        if (!kHostToolsRun) continue;
        // The script prints the number of defects the parser found and then the decoded subject,
        // so a clean message gives "0" and the subject that show reported.
        const auto py = RunCommand(
            "python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
            "print(len(m.defects)); print(str(email.header.make_header(email.header.decode_header(m['Subject']))))\" " +
            Quote(file));
        ASSERT_EQ(py.exitCode, 0) << py.err;
        EXPECT_EQ(py.out, "0\n" + j["subject"].get<std::string>() + "\n");
    }
    // Sorted so that the check does not depend on the order in which the store lists its items.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"html", "html", "rtf", "text"}));
}

TEST(CliShow, UnknownNodeAndUnopenableStore) {
    const auto r = RunCommand(Cli() + " show " + Quote(StorePath("tika-body-types.pst").string()) + " --node 0x7777");
    EXPECT_EQ(r.exitCode, 1);
    // The message has to name the node as the user typed it, so that a batch log tells which item
    // failed.
    EXPECT_NE(r.err.find("0x7777"), std::string::npos);
    const auto bad = RunCommand(Cli() + " show /no/such.ost --node 1");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "Unable to open source file. Please make sure that file is not shared.\n");
}

// The same store is saved in both formats and then listed, and the three must agree on seven
// items. The PST save must also name its output in upper case after the source store.
TEST(CliSave, EmlAndPstSavesReport) {
    ScratchDir out;
    const std::string store = Quote(StorePath("tika-testpst.pst").string());
    const auto r = RunCommand(Cli() + " save " + store + " --format eml --all --quiet --dest " + Quote(out.path().string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("7 item(s) saved"), std::string::npos) << r.out;
    const auto pst = RunCommand(Cli() + " save " + store + " --format pst --all --quiet --dest " + Quote(out.path().string()));
    EXPECT_EQ(pst.exitCode, 0) << pst.err;
    EXPECT_NE(pst.out.find("7 item(s) saved"), std::string::npos) << pst.out;
    EXPECT_NE(pst.out.find("TIKA-TESTPST.PST"), std::string::npos) << pst.out;
    // 0x8022 is a folder id, its low five bits being 2.
    const auto list = RunCommand(Cli() + " list " + store + " --folder 0x8022 --json");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const Json j = Json::parse(list.out);
    EXPECT_EQ(j["rows"].size(), 7u);
    // The keys are checked on the first row only, which the count above is expected to have
    // established.
    for (const char* k : {"importanceImage", "kindImage", "attachmentImage", "from", "subject", "date", "lost", "nid",
                          "dataBid", "subBid", "unread"})
        EXPECT_TRUE(j["rows"][0].contains(k)) << k;
}

}  // namespace
