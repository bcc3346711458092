// The layer order: every include of the project against scripts/layers.txt.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string Checker() { return std::string("/usr/bin/python3 ") + Quote(MORVANE_SOURCE_DIR "/scripts/check_layers.py"); }

void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(LayerOrder, TheProjectKeepsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "the layer checker is a build-machine script";
#endif
    const auto r = RunCommand(Checker() + " " + Quote(MORVANE_SOURCE_DIR));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 include(s) against the layer order"), std::string::npos) << r.out;
}

// A small tree with the project's own layer file: the store including from
// the save, a layer above it, must be caught; the other way round is fine.
TEST(LayerOrder, AnUpwardIncludeFails) {
#ifdef _WIN32
    GTEST_SKIP() << "the layer checker is a build-machine script";
#endif
    ScratchDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "scripts");
    fs::copy_file(MORVANE_SOURCE_DIR "/scripts/layers.txt", root / "scripts/layers.txt");
    WriteText(root / "export/save.h", "#pragma once\n#include \"store/pages.h\"\n");
    WriteText(root / "store/pages.h", "#pragma once\n#include <vector>\n#include \"platform/text.h\"\n");
    {
        const auto r = RunCommand(Checker() + " " + Quote(root.string()));
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    WriteText(root / "store/pages.cpp", "#include \"store/pages.h\"\n\n#include \"export/save.h\"\n");
    const auto r = RunCommand(Checker() + " " + Quote(root.string()));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("store/pages.cpp:3: store may not include export/save.h"), std::string::npos) << r.out;
}

}  // namespace
