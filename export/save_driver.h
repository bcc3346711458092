#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/eml_writer.h"
#include "export/folder_items.h"
#include "export/engine_link.h"
#include "export/engine_writer.h"
#include "export/item_workers.h"
#include "export/imap_writer.h"
#include "export/item_writer.h"
#include "export/oe_writer.h"
#include "export/save_account.h"
#include "export/save_types.h"
#include "sinks/status_sink.h"
#include "sinks/user_prompt.h"
#include "prepare/item_preparer.h"
#include "scan/vardent_pst_parser.h"

namespace export_ {

// How a save ended, for the save job's completion.
enum class SaveOutcome { Done, Stopped, Failed, Cancelled };

// The save driver over one scanned parser: the ticked folders in
// folder-table order, each folder's items (the advanced scan's lost ones
// too), each item prepared and handed to the writer of the chosen format.
class SaveDriver {
public:
    SaveDriver(scan::CVardentPstParser& parser, IStatusSink& status, IUserPrompt& prompt);

    bool AnyFolderChecked(scan::TreeItem item) const;
    SaveOutcome SaveSelectedFolders(const SaveOptions& options);
    // The same through a writer of the caller's (options.format is then
    // not consulted).
    SaveOutcome SaveSelectedFolders(const SaveOptions& options, IItemWriter& writer);

    // Per-item steps, public for the jobs and the tests.
    void SaveFolderItems(scan::TreeItem item);
    void SaveItem(uint64_t bidData, uint64_t nid, uint64_t bidSub, bool lost);

    SaveOptions options;
    uint32_t itemCounter = 0;
    uint32_t folderItemTotal = 0;
    C1PelkoOutlookComunicator engine;
    // The split sizes are this many bytes times 2 to 7 (1 to 3.5 GiB for
    // options 1 to 6); tests make it small.
    uint64_t splitStepBytes = uint64_t{1} << 29;
    // The mail store writer; set its storePath before a mail-store save.
    OeWriter oeStore;
    // The mail store in an IMAP account instead: set toImapAccount, the
    // account's settings and its password before the save.
    ImapWriter imapAccount;
    bool toImapAccount = false;
    prepare::ItemPreparer item;
    // Helpers that prepare items for a writer that takes them built aside
    // (at most this many; 0 prepares every item on the save's own thread).
    // By default as many as the cores this process may use and the number
    // of items to save make worth it.
    static constexpr unsigned kHelpersFromMachine = ~0u;
    unsigned itemHelpers = kHelpersFromMachine;
    uint64_t itemsPerHelper = ItemWorkers::kItemsPerHelper;

    // Files this save wrote (EML, MSG), in order, for the completion. The
    // PST files and their store names are in engine.savedPstFiles and
    // engine.savedStoreNames.
    std::vector<std::filesystem::path> savedFiles;
    // False: the files are counted, not listed, so that memory stays the
    // same however many items a store holds (the command line lists none).
    bool listSavedFiles = true;
    // Items written, over all folders (the account's count).
    uint64_t itemsSaved = 0;
    // What this save saved and did not, folder by folder, and why.
    SaveAccount account;

private:
    // The user's stop, or a writer whose output broke down.
    bool Stop() { return parser_.store.Stopped() || (writer_ != nullptr && writer_->Broken()); }
    void BeginSave(const SaveOptions& options);
    SaveOutcome Outcome();
    void SaveToOutlook(bool format, const std::wstring& destination);
    void SaveToOutlookExpress(bool format);
    // Runs the save through one writer, from opening its output to closing it.
    void SaveWith(IItemWriter& writer);
    void SaveCheckedFolders();
    // The same with the items prepared ahead by the helpers.
    void SaveCheckedFoldersAhead();
    SaveFolder FolderToSave(size_t row) const;
    // The items the ticked folders hold, as the scan counted them.
    uint64_t ItemsToSave() const;
    // Counts an item `prep` has prepared (its file, or its message in
    // memory) and hands it to the writer, unless there is nothing to save;
    // in a folder the output refused, the item is refused with it.
    void WritePrepared(prepare::ItemPreparer& prep, const std::filesystem::path& file, const FolderItem& it,
                       uint64_t sequence);
    // Begins the folder in the account and in the output; false when the
    // save ends here.
    bool BeginFolder(const SaveFolder& folder);

    scan::CVardentPstParser& parser_;
    IStatusSink& status_;
    IUserPrompt& prompt_;
    bool cancelled_ = false;
    bool failed_ = false;
    // The reason the output gave for refusing the current folder, if it did.
    std::wstring folderRefusal_;
    // The store's identity for the records kept in the output.
    std::string storeIdentity_;
    // The store's IPM subtree, for a save for Outlook (0: none known).
    uint64_t ipmSubtreeNid_ = 0;
    uint64_t wastebasketNid_ = 0;

    EmlWriter eml_;
    EngineWriter engineWriter_{engine};
    IItemWriter* writer_ = nullptr;
    std::unique_ptr<ItemWorkers> workers_;
    // The next item's number among all the items of the save.
    uint64_t sequence_ = 0;
};

}  // namespace export_
