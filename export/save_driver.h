#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/engine_link.h"
#include "export/oe_writer.h"
#include "export/save_types.h"
#include "sinks/status_sink.h"
#include "sinks/user_prompt.h"
#include "prepare/item_preparer.h"
#include "scan/vardent_pst_parser.h"

namespace export_ {

extern const wchar_t* const kEngineFailureText;
extern const wchar_t* const kSplitFailureText;

// How a save ended, for the save job's completion.
enum class SaveOutcome { Done, Stopped, Failed, Cancelled };

// The save driver over one scanned parser: the ticked folders in
// folder-table order, each folder's items (the advanced scan's lost ones
// too), each item prepared and handed to its writer.
class SaveDriver {
public:
    SaveDriver(scan::CVardentPstParser& parser, IStatusSink& status, IUserPrompt& prompt);

    bool AnyFolderChecked(scan::TreeItem item) const;
    SaveOutcome SaveSelectedFolders(const SaveOptions& options);

    // Per-item steps, public for the jobs and the tests.
    void SaveFolderItems(scan::TreeItem item);
    void SaveItem(uint64_t bidData, uint64_t nid, uint64_t bidSub, bool lost);
    // After a PST item: when the PST being written has reached the chosen
    // split size, a new engine (and so a new file) takes over from the
    // current folder on.
    void CheckPstSplit();
    // Waits for the engine's answer about the item it is writing, if any,
    // and counts that item. The save does this before any other record and
    // before it ends; the driver's own callers need not.
    void FinishPendingItem();

    SaveOptions options;
    uint32_t itemCounter = 0;
    uint32_t folderItemTotal = 0;
    std::wstring currentFolderPath;
    std::wstring currentEngineFolderPath;
    scan::TreeItem currentEngineFolder = scan::kTreeRoot;
    uint64_t currentPstSize = 0;
    C1PelkoOutlookComunicator engine;
    // The split sizes are this many bytes times 2 to 7 (1 to 3.5 GiB for
    // options 1 to 6); tests make it small.
    uint64_t splitStepBytes = uint64_t{1} << 29;
    // The mail store writer; set its storePath before a mail-store save.
    OeWriter oeStore;
    prepare::ItemPreparer item;

    // Files this save wrote (EML, MSG), in order, for the completion. The
    // PST files and their store names are in engine.savedPstFiles and
    // engine.savedStoreNames.
    std::vector<std::filesystem::path> savedFiles;
    // Items written, over all folders.
    uint64_t itemsSaved = 0;

private:
    bool Stop() { return parser_.store.Stopped(); }
    void SaveToOutlook(bool format, const std::wstring& destination);
    void SaveToOutlookExpress(bool format);
    void SaveCheckedFolders();
    void WriteItemForOutlook(const std::filesystem::path& messageFile, const std::filesystem::path& handoff);
    void CompleteOutlookItem(bool saved, const std::filesystem::path& target);
    // The hand-off folder for the next item, emptied.
    std::filesystem::path FreeHandoffFolder();
    void RemoveHandoffFolders();
    void WriteItemForOutlookExpress(const std::filesystem::path& messageFile);

    scan::CVardentPstParser& parser_;
    IStatusSink& status_;
    IUserPrompt& prompt_;
    bool cancelled_ = false;
    bool failed_ = false;

    // The engine writes one item while the next is prepared: each item's
    // three files go into one of two hand-off folders of the work folder,
    // in turn, so the files of the item being written stay as they were
    // until the engine has answered for it.
    int nextHandoff_ = 0;
    struct PendingItem {
        bool active = false;
        std::filesystem::path target;  // the MSG file; empty for a PST
    } pending_;
};

}  // namespace export_
