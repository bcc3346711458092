#pragma once

// One store's bytes through the whole read path: open, advanced scan, a
// listing of every folder and an EML save of every folder, all inside a
// private temporary folder that is gone afterwards. The fuzzer and the
// regression test share it so a saved crashing input replays exactly.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "export/folder_listing.h"
#include "export/save_driver.h"
#include "sinks/item_list_sink.h"
#include "sinks/status_sink.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "sinks/user_prompt.h"
#include "scan/folder_tree_model.h"
#include "scan/scan_job.h"

namespace fuzzrun {

// Inputs larger than this are not worth the time of one run.
constexpr size_t kMaxInputBytes = 1u << 20;
// Stop checks allowed per input: far more than any small sample store needs
// for all of its work, yet few enough that a damaged store that keeps the
// loops busy ends in well under a second.
constexpr uint64_t kDefaultStopBudget = 200000;

struct Budget {
    uint64_t calls = 0;
    uint64_t limit = kDefaultStopBudget;
};

inline unsigned char BudgetStop(void* userData) {
    auto* b = static_cast<Budget*>(userData);
    return ++b->calls > b->limit ? 1 : 0;
}

class CountingList final : public IItemListSink {
public:
    void Clear() override {}
    void AddRow(const ItemRow&) override { ++rows; }
    void AddContactCard(const std::wstring&) override { ++cards; }
    void AddAppointment(const PlannerAppointment&) override { ++appointments; }
    void RecalculateLayout() override {}
    size_t RowCount() const override { return rows; }
    size_t rows = 0, cards = 0, appointments = 0;
};

class SilentPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring&) override {}
    bool AskYesNo(const std::wstring&) override { return false; }
};

struct RunResult {
    bool opened = false;
    size_t folders = 0;
    size_t rows = 0;
    uint64_t saved = 0;
    uint64_t stopChecks = 0;
    // Whether the run's private folder was removed again.
    bool cleanedUp = false;
};

inline RunResult RunStoreBytes(const uint8_t* data, size_t size, uint64_t stopBudget = kDefaultStopBudget) {
    namespace fs = std::filesystem;
    RunResult result;
    if (size > kMaxInputBytes) return result;
    const fs::path base = platform::PrivateTempFolder();
    if (base.empty()) return result;
    const fs::path root = base / ("fuzz-" + platform::WideToUtf8(platform::NewGuidText()));
    std::error_code ec;
    fs::create_directories(root / "out", ec);
    if (ec) return result;
    const fs::path input = root / "input.pst";
    if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
        const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
        std::fclose(f);
        if (!written) {
            fs::remove_all(root, ec);
            return result;
        }
    }
    {
        Budget budget{0, stopBudget};
        scan::FolderTreeModel tree;
        NullStatusSink status;
        SilentPrompt prompt;
        scan::ScanJob job(tree, status, prompt);
        job.SetStopCallback(&BudgetStop, &budget);
        result.opened = job.RunScan(input, true);
        scan::CVardentPstParser* parser = job.parser();
        if (result.opened && parser != nullptr) {
            {
                export_::FolderListing lister(*parser);
                for (scan::TreeItem t : parser->folderTable.treeItem) {
                    if (t == scan::kTreeRoot) continue;
                    ++result.folders;
                    CountingList list;
                    lister.ListFolderItems(t, &list, tree.GetImage(t), false, L"");
                    result.rows += list.rows;
                }
            }
            for (scan::TreeItem t : parser->folderTable.treeItem)
                if (t != scan::kTreeRoot) tree.SetCheck(t, true);
            export_::SaveDriver saver(*parser, status, prompt);
            export_::SaveOptions options;
            options.destinationPath = platform::Utf8ToWide((root / "out").string());
            saver.SaveSelectedFolders(options);
            result.saved = saver.itemsSaved;
        }
        result.stopChecks = budget.calls;
    }
    fs::remove_all(root, ec);
    result.cleanedUp = !ec && !fs::exists(root, ec);
    return result;
}

}  // namespace fuzzrun
