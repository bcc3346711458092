#pragma once

// One item's hand-off files, as another process might leave them, through
// what the engine does with them: the folder properties read as the folder
// record's, the item read, and written as an MSG file and into a PST. All
// inside a private temporary folder that is gone afterwards. The fuzzer and
// the regression test share it, so a saved input replays exactly.
//
// An input is a sequence of files: u8 which (kFileNames), u32 length, then
// that many bytes; a file named twice takes its last bytes. What is left
// after the last whole file is ignored.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/engine_writer.h"
#include "engine/pst/pst_writer.h"
#include "handoff/conventions.h"
#include "handoff/reader.h"
#include "handoff/records.h"
#include "platform/temp_paths.h"
#include "platform/text.h"

namespace handofffuzz {

constexpr size_t kMaxInputBytes = 1u << 20;

// The files an input may hold, by their number.
inline const char* const kFileNames[] = {
    handoff::kEmlFileName,  handoff::kPropertyFileName, handoff::kTextFileName, handoff::kItemRecordsFileName,
    "value-1.bin",          "value-2.bin",              "value-3.bin",          handoff::kFolderRecordsFileName,
};
constexpr size_t kFileCount = sizeof(kFileNames) / sizeof(kFileNames[0]);

struct RunResult {
    bool read = false;       // the item's files were taken
    bool msgWritten = false;
    bool pstWritten = false;
    bool cleanedUp = false;  // the private folder is gone again
};

// Packs files into an input (seeds, tests).
inline std::string Pack(const std::vector<std::pair<size_t, std::string>>& files) {
    std::string out;
    for (const auto& [which, bytes] : files) {
        out.push_back(static_cast<char>(which));
        const uint32_t n = static_cast<uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
        out += bytes;
    }
    return out;
}

inline RunResult RunHandoffBytes(const uint8_t* data, size_t size) {
    RunResult result;
    if (size > kMaxInputBytes) return result;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = platform::PrivateTempFolder();
    if (base.empty()) return result;
    const fs::path root = base / ("handoff-fuzz-" + platform::WideToUtf8(platform::NewGuidText()));
    const fs::path folder = root / "item";
    const fs::path out = root / "out";
    if (!fs::create_directories(folder, ec) || !fs::create_directories(out, ec)) return result;
    {
        std::vector<std::string> files(kFileCount);
        std::vector<bool> present(kFileCount, false);
        for (size_t at = 0; at + 5 <= size;) {
            const size_t which = data[at];
            const uint32_t n = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]) << 16 |
                               uint32_t(data[at + 4]) << 24;
            at += 5;
            if (n > size - at) break;
            if (which < kFileCount) {
                files[which].assign(reinterpret_cast<const char*>(data + at), n);
                present[which] = true;
            }
            at += n;
        }
        for (size_t i = 0; i < kFileCount; ++i) {
            if (!present[i]) continue;
            std::ofstream f(folder / kFileNames[i], std::ios::binary | std::ios::trunc);
            f.write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
        }
    }

    // As the engine's records ask: the folder's own properties, the folder,
    // then the item, into an MSG file and into a PST.
    std::wstring error;
    handoff::FolderRecords own;
    const bool haveOwn = handoff::ReadFolderRecords(folder / handoff::kFolderRecordsFileName, own, error);
    handoff::Message item;
    error.clear();
    result.read = handoff::ReadHandoff(folder, folder, item, error);
    if (result.read) {
        std::unique_ptr<engine::IEngineWriter> msg = engine::MakeMsgWriter();
        error.clear();
        result.msgWritten = msg->Open({}, L"", error) && msg->AddItem(item, out / "1.msg", error);
        std::unique_ptr<engine::IEngineWriter> pst = engine::MakePstWriter();
        fs::path saved;
        std::wstring name;
        error.clear();
        if (pst->Open(out, L"FUZZ.PST", error) &&
            pst->CreateFolder(L"Inbox\\", engine::FolderClass::Note, haveOwn ? &own : nullptr, error)) {
            pst->AddItem(item, {}, error);
            result.pstWritten = pst->Close(saved, name, error);
        }
    }
    fs::remove_all(root, ec);
    result.cleanedUp = !fs::exists(root, ec);
    return result;
}

}  // namespace handofffuzz
