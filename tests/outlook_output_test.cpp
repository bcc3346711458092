// Whole saves for Outlook through the command line and the engine: every
// sample store to a PST and to MSG files, checked by the strict checkers and
// read back against the EML save of the same store.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kCli = MORVANE_CLI_PATH;
const std::string kValidators = MORVANE_FIXTURES_DIR "/../validators";

// Files with `extension` per folder, relative to `root`.
std::map<std::string, size_t> FilesPerFolder(const fs::path& root, const std::string& extension) {
    std::map<std::string, size_t> counts;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && it->path().extension() == extension)
            ++counts[fs::relative(it->path().parent_path(), root).string()];
    }
    return counts;
}

size_t Total(const std::map<std::string, size_t>& counts) {
    size_t n = 0;
    for (const auto& [folder, c] : counts) n += c;
    return n;
}

CommandResult Save(const fs::path& store, const std::string& format, const fs::path& dest) {
    return RunCommand(kCli + " save " + Quote(store.string()) + " --format " + format + " --dest " +
                      Quote(dest.string()) + " --all --quiet");
}

// The name of the folder a save for Outlook maps onto the new store's top:
// the store's IPM subtree, whatever its name, as the scan finds it.
std::string IpmSubtreeName(const fs::path& store) {
    const auto scan = RunCommand(kCli + " scan " + Quote(store.string()) + " --json");
    const auto j = nlohmann::json::parse(scan.out, nullptr, false);
    if (j.is_discarded()) return {};
    const uint64_t nid = j.value("ipmSubtree", uint64_t{0});
    for (const auto& f : j["folders"])
        if (f["nid"].get<uint64_t>() == nid) return f["name"].get<std::string>();
    return {};
}

// Folders with their top folder written as "<top>": the folder named `top`
// at the top of the tree, or (when `top` is empty) the output's own top. An
// EML save names the IPM subtree's folders below it only when the subtree
// has one of the two names it knows; a save for Outlook puts them below the
// new store's top whatever the name.
std::map<std::string, size_t> UnderTheTop(const std::map<std::string, size_t>& counts, const std::string& top) {
    std::map<std::string, size_t> out;
    for (const auto& [folder, n] : counts) {
        std::string f = folder;
        if (top.empty() ? f == "." : f == top)
            f = "<top>";
        else if (!top.empty() && f.rfind(top + "/", 0) == 0)
            f = f.substr(top.size() + 1);
        out[f] += n;
    }
    return out;
}

class SampleStore : public ::testing::TestWithParam<std::string> {};

