#pragma once

// Stores the recovery tests build: mail with several attachments each, as
// an Outlook of the late 1990s kept it (8-bit strings, an ANSI store) or a
// later one (Unicode), written by the PST writer and laid out anew with the
// index pages last.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/pst/pst_writer.h"
#include "store/message_reader.h"
#include "store/pst_store.h"
#include "tests/engine_props.h"
#include "tests/store_relayout.h"
#include "tests/test_support.h"

namespace testing_support {

inline engine::Property Str8(uint16_t id, const std::wstring& s) {
    // Latin-1 is what these tests' texts need of an 8-bit code page.
    std::vector<uint8_t> b;
    for (wchar_t c : s) b.push_back(static_cast<uint8_t>(c <= 0xFF ? c : '?'));
    return Prop(id, 0x001E, std::move(b));
}

struct ShapedStore {
    std::wstring name = L"shaped";
    // Folder paths (backslash-separated) and how many messages each holds.
    std::vector<std::pair<std::wstring, int>> folders;
    bool ansi = true;  // ANSI, with 8-bit strings; else Unicode
    int cryptMethod = store::kCryptPermute;
    bool foldersFirst = false;
    int maxAttachments = 10;
    uint32_t seed = 1;
    // Every `rewriteEvery`-th message (0: none) was read after it arrived:
    // its context was written again, the older one (unread) left where it
    // was with a stale index page naming it; of those, every
    // `takenEvery`-th older context's space was taken since (0: none).
    int rewriteEvery = 0;
    int takenEvery = 0;
    // The rewritten contexts go after every other block; else in place.
    bool rewrittenLast = true;
    // Each folder's context and contents table were written again with its
    // last two messages: their older versions (two fewer) stay behind.
    bool olderFolders = false;
};

// One message: its own subject, date and Message-ID, one to three To
// recipients and sometimes a Cc from a small pool, a body (long enough for
// a subnode on some), and up to `maxAttachments` attachments of 200 bytes
// to 60 KB.
inline engine::Message ShapedMail(const ShapedStore& s, const std::wstring& folder, int i, std::mt19937& rng) {
    auto text = [&](uint16_t id, const std::wstring& v) { return s.ansi ? Str8(id, v) : Str(id, v); };
    static const wchar_t* const kPeople[] = {L"Ana Souza", L"Bruno Lima", L"Carla Dias", L"Davi Rocha", L"Elisa Melo"};
    engine::Message m;
    const std::wstring subject = L"Re: " + folder + L" n\x00ba " + std::to_wstring(i);
    const uint64_t when = 125000000000000000ull + uint64_t(i) * 864000000000ull + (rng() % 3600) * 10000000ull;
    m.props.push_back(text(0x001A, L"IPM.Note"));
    m.props.push_back(text(0x0037, subject));
    m.props.push_back(text(0x0070, subject.substr(4)));
    const std::wstring from = kPeople[rng() % 5];
    m.props.push_back(text(0x0C1A, from));
    m.props.push_back(text(0x0C1F, L"from@example.com.br"));
    m.props.push_back(text(0x0065, L"from@example.com.br"));
    m.props.push_back(text(0x0064, L"SMTP"));
    m.props.push_back(Prop(0x0E06, 0x0040, U64(when)));
    m.props.push_back(Prop(0x0039, 0x0040, U64(when)));
    m.props.push_back(Prop(0x0E07, 0x0003, U32(rng() % 3 == 0 ? 0 : 1)));
    m.props.push_back(text(0x1035, L"<" + std::to_wstring(s.seed) + L"." + std::to_wstring(i) + L"." +
                                       std::to_wstring(folder.size()) + L"@shaped.test>"));
    std::wstring body = L"Ol\x00e1, segue o arquivo de " + subject + L".\r\n";
    if (rng() % 3 == 0)
        for (int k = 0; k < 200; ++k) body += L"Linha " + std::to_wstring(k) + L" de " + subject + L"\r\n";
    m.props.push_back(text(0x1000, body));
    // One draw per statement: the order of two in one expression is the
    // compiler's choice, and the stores must be the same in every build.
    const int to = 1 + static_cast<int>(rng() % 3);
    const int cc = rng() % 4 == 0 ? 1 : 0;
    for (int k = 0; k < to + cc; ++k) {
        engine::Recipient r;
        const std::wstring who = kPeople[(i + k) % 5];
        r.props.push_back(Prop(0x0C15, 0x0003, U32(k < to ? 1 : 2)));
        // The writer shows a recipient by its Unicode display name only.
        r.props.push_back(Str(0x3001, who));
        r.props.push_back(text(0x3002, L"SMTP"));
        r.props.push_back(text(0x3003, L"p" + std::to_wstring((i + k) % 5) + L"@example.com.br"));
        m.recipients.push_back(std::move(r));
    }
    const int attachments = s.maxAttachments == 0 ? 0 : static_cast<int>(rng() % (s.maxAttachments + 1));
    for (int k = 0; k < attachments; ++k) {
        engine::Attachment a;
        const std::wstring file = L"anexo-" + std::to_wstring(s.seed) + L"-" + std::to_wstring(folder.size()) + L"-" +
                                  std::to_wstring(i) + L"-" + std::to_wstring(k) + L".dat";
        a.props.push_back(Prop(0x3705, 0x0003, U32(1)));
        a.props.push_back(text(0x3704, file));
        a.props.push_back(text(0x3707, file));
        a.props.push_back(text(0x370E, L"application/octet-stream"));
        const uint32_t largest = rng() % 4 == 0 ? 60000 : 4000;
        std::vector<uint8_t> data(200 + rng() % largest);
        for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<uint8_t>(rng());
        a.props.push_back(Prop(0x3701, 0x0102, std::move(data)));
        m.attachments.push_back(std::move(a));
    }
    return m;
}

// Writes the store into `dir`; returns its path. The writer's own file is
// kept as `writerFile` when one is asked for.
inline std::filesystem::path WriteShapedStore(const std::filesystem::path& dir, const ShapedStore& s,
                                              std::filesystem::path* writerFile = nullptr) {
    engine::pst::PstSettings settings;
    settings.cryptMethod = s.cryptMethod;
    auto w = engine::MakePstWriter(settings);
    std::wstring err;
    const std::filesystem::path sub = dir / ("writer-" + platform::WideToUtf8(s.name));
    std::filesystem::create_directories(sub);
    if (!w->Open(sub, s.name + L".pst", err)) return {};
    std::mt19937 rng(s.seed);
    for (const auto& [path, n] : s.folders) {
        if (!w->CreateFolder(path, engine::FolderClass::Note, err)) return {};
        const size_t cut = path.find_last_of(L'\\');
        const std::wstring leaf = cut == std::wstring::npos ? path : path.substr(cut + 1);
        for (int i = 0; i < n; ++i)
            if (!w->AddItem(ShapedMail(s, leaf, i, rng), {}, err)) return {};
    }
    std::filesystem::path file;
    std::wstring storeName;
    if (!w->Close(file, storeName, err)) return {};
    RelayoutOptions o;
    o.ansi = s.ansi;
    o.foldersFirst = s.foldersFirst;
    o.rewrittenLast = s.rewrittenLast;
    if (s.rewriteEvery > 0 || s.olderFolders) {
        std::vector<uint64_t> messages;
        struct Full {
            uint64_t nid;
            uint32_t count, unreadOfLastTwo;
        };
        std::vector<Full> full;  // folders holding more than two messages
        {
            store::PstStore st;
            if (!st.OpenStore(file)) return {};
            st.CollectFolders();
            for (size_t i = 0; i < st.folderNodes().size(); ++i) {
                std::vector<uint32_t> flags;
                st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t data, uint64_t nid, uint64_t sub) {
                    messages.push_back(nid);
                    flags.push_back(store::ReadMessage(st, data, sub).props.GetInt32(0x0E07));
                });
                if (flags.size() <= 2) continue;
                // The index lists a folder's messages in the order they came.
                const uint32_t unread = ((flags.end()[-1] & 1) ? 0 : 1) + ((flags.end()[-2] & 1) ? 0 : 1);
                full.push_back({st.folderNodes().nid[i], static_cast<uint32_t>(flags.size()), unread});
            }
        }
        if (s.olderFolders)
            for (const Full& folder : full) {
                OlderVersion f;
                f.nid = folder.nid;
                f.edit = [folder](std::vector<uint8_t>& h) {
                    SetPcInt32(h, 0x3602, folder.count - 2);
                    EditPcInt32(h, 0x3603, [&](uint32_t u) { return u - std::min(u, folder.unreadOfLastTwo); });
                };
                o.olderVersions.push_back(std::move(f));
                OlderVersion t;
                t.nid = (folder.nid & ~uint64_t{0x1F}) | 0x0E;  // its contents table
                t.edit = [](std::vector<uint8_t>& h) { DropTableRows(h, 2); };
                o.olderVersions.push_back(std::move(t));
            }
        int rewritten = 0;
        for (size_t i = 0; s.rewriteEvery > 0 && i < messages.size(); ++i) {
            if (i % static_cast<size_t>(s.rewriteEvery) != 0) continue;
            OlderVersion v;
            v.nid = messages[i];
            v.edit = [](std::vector<uint8_t>& h) { EditPcInt32(h, 0x0E07, [](uint32_t f) { return f & ~1u; }); };
            v.kept = s.takenEvery == 0 || ++rewritten % s.takenEvery != 0;
            o.olderVersions.push_back(std::move(v));
        }
    }
    const std::filesystem::path out = dir / (platform::WideToUtf8(s.name) + ".pst");
    WriteFileBytes(out, RelayoutStore(ReadFileBytes(file), o));
    if (writerFile != nullptr) {
        *writerFile = dir / (platform::WideToUtf8(s.name) + "-writer.pst");
        std::filesystem::rename(file, *writerFile);
    }
    std::filesystem::remove_all(sub);
    return out;
}

}  // namespace testing_support
