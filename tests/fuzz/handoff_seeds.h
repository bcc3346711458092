/*
 * Opens each small store, prepares its items in memory, writes their hand-off files to a temporary
 * folder, reads them back and packs them into one string per item. SeedEmptyCorpus picks the
 * corpus folder and the stores and writes each string as a file. SeedsFromStore does the work for
 * one store, reusing the same file names for every item, so each item's files must be read before
 * the next item is prepared. A store that can't be opened yields no seeds.
 */
#pragma once

// Hand-off inputs made from a store the way a save makes them: for each
// item its message, property file, text file, item records with their value
// files, and its folder's records, packed as handoff_fuzz_run.h reads them.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "export/engine_writer.h"
#include "handoff/property_file.h"
#include "handoff/records.h"
#include "handoff/text_file.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "prepare/item_preparer.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/pst_store.h"
#include "tests/fuzz/handoff_fuzz_run.h"

namespace handofffuzz {

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Up to `maxItems` inputs from the store's items, each at most kMaxInputBytes.
inline std::vector<std::string> SeedsFromStore(const std::filesystem::path& path, size_t maxItems) {
    namespace fs = std::filesystem;
    std::vector<std::string> seeds;
    store::PstStore st;
    if (!st.OpenStore(path)) return seeds;
    store::LoadNamedPropertyMap(st);
    st.SetMemoryValueBytes(8u << 20);
    const fs::path base = platform::PrivateTempFolder();
    if (base.empty()) return seeds;
    // The new GUID keeps runs at the same time apart, since the file names inside the folder are
    // fixed.
    const fs::path folder = base / ("handoff-seeds-" + platform::WideToUtf8(platform::NewGuidText()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    st.CollectFolders();
    const store::FolderNodes nodes = st.folderNodes();
    for (size_t f = 0; f < nodes.size() && seeds.size() < maxItems; ++f) {
        // Declared per folder, so a failed write leaves it empty instead of passing on the
        // previous folder's records.
        std::string folderRecords;
        {
            // As a save writes them: empty values too, and the folder's entry id.
            const store::MessageRecord props = store::ReadMessageWhole(st, nodes.dataBid[f], nodes.subBid[f]);
            if (handoff::WriteFolderRecords(st, props.props, handoff::FolderPlace::InsideIpmSubtree,
                                            folder / handoff::kFolderRecordsFileName,
                                            store::EntryIdOf(st, nodes.nid[f])))
                folderRecords = ReadWhole(folder / handoff::kFolderRecordsFileName);
        }
        st.ForEachMessage(nodes.nid[f], [&](uint64_t bidData, uint64_t, uint64_t bidSub) {
            // The callback returns nothing, so the limit is met by skipping the folder's remaining
            // items one by one.
            if (seeds.size() >= maxItems) return;
            prepare::ItemPreparer item(st);
            item.inMemory = true;
            item.binaryParts = true;
            // Lives outside the callback because Finish needs the built message, which is read
            // only once PrepareItem has returned. It stays null if the callback never runs.
            std::unique_ptr<handoff::ItemRecordsWriter> records;
            std::string tprop;
            item.PrepareItem(bidData, bidSub, [&](const store::PropertyList& props, const store::SubnodeList& subs) {
                if (handoff::WritePropertyFile(props, st, folder / handoff::kPropertyFileName))
                    tprop = ReadWhole(folder / handoff::kPropertyFileName);
                records = std::make_unique<handoff::ItemRecordsWriter>(st, folder);
                records->Collect(props, subs);
            });
            if (item.builtMessage.empty() || !records) return;
            std::vector<fs::path> written;
            if (!records->Finish(item.builtMessage, written)) return;
            std::vector<std::pair<size_t, std::string>> files = {
                {0, item.builtMessage},
                {1, tprop},
                {2, platform::WideToUtf16Le(handoff::PropertyText(export_::ItemFactsOf(item.currentItem)))},
                {3, ReadWhole(folder / handoff::kItemRecordsFileName)},
                {7, folderRecords},
            };
            // Value files 1 to 3 take slots 4 to 6, between the item records in 3 and the folder
            // records in 7. Higher-numbered value files are not packed.
            for (size_t v = 1; v <= 3; ++v)
                if (fs::exists(folder / handoff::ValueFileName(uint32_t(v)), ec))
                    files.push_back({3 + v, ReadWhole(folder / handoff::ValueFileName(uint32_t(v)))});
            std::string packed = Pack(files);
            // An oversized input is dropped whole, not cut, and doesn't count towards maxItems.
            if (packed.size() <= kMaxInputBytes) seeds.push_back(std::move(packed));
            // Value file names depend only on their number, so one left behind would pass the next
            // item's exists check and be packed with it.
            for (const fs::path& w : written) fs::remove(w, ec);
            for (const fs::path& w : records->ValueFiles()) fs::remove(w, ec);
        });
    }
    fs::remove_all(folder, ec);
    return seeds;
}

// The fuzzer's start: the first corpus folder given, when empty, gets the hand-off
// files of the first items of every small sample store.
inline void SeedEmptyCorpus(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path corpus;
    // Arguments starting with a dash are options: "-runs=10 corpus other" picks "corpus".
    for (int i = 1; i < argc && corpus.empty(); ++i)
        if (argv[i][0] != '-') corpus = argv[i];
    std::error_code ec;
    if (corpus.empty() || !fs::is_directory(corpus, ec) || !fs::is_empty(corpus, ec)) return;
    const char* fixtures = std::getenv("MORVANE_FIXTURES");
    const fs::path stores = fs::path(fixtures ? fixtures : "../shared/fixtures") / "stores";
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(stores, ec)) {
        if (!e.is_regular_file() || e.file_size() > (4u << 20)) continue;
        for (const std::string& seed : SeedsFromStore(e.path(), 20)) {
            // The counter runs on across stores: if the first gives 20 seeds, the second starts at
            // seed-21 and overwrites nothing.
            std::ofstream out(corpus / ("seed-" + std::to_string(++n)), std::ios::binary);
            out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        }
    }
    std::fprintf(stderr, "handoff_fuzzer: %zu seeds from %s\n", n, stores.string().c_str());
}

}  // namespace handofffuzz