// The PST holds every folder's items: the EML save of the PST lists, folder
// by folder, as many messages as the EML save of the source.
TEST_P(SampleStore, SavedPstPassesTheCheckersAndHoldsEveryItem) {
    // Under Windows scripts/windows/compare-cli runs these saves and their
    // checkers from the build machine.
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    const fs::path source = StorePath(GetParam());
    ScratchDir dir;
    const auto saved = Save(source, "pst", dir / "pst");
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    std::vector<fs::path> psts;
    for (const auto& e : fs::directory_iterator(dir / "pst")) psts.push_back(e.path());
    ASSERT_EQ(psts.size(), 1u) << saved.out;
    const fs::path pst = psts[0];

    const auto check = RunCommand(kCli + " check " + Quote(pst.string()));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const auto lint = RunCommand("/usr/bin/python3 " + Quote(kValidators + "/pst_lint.py") + " " + Quote(pst.string()));
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;

    ASSERT_EQ(Save(source, "eml", dir / "source-eml").exitCode, 0);
    const auto back = Save(pst, "eml", dir / "pst-eml");
    ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
    const auto want = UnderTheTop(FilesPerFolder(dir / "source-eml", ".eml"), IpmSubtreeName(source));
    const auto got = UnderTheTop(FilesPerFolder(dir / "pst-eml", ".eml"), "Top of Personal Folders");
    EXPECT_EQ(got, want);
    EXPECT_EQ(Total(got), Total(want));

    // Item for item, the PST gives back the source's messages: headers,
    // recipients, bodies, attachments and embedded messages, byte for byte
    // but for MIME boundaries and the save-time Date of undated items.
    // Contacts too: their fields are found through each store's own
    // name-to-id map, however the PST numbers its named properties.
    const auto same = RunCommand("/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/eml_save_diff.py") +
                                 " --tops " + Quote(IpmSubtreeName(source)) + " " + Quote("Top of Personal Folders") +
                                 " --dirs " + Quote((dir / "source-eml").string()) + " " +
                                 Quote((dir / "pst-eml").string()));
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;

    // Two independent readers, libpff and pst-extractor, find in the PST the
    // messages they find in the source: subjects, senders, classes,
    // recipients, attachment names and sizes.
    const auto package = RunCommand(Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/npm_package.sh") +
                                    " @hiraokahypertools/pst-extractor");
    std::string extractor;
    if (package.exitCode == 0 && !package.out.empty())
        extractor = package.out.substr(0, package.out.find('\n')) + "/dist/index.js";
    const auto oracles = RunCommand("/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/pst_oracles.py") +
                                    " " + Quote(source.string()) + " " + Quote(pst.string()) + " " + Quote(extractor));
    if (oracles.exitCode != 77) {
        EXPECT_EQ(oracles.exitCode, 0) << oracles.out << oracles.err;
    }
}

// One MSG per item, in the folders the EML save uses, each passing the
// strict MSG checker.
TEST_P(SampleStore, SavedMsgFilesPassTheCheckerOnePerItem) {
    // Under Windows scripts/windows/compare-cli runs these saves and their
    // checkers from the build machine.
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    const fs::path source = StorePath(GetParam());
    ScratchDir dir;
    const auto saved = Save(source, "msg", dir / "msg");
    ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
    ASSERT_EQ(Save(source, "eml", dir / "eml").exitCode, 0);
    const auto msgs = UnderTheTop(FilesPerFolder(dir / "msg", ".msg"), "");
    EXPECT_EQ(msgs, UnderTheTop(FilesPerFolder(dir / "eml", ".eml"), IpmSubtreeName(source)));

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / "msg", ec); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || it->path().extension() != ".msg") continue;
        const auto lint =
            RunCommand("/usr/bin/python3 " + Quote(kValidators + "/msg_lint.py") + " " + Quote(it->path().string()));
        EXPECT_EQ(lint.exitCode, 0) << it->path() << "\n" << lint.out << lint.err;
    }

    // msgconvert converts every file, and each warning it prints is one of
    // its own known ones, none a fault of the file.
    const auto converted = RunCommand("/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/msgconvert_all.py") +
                                      " " + Quote((dir / "msg").string()));
    if (converted.exitCode != 77) {
        EXPECT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    }

    // msgreader reads every file, and together they hold the messages that
    // pst-extractor finds in the source: subjects, senders, classes,
    // recipients, attachment names and sizes, embedded messages.
    const auto package = RunCommand(Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/npm_package.sh") +
                                    " @hiraokahypertools/pst-extractor");
    if (package.exitCode != 0 || package.out.empty()) GTEST_SKIP() << "pst-extractor cannot be installed here";
    const std::string extractor = package.out.substr(0, package.out.find('\n')) + "/dist/index.js";
    const auto oracles = RunCommand("/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/msg_oracles.py") +
                                    " " + Quote(source.string()) + " " + Quote((dir / "msg").string()) + " " + Quote(extractor));
    if (oracles.exitCode == 77) GTEST_SKIP() << "msgreader cannot be installed here";
    EXPECT_EQ(oracles.exitCode, 0) << oracles.out << oracles.err;
}

INSTANTIATE_TEST_SUITE_P(OutlookOutput, SampleStore, ::testing::ValuesIn(AllStoreNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
