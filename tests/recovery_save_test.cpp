// Recovery measured by the saved files: every sample store and the stores
// built here (index pages last in the file, blocks shared by messages) is
// damaged five ways, scanned in advanced mode and saved whole as EML; the
// files are matched to the pristine save's by subject, date and message id.
// The table prints per store and kind, with an upper bound where the damage
// destroys messages outright (cut, noise, and zeroed node pages, as a live
// block may lie in part on a stale node page): the messages whose blocks
// all survived.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "engine/pst/pst_writer.h"
#include "platform/text.h"
#include "tests/built_stores.h"
#include "tests/damage_kit.h"
#include "tests/engine_props.h"
#include "tests/mini_store.h"
#include "tests/save_measure.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

engine::Recipient Recip(uint32_t type, const std::wstring& name, const std::wstring& addr) {
    engine::Recipient r;
    r.props.push_back(Prop(0x0C15, 0x0003, U32(type)));
    r.props.push_back(Str(0x3001, name));
    r.props.push_back(Str(0x3002, L"SMTP"));
    r.props.push_back(Str(0x3003, addr));
    return r;
}

// A message of its own: subject, times, ids, a body long enough on some to
// need a subnode, recipients from a small pool (so many messages share
// them), attachments on some, one large enough for a data tree.
engine::Message BuiltMail(const std::wstring& folder, int i) {
    engine::Message m;
    const std::wstring subject = folder + L" message " + std::to_wstring(i);
    const uint64_t when = 133000000000000000ull + uint64_t(i) * 36000000000ull + folder.size() * 7000000000ull;
    m.props.push_back(Str(0x001A, L"IPM.Note"));
    m.props.push_back(Str(0x0037, subject));
    m.props.push_back(Str(0x0070, subject));
    m.props.push_back(Str(0x0C1A, L"Sender " + std::to_wstring(i % 3)));
    m.props.push_back(Str(0x0C1F, L"sender" + std::to_wstring(i % 3) + L"@example.com"));
    m.props.push_back(Str(0x0065, L"sender" + std::to_wstring(i % 3) + L"@example.com"));
    m.props.push_back(Str(0x0064, L"SMTP"));
    m.props.push_back(Prop(0x0E06, 0x0040, U64(when)));
    m.props.push_back(Prop(0x0039, 0x0040, U64(when)));
    m.props.push_back(Prop(0x0E07, 0x0003, U32(i % 4 == 0 ? 0 : 1)));
    m.props.push_back(Str(0x1035, L"<" + std::to_wstring(i) + L"." + std::to_wstring(folder.size()) + L"@built.test>"));
    std::wstring body = L"Body of " + subject + L".\r\n";
    if (i % 3 == 0)
        for (int k = 0; k < 300; ++k) body += L"Line " + std::to_wstring(k) + L" of a long body for " + subject + L"\r\n";
    m.props.push_back(Str(0x1000, body));
    m.recipients.push_back(Recip(1, L"Reader " + std::to_wstring(i % 2), L"reader@example.com"));
    if (i % 5 == 0) m.recipients.push_back(Recip(2, L"Copy Reader", L"copy@example.com"));
    if (i % 4 == 1) {
        engine::Attachment a;
        const std::wstring name = L"note-" + std::to_wstring(i) + L".bin";
        a.props.push_back(Prop(0x3705, 0x0003, U32(1)));
        a.props.push_back(Str(0x3704, name));
        a.props.push_back(Str(0x3707, name));
        a.props.push_back(Str(0x370E, L"application/octet-stream"));
        std::vector<uint8_t> data(i % 8 == 1 ? 20000 : 300);
        for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 31 + i);
        a.props.push_back(Prop(0x3701, 0x0102, std::move(data)));
        m.attachments.push_back(std::move(a));
    }
    return m;
}

