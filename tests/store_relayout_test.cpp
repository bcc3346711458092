// The stores the recovery tests build are laid out anew (ANSI, another
// encoding, folders first, index pages last): each copy must read as the
// writer's own file does, by our reader, our strict check and an
// independent reader, or the damage measured on it would mean nothing.
#include <gtest/gtest.h>

#include "tests/built_stores.h"
#include "tests/damage_kit.h"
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

        if (fs::exists("/usr/bin/readpst")) {
            const fs::path out = dir / "readpst";
            fs::create_directories(out);
            const CommandResult r = RunCommand("readpst -q -e -o " + Quote(out.string()) + " " + Quote(copy.string()));
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(FilesUnder(out), want.size());
        }
    }
}

}  // namespace
namespace {
TEST(StoreRelayout, DISABLED_Debug) {
    const fs::path dir = "/work/tmp-36/exp";
    ShapedStore a;
    a.name = L"ansi-permute";
    a.folders = {{L"Inbox", 30}, {L"Sent Items", 12}, {L"Inbox\\Clientes", 7}};
    a.seed = 11;
    fs::path w;
    const fs::path p = WriteShapedStore(dir, a, &w);
    const char* d = std::getenv("DMG");
    const Damage kind = d && std::string(d) == "cut" ? Damage::CutTwoThirds : Damage::ZeroAllNodePages;
    WriteDamagedCopy(p, dir / "damaged.pst", kind, 7);
    const auto pristine = SaveEverything(p, false);
    const auto m = CompareSaves(pristine, SaveEverything(dir / "damaged.pst", true));
    std::printf("saved %zu intact %zu own %zu\n", m.saved, m.intact, m.ownFolder);
}
}  // namespace
namespace {
TEST(StoreRelayout, DISABLED_Names) {
    const fs::path dir = "/work/tmp-36/exp";
    engine::pst::PstSettings settings;
    auto w = engine::MakePstWriter(settings);
    std::wstring err;
    fs::create_directories(dir / "w");
    ASSERT_TRUE(w->Open(dir / "w", L"names.pst", err));
    ShapedStore s;
    s.ansi = false;
    s.maxAttachments = 2;
    std::mt19937 rng(5);
    const std::pair<const wchar_t*, int> folders[] = {{L"Inbox", 8}, {L"Inbox\\SubInbox", 2}, {L"Calendar", 3}, {L"Contacts", 2}, {L"Sent Items", 2}};
    for (auto [path, n] : folders) {
        engine::FolderClass cls = std::wstring(path) == L"Calendar" ? engine::FolderClass::Appointment :
            std::wstring(path) == L"Contacts" ? engine::FolderClass::Contact : engine::FolderClass::Note;
        ASSERT_TRUE(w->CreateFolder(path, cls, err));
        for (int i = 0; i < n; ++i) ASSERT_TRUE(w->AddItem(ShapedMail(s, path, i, rng), {}, err));
    }
    fs::path file; std::wstring name;
    ASSERT_TRUE(w->Close(file, name, err));
    RelayoutOptions o;
    o.ansi = false;
    const char* mode = std::getenv("MODE");
    uint64_t cal = std::getenv("CAL") ? std::stoull(std::getenv("CAL"), nullptr, 0) : 0x80c2;
    OlderVersion v;
    v.nid = 0x8082;
    v.overwrittenBy = cal;
    v.overEdit = [](std::vector<uint8_t>& h) { SetPcInt32(h, 0x3602, 1); };
    o.olderVersions.push_back(v);
    o.droppedNodes.push_back(0x8082);
    if (mode && std::string(mode) == "first") o.rewrittenLast = false;
    WriteFileBytes(dir / "names.pst", RelayoutStore(ReadFileBytes(file), o));
    WriteDamagedCopy(dir / "names.pst", dir / "names-damaged.pst", Damage::ZeroNodeRoot);
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    SilentPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    ASSERT_TRUE(job.RunScan(dir / "names-damaged.pst", true));
    auto& t = job.parser()->folderTable;
    for (size_t r = 0; r < t.size(); ++r)
        std::printf("%zu %s %s nid %llx parent %llx count %u\n", r, platform::WideToUtf8(t.name[r]).c_str(),
                    platform::WideToUtf8(t.containerClass[r]).c_str(), (unsigned long long)t.nid[r], (unsigned long long)t.parentNid[r], t.contentCount[r]);
    std::printf("rebuild ran %d items %zu\n", int(job.parser()->rebuild.ran), job.parser()->rebuild.items.size());
}
}  // namespace
