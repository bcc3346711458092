// The stores the recovery tests build are laid out anew (ANSI, another
// encoding, folders first, index pages last): each copy must read as the
// writer's own file does, by our reader, our strict check and an
// independent reader, or the damage measured on it would mean nothing.
#include <gtest/gtest.h>

#include "tests/built_stores.h"
#include "tests/save_measure.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

size_t FilesUnder(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

TEST(StoreRelayout, CopiesReadAsTheWritersFile) {
    struct Case {
        const wchar_t* name;
        bool ansi;
        int crypt;
        bool foldersFirst;
    };
    const Case cases[] = {{L"ansi-permute", true, store::kCryptPermute, false},
                          {L"ansi-cyclic", true, store::kCryptCyclic, true},
                          {L"unicode-cyclic", false, store::kCryptCyclic, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.name));
        ScratchDir dir;
        ShapedStore s;
        s.name = c.name;
        s.ansi = c.ansi;
        s.cryptMethod = c.crypt;
        s.foldersFirst = c.foldersFirst;
        s.folders = {{L"Caixa de Entrada", 14}, {L"Caixa de Entrada\\Clientes", 6}, {L"Itens Enviados", 8}};
        fs::path writer;
        const fs::path copy = WriteShapedStore(dir.path(), s, &writer);
        ASSERT_FALSE(copy.empty());

        {
            store::PstStore st;
            ASSERT_TRUE(st.OpenStore(copy));
            EXPECT_EQ(st.isAnsi(), c.ansi);
            EXPECT_EQ(st.cryptMethod(), c.crypt);
        }

        const std::vector<SavedMail> want = SaveEverything(writer, false);
        ASSERT_EQ(want.size(), 28u);
        const SaveMeasure m = CompareSaves(want, SaveEverything(copy, false));
        EXPECT_EQ(m.saved, want.size());
        EXPECT_EQ(m.ownFolder, want.size());
        EXPECT_EQ(m.intact, want.size());
        EXPECT_EQ(m.extra, 0u);

        const CommandResult check = RunCommand(std::string(MORVANE_CLI_PATH) + " check " + Quote(copy.string()));
        EXPECT_EQ(check.exitCode, 0) << check.out;

        // readpst is a Linux program, which the Windows build's tests cannot
        // start (under Wine "/usr/bin/readpst" is there all the same, on Z:).
        if (kHostToolsRun && fs::exists("/usr/bin/readpst")) {
            const fs::path out = dir / "readpst";
            fs::create_directories(out);
            // One process: with its parallel jobs a file was now and then missing
            // when it returned.
            const CommandResult r = RunCommand("readpst -q -e -j 0 -o " + Quote(out.string()) + " " + Quote(copy.string()));
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(FilesUnder(out), want.size());
        }
    }
}

}  // namespace