// A store the PST writer writes: its index pages come last in the file, so a
// cut takes every node record with it.
fs::path WriteBuiltStore(const fs::path& dir) {
    auto w = engine::MakePstWriter();
    std::wstring err;
    EXPECT_TRUE(w->Open(dir, L"built.pst", err));
    const std::pair<const wchar_t*, int> folders[] = {
        {L"Inbox", 25}, {L"Sent Items", 12}, {L"Projects\\Alpha", 8}, {L"Projects\\Beta", 6}, {L"Archive", 30}};
    for (const auto& [path, n] : folders) {
        EXPECT_TRUE(w->CreateFolder(path, engine::FolderClass::Note, err));
        std::wstring leaf = path;
        leaf = leaf.substr(leaf.find_last_of(L'\\') == std::wstring::npos ? 0 : leaf.find_last_of(L'\\') + 1);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(w->AddItem(BuiltMail(leaf, i), {}, err));
    }
    fs::path file;
    std::wstring storeName;
    EXPECT_TRUE(w->Close(file, storeName, err));
    return file;
}

// Messages of two folders, some sharing one reference-counted block.
fs::path WriteSharedStore(const fs::path& dir) {
    MiniStore s;
    s.folders = {{0x122, 0, L"", 0, L""},
                 {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                 {0x8082, 0x8022, L"Inbox", 4, L"IPF.Note"},
                 {0x80A2, 0x8022, L"Copies", 2, L"IPF.Note"}};
    s.messages = {{0x200024, 0x8082, L"first"},          {0x200044, 0x8082, L"second"},
                  {0x200064, 0x8082, L"", true, 1},       {0x200084, 0x8082, L"", true, 0},
                  {0x2000A4, 0x80A2, L"", true, 1},       {0x2000C4, 0x80A2, L"third"}};
    const fs::path p = dir / "shared.pst";
    WriteFileBytes(p, s.Build());
    return p;
}

// Stores of the shape Outlook 97-2002 left on disk, which a cut loses most
// of: ANSI, permute- and cyclic-encoded, 36 to 49 messages with up to ten
// attachments each, the index pages last; messages read after they arrived
// (their older, unread context left behind with a stale index page naming
// it, the space of some taken since); folders and tables first or last. And
// a Unicode store of an Outlook 2003 with Portuguese folder names.
std::vector<ShapedStore> Shapes() {
    std::vector<ShapedStore> out(4);
    ShapedStore& a = out[0];
    a.name = L"ansi-permute";
    a.folders = {{L"Inbox", 30}, {L"Sent Items", 12}, {L"Inbox\\Clientes", 7}};
    a.seed = 11;
    a.rewriteEvery = 3;
    a.takenEvery = 2;
    a.rewrittenLast = false;
    ShapedStore& b = out[1];
    b.name = L"ansi-cyclic";
    b.cryptMethod = store::kCryptCyclic;
    b.folders = {{L"Inbox", 20}, {L"Itens Enviados", 10}, {L"Rascunhos", 6}};
    b.foldersFirst = true;
    b.seed = 12;
    b.rewriteEvery = 4;
    b.olderFolders = true;
    ShapedStore& c = out[2];
    c.name = L"ansi-folders-first";
    c.folders = {{L"Inbox", 26}, {L"Sent Items", 10}};
    c.foldersFirst = true;
    c.seed = 13;
    c.rewriteEvery = 2;
    c.takenEvery = 3;
    c.rewrittenLast = false;
    c.olderFolders = true;
    ShapedStore& d = out[3];
    d.name = L"unicode-pt";
    d.ansi = false;
    d.cryptMethod = store::kCryptCyclic;
    d.folders = {{L"Caixa de Entrada", 6}, {L"Itens Exclu\x00eddos", 4}};
    d.seed = 14;
    d.rewriteEvery = 5;
    return out;
}

struct Row {
    SaveMeasure m;
    size_t bound = 0;
    void Add(const Row& r) {
        m.pristine += r.m.pristine;
        m.saved += r.m.saved;
        m.ownFolder += r.m.ownFolder;
        m.intact += r.m.intact;
        m.extra += r.m.extra;
        m.foreign += r.m.foreign;
        bound += r.bound;
    }
};

const char* const kRowFormat = "%-28s %-30s %8zu %8zu %8zu %8zu %8zu %6zu %7zu\n";

void PrintHeader(const char* first) {
    std::printf("%-28s %-30s %8s %8s %8s %8s %8s %6s %7s\n", first, "damage", "pristine", "saved", "bound", "ownfold",
                "intact", "extra", "foreign");
}

TEST(RecoverySave, DamageTableOfSavedFiles) {
    ScratchDir dir;
    enum Group { kSample, kBuilt, kShaped };
    struct Entry {
        std::string name;
        fs::path path;
        Group group;
    };
    std::vector<Entry> stores;
    // Copies: a sample store may be open (and locked) by another test run.
    for (const std::string& name : AllStoreNames()) {
        const fs::path own = dir / ("pristine-" + name);
        WriteFileBytes(own, ReadFileBytes(StorePath(name)));
        stores.push_back({name, own, kSample});
    }
    stores.push_back({"built (writer, index last)", WriteBuiltStore(dir.path()), kBuilt});
    stores.push_back({"built (shared blocks)", WriteSharedStore(dir.path()), kBuilt});
    for (const ShapedStore& s : Shapes()) {
        const fs::path p = WriteShapedStore(dir.path(), s);
        ASSERT_FALSE(p.empty());
        stores.push_back({"shaped " + platform::WideToUtf8(s.name), p, kShaped});
    }

    const Damage kinds[] = {Damage::ZeroNodeRoot, Damage::ZeroAllNodePages, Damage::ZeroBlockRoot,
                            Damage::CutTwoThirds, Damage::FewNoisePages, Damage::NoisePages};
    std::map<Damage, Row> sums[3];
    PrintHeader("store");
    for (const Entry& e : stores) {
        const std::vector<SavedMail> pristine = SaveEverything(e.path, false);
        const std::vector<PristineNode> nodes = PristineNodes(e.path);
        for (Damage d : kinds) {
            const fs::path copy = dir / "copy.pst";
            const DamageReport report = WriteDamagedCopy(e.path, copy, d, 7);
            Row r;
            r.m = CompareSaves(pristine, SaveEverything(copy, true));
            if (d == Damage::CutTwoThirds || d == Damage::NoisePages || d == Damage::FewNoisePages ||
                d == Damage::ZeroAllNodePages) {
                for (const PristineNode& n : nodes) {
                    bool whole = true;
                    for (const auto& [off, len] : n.extents) whole = whole && report.Untouched(off, len);
                    r.bound += whole ? 1 : 0;
                }
            } else {
                r.bound = r.m.pristine;
            }
            std::printf(kRowFormat, e.name.c_str(), DamageName(d), r.m.pristine, r.m.saved, r.bound, r.m.ownFolder,
                        r.m.intact, r.m.extra, r.m.foreign);
            EXPECT_EQ(r.m.foreign, 0u) << e.name << ", " << DamageName(d);
            sums[e.group][d].Add(r);
        }
    }
    const char* const groupNames[] = {"sample stores", "built stores", "shaped stores"};
    for (int g = 0; g < 3; ++g) {
        PrintHeader(groupNames[g]);
        for (Damage d : kinds) {
            const Row& s = sums[g][d];
            std::printf(kRowFormat, "", DamageName(d), s.m.pristine, s.m.saved, s.bound, s.m.ownFolder, s.m.intact,
                        s.m.extra, s.m.foreign);
        }
    }
    // What recovery must reach over the samples and the stores built first.
    std::map<Damage, Row> base;
    for (Damage d : kinds) {
        base[d].Add(sums[kSample][d]);
        base[d].Add(sums[kBuilt][d]);
    }
    auto pct = [](size_t a, size_t b) { return b == 0 ? 100.0 : 100.0 * double(a) / double(b); };
    EXPECT_GE(pct(base[Damage::ZeroNodeRoot].m.saved, base[Damage::ZeroNodeRoot].m.pristine), 99.0);
    // The node records on the leaf pages still name the name-to-id map, so
    // named fields (an appointment's times, a contact's addresses) are kept.
    EXPECT_GE(pct(base[Damage::ZeroNodeRoot].m.intact, base[Damage::ZeroNodeRoot].m.saved), 99.0);
    EXPECT_EQ(base[Damage::ZeroBlockRoot].m.saved, base[Damage::ZeroBlockRoot].m.pristine);
    EXPECT_GE(pct(base[Damage::ZeroAllNodePages].m.saved, base[Damage::ZeroAllNodePages].m.pristine), 90.0);
    // With no node record left, a message's folder is proven by the blocks
    // alone (contents table rows, the folders' latest counts); most must
    // still go to their own folder's name.
    EXPECT_GE(pct(base[Damage::ZeroAllNodePages].m.ownFolder, base[Damage::ZeroAllNodePages].m.saved), 93.0);
    // With no node record of the name-to-id map either, the map is found by
    // its blocks, so appointments, contacts and tasks keep their named
    // fields; what stays short of whole is the subnodes (attachments) of
    // messages whose subnode tree the blocks cannot tell apart from another
    // message's. Most of those are the writer-built store's: look-alikes
    // with the same recipients and an attachment each, which nothing in the
    // message's context ties to one tree (16 of its 81). Its long bodies are
    // told apart by their value ids, numbered across the store as Outlook
    // numbers them.
    EXPECT_GE(pct(base[Damage::ZeroAllNodePages].m.intact, base[Damage::ZeroAllNodePages].m.saved), 90.0);
    // Older contexts of a rewritten message are versions of it, saved once
    // with the newest: few files match no pristine file. A message whose
    // subnode tree only its Message-ID proves keeps its transport headers,
    // so it matches its pristine file (enron: 57 of 71 without that proof).
    EXPECT_LE(base[Damage::ZeroAllNodePages].m.extra, 5u);
    EXPECT_GE(pct(base[Damage::ZeroAllNodePages].m.saved, base[Damage::ZeroAllNodePages].m.pristine), 97.0);
    EXPECT_GE(pct(base[Damage::ZeroAllNodePages].m.saved, base[Damage::ZeroAllNodePages].bound), 98.0);
    EXPECT_GE(pct(base[Damage::CutTwoThirds].m.saved, base[Damage::CutTwoThirds].bound), 95.0);
    EXPECT_GE(pct(base[Damage::FewNoisePages].m.saved, base[Damage::FewNoisePages].bound), 95.0);
    EXPECT_GE(pct(base[Damage::NoisePages].m.saved, base[Damage::NoisePages].bound), 95.0);
    // Stale index pages name older versions of nodes beside their current
    // records: each message is still saved once.
    EXPECT_EQ(base[Damage::ZeroNodeRoot].m.extra, 0u);
    EXPECT_EQ(base[Damage::ZeroBlockRoot].m.extra, 0u);

    // The shaped stores: after the cut every message whose current blocks
    // survive is saved, once (where the current context is gone, its older
    // version still saves it), in its own folder where the folder's
    // contexts and tables survive.
    const std::map<Damage, Row>& shaped = sums[kShaped];
    EXPECT_GE(pct(shaped.at(Damage::CutTwoThirds).m.saved, shaped.at(Damage::CutTwoThirds).bound), 98.0);
    EXPECT_EQ(shaped.at(Damage::CutTwoThirds).m.extra, 0u);
    for (Damage d : {Damage::ZeroNodeRoot, Damage::ZeroBlockRoot, Damage::ZeroAllNodePages}) {
        EXPECT_EQ(shaped.at(d).m.saved, shaped.at(d).m.pristine) << DamageName(d);
        EXPECT_EQ(shaped.at(d).m.extra, 0u) << DamageName(d);
    }
}

}  // namespace
