#include "export/save_driver.h"

#include <cwchar>
#include <deque>

#include "export/folder_items.h"
#include "export/output_naming.h"
#include "export/output_record.h"
#include "platform/cores.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace export_ {

namespace {

std::wstring DisplayPath(const std::vector<std::wstring>& components) {
    std::wstring p;
    for (const auto& c : components) p += c + L"\\";
    return p;
}

}  // namespace

SaveDriver::SaveDriver(scan::CVardentPstParser& parser, IStatusSink& status, IUserPrompt& prompt)
    : item(parser.store), parser_(parser), status_(status), prompt_(prompt) {
    // While the engine starts, writes an item or finishes its file, the
    // stop check runs as it does between items: the desktop program's
    // window keeps answering clicks and painting.
    engine.whileWaiting = [this] { (void)Stop(); };
}

bool SaveDriver::AnyFolderChecked(scan::TreeItem treeItem) const {
    const scan::FolderTreeModel* tree = parser_.tree;
    if (tree == nullptr) return false;
    for (scan::TreeItem child : tree->Children(treeItem)) {
        if (tree->GetCheck(child)) return true;
        if (!tree->Children(child).empty() && AnyFolderChecked(child)) return true;
    }
    // The store's own item, which shows the store's path, does not count.
    return treeItem != scan::kTreeRoot && tree->GetCheck(treeItem) &&
           tree->GetText(treeItem) != platform::PathToWide(parser_.store.sourcePath());
}

void SaveDriver::BeginSave(const SaveOptions& opts) {
    options = opts;
    options.destinationPath = WithSeparator(options.destinationPath);
    item.preview = nullptr;
    cancelled_ = failed_ = false;
    folderRefusal_.clear();
    savedFiles.clear();
    itemsSaved = 0;
    account.Reset();
    // The PST files of the last save are listed until the next one starts.
    engine.savedPstFiles.clear();
    engine.savedStoreNames.clear();
}

SaveOutcome SaveDriver::Outcome() {
    itemsSaved = account.saved();
    // A reason the output gave for ending the save is kept.
    const std::wstring reason = account.endReason();
    if (failed_ || account.end() == SaveEnd::Failed) {
        account.End(SaveEnd::Failed, reason);
        return SaveOutcome::Failed;
    }
    if (cancelled_) {
        account.End(SaveEnd::Cancelled, reason);
        return SaveOutcome::Cancelled;
    }
    if (Stop()) {
        account.End(SaveEnd::Stopped, reason);
        return SaveOutcome::Stopped;
    }
    account.End(SaveEnd::Finished);
    return SaveOutcome::Done;
}

SaveOutcome SaveDriver::SaveSelectedFolders(const SaveOptions& opts, IItemWriter& writer) {
    BeginSave(opts);
    SaveWith(writer);
    return Outcome();
}

SaveOutcome SaveDriver::SaveSelectedFolders(const SaveOptions& opts) {
    BeginSave(opts);
    switch (options.format) {
        case OutputFormat::Pst:
        case OutputFormat::Msg:
            SaveToOutlook(options.primaryFormat(), options.destinationPath);
            break;
        case OutputFormat::Eml:
        case OutputFormat::MailStore:
            SaveToOutlookExpress(options.primaryFormat());
            break;
    }
    return Outcome();
}

void SaveDriver::SaveToOutlookExpress(bool format) {
    if (format && toImapAccount)
        SaveWith(imapAccount);
    else if (format)
        SaveWith(oeStore);
    else
        SaveWith(eml_);
}

void SaveDriver::SaveToOutlook(bool format, const std::wstring& destination) {
    engineWriter_.Configure(format, destination);
    engineWriter_.splitStepBytes = splitStepBytes;
    SaveWith(engineWriter_);
}

void SaveDriver::SaveWith(IItemWriter& writer) {
    writer_ = &writer;
    storeIdentity_ = StoreIdentity(parser_.store);
    // EML files are built in memory and each written at once; the other
    // outputs take their messages as files. A save for a mail client skips
    // RTF bodies and rewrites non-mail items as they are built.
    item.outlookExpressSave = writer.BuildsForMailClient();
    item.inMemory = writer.BuildsInMemory();
    ipmSubtreeNid_ = options.toOutlook() ? FindIpmSubtree(parser_.store, parser_.folderTable) : 0;
    wastebasketNid_ = ipmSubtreeNid_ != 0 ? FindWastebasket(parser_.store, parser_.folderTable) : 0;
    item.binaryParts = writer.BuildsForEngine();
    parser_.store.SetMemoryValueBytes(item.inMemory ? mime::kMemoryValueBytes : 0);
    SaveSession session{options, parser_.store, prompt_, [this] { return Stop(); }, account,
                        [this](const fs::path& file) {
                            ++itemsSaved;
                            if (!file.empty() && listSavedFiles) savedFiles.push_back(file);
                        },
                        listSavedFiles};
    session.cores = platform::UsableCores();
    // Items prepared on helper threads ahead of the writer, when it takes
    // them so (not after an advanced scan: its records are this thread's).
    const bool aside = writer.TakesItemsBuiltAside() && !parser_.store.advancedMode();
    const unsigned helpers = !aside ? 0
                             : itemHelpers == kHelpersFromMachine ? ItemWorkers::HelperCount(session.cores, ItemsToSave(), itemsPerHelper)
                                                                  : itemHelpers;
    if (helpers > 1) {
        workers_ = std::make_unique<ItemWorkers>(parser_.store, item, helpers, &writer);
        if (workers_->size() == 0) workers_.reset();
    }
    session.itemsAhead = workers_ ? workers_->capacity() : 0;
    sequence_ = 0;
    if (writer.Begin(session))
        SaveCheckedFolders();
    else
        failed_ = true;
    workers_.reset();
    writer.End();
    if (writer.Broken()) failed_ = true;
    writer_ = nullptr;
    item.inMemory = false;
    std::string().swap(item.builtMessage);
    parser_.store.SetMemoryValueBytes(0);
}

void SaveDriver::SaveCheckedFolders() {
    if (workers_) {
        SaveCheckedFoldersAhead();
        return;
    }
    const scan::FolderTable& table = parser_.folderTable;
    for (size_t row = 0; row < table.size(); ++row) {
        if (Stop()) return;
        const scan::TreeItem treeItem = table.treeItem[row];
        if (treeItem == scan::kTreeRoot || parser_.tree == nullptr || !parser_.tree->GetCheck(treeItem)) continue;
        const SaveFolder folder = FolderToSave(row);
        status_.SetActivityText(L"Saving Folder : " + folder.displayPath);
        if (!BeginFolder(folder)) return;
        itemCounter = 0;
        folderItemTotal = table.contentCount[row];
        SaveFolderItems(treeItem);
        writer_->EndFolder();
    }
}

uint64_t SaveDriver::ItemsToSave() const {
    const scan::FolderTable& table = parser_.folderTable;
    uint64_t items = 0;
    for (size_t row = 0; row < table.size(); ++row) {
        const scan::TreeItem treeItem = table.treeItem[row];
        if (treeItem != scan::kTreeRoot && parser_.tree != nullptr && parser_.tree->GetCheck(treeItem))
            items += table.contentCount[row];
    }
    return items;
}

bool SaveDriver::BeginFolder(const SaveFolder& folder) {
    account.BeginFolder(folder.displayPath);
    if (!writer_->BeginFolder(folder)) {
        // MSG and EML: no shorter destination was chosen.
        cancelled_ = true;
        return false;
    }
    const FolderAccount* f = account.folder(account.CurrentFolder());
    folderRefusal_ = f != nullptr ? f->problem : std::wstring();
    return true;
}

SaveFolder SaveDriver::FolderToSave(size_t row) const {
    const scan::FolderTable& table = parser_.folderTable;
    SaveFolder folder;
    folder.treeItem = table.treeItem[row];
    folder.nid = table.nid[row];
    if (options.toOutlook()) {
        // The store's IPM subtree, found by its own record, maps onto the
        // new store's top; what lies outside it stays out of sight.
        const OutlookFolderPlace place =
            OutlookFolderPath(*parser_.tree, table, folder.treeItem, options.removeIpmSubtree, ipmSubtreeNid_);
        folder.components = place.components;
        folder.outsideIpmSubtree = place.outside;
        folder.ipmSubtree = place.ipmSubtree;
        folder.wastebasket = folder.nid == wastebasketNid_ && !place.outside && place.components.size() == 1 &&
                             options.removeIpmSubtree;
    } else {
        folder.components = BuildFolderPath(*parser_.tree, table, folder.treeItem, options.removeIpmSubtree);
    }
    folder.displayPath = DisplayPath(folder.components);
    // The subtree itself is shown by its own name.
    if (folder.components.empty()) folder.displayPath = table.name[row] + L"\\";
    folder.containerClass = table.containerClass[row];
    folder.identity = FolderIdentity(storeIdentity_, table.nid[row], folder.displayPath);
    return folder;
}

void SaveDriver::SaveCheckedFoldersAhead() {
    // The writer sees what the save one item at a time gives it: each
    // folder begun, its items in order, the folder ended. The helpers run
    // ahead of it across folders: the next folder's items are prepared while
    // those of the one before are still being written.
    const scan::FolderTable& table = parser_.folderTable;
    struct Step {
        bool folderStart = false;
        size_t row = 0;
        SaveFolder folder;
        FolderItem item{};
        uint64_t sequence = 0;
    };
    std::deque<Step> steps;  // folders begun and items given, in order
    bool inFolder = false, ended = false;
    auto doOldest = [&] {
        Step step = std::move(steps.front());
        steps.pop_front();
        if (!step.folderStart) {
            workers_->TakeOldest([&](prepare::ItemPreparer& prep, const fs::path& file) {
                if (!ended && !Stop()) WritePrepared(prep, file, step.item, step.sequence);
            });
            return;
        }
        if (inFolder) writer_->EndFolder();
        inFolder = false;
        if (ended || Stop()) return;
        status_.SetActivityText(L"Saving Folder : " + step.folder.displayPath);
        if (!BeginFolder(step.folder)) {
            ended = true;
            workers_->Stop();
            return;
        }
        inFolder = true;
        itemCounter = 0;
        folderItemTotal = table.contentCount[step.row];
    };
    for (size_t row = 0; row < table.size() && !ended; ++row) {
        if (Stop()) break;
        const scan::TreeItem treeItem = table.treeItem[row];
        if (treeItem == scan::kTreeRoot || parser_.tree == nullptr || !parser_.tree->GetCheck(treeItem)) continue;
        steps.push_back({true, row, FolderToSave(row)});
        ForEachFolderItem(parser_, table.nid[row], [&](const FolderItem& it) {
            if (ended) return;
            if (Stop()) {
                workers_->Stop();
                return;
            }
            while (workers_->Full()) doOldest();
            if (ended) return;
            writer_->BeforeItem(sequence_);
            workers_->Give(it, sequence_);
            steps.push_back({false, row, {}, it, sequence_++});
        });
    }
    while (!steps.empty()) doOldest();
    if (inFolder) writer_->EndFolder();
}

void SaveDriver::SaveFolderItems(scan::TreeItem treeItem) {
    const long row = parser_.folderTable.FindTreeItem(treeItem);
    if (row < 0) return;
    ForEachFolderItem(parser_, parser_.folderTable.nid[static_cast<size_t>(row)],
                      [this](const FolderItem& it) { SaveItem(it.bidData, it.nid, it.bidSub, it.lost); });
}

void SaveDriver::SaveItem(uint64_t bidData, uint64_t nid, uint64_t bidSub, bool lost) {
    if (Stop() || writer_ == nullptr) return;
    const uint64_t sequence = sequence_++;
    writer_->BeforeItem(sequence);
    const fs::path file = item.PrepareItem(bidData, bidSub, writer_->BeginItem(parser_.store, sequence));
    writer_->ItemPrepared(item, file, sequence);
    WritePrepared(item, file, FolderItem{bidData, nid, bidSub, lost}, sequence);
}

void SaveDriver::WritePrepared(prepare::ItemPreparer& prep, const fs::path& file, const FolderItem& it,
                               uint64_t sequence) {
    const prepare::CurrentItem& ci = prep.currentItem;
    if (ItemHoldsNothing(ci)) return;
    const bool built = !file.empty() || !prep.builtMessage.empty();
    ++itemCounter;
    status_.SetDetailText(ci.subject);
    wchar_t text[96];
    if (folderItemTotal != 0 && itemCounter <= folderItemTotal) {
        std::swprintf(text, 96, L"Saving %d of %d", static_cast<int>(itemCounter), static_cast<int>(folderItemTotal));
        status_.SetStepText(text);
        status_.SetProgressPos(static_cast<int>(static_cast<unsigned>(itemCounter) * 100u / folderItemTotal));
    } else {
        std::swprintf(text, 96, L"Saving Deleted Item(s) %d ", static_cast<int>(itemCounter));
        status_.SetStepText(text);
        status_.StepProgress();
    }
    if (!folderRefusal_.empty()) {
        // The output could not take the folder: each of its items is
        // counted as not saved, with the output's reason.
        account.Refused(account.CurrentFolder(), itemCounter, ci.subject, folderRefusal_);
        return;
    }
    if (!built || !prep.workFileError.empty()) {
        // An item read but not built whole (its work files did not fit, as
        // in a full temporary folder) is not saved in part: it is refused,
        // with the reason.
        const fs::path work = prep.WorkFolder();
        std::wstring why = built ? L"Part of it could not be written into the work folder"
                                 : L"Its message could not be built in the work folder";
        why += L" " + (work.empty() ? std::wstring(L"(none could be had)") : platform::PathToWide(work));
        std::wstring detail = prep.workFileError;
        std::error_code ec;
        if (detail.empty() && !work.empty()) {
            const fs::space_info room = fs::space(work, ec);
            if (!ec && room.available == 0)
                detail = L"No space left on device";
            else if (!ec)
                detail = std::to_wstring(room.available / 1024) + L" KB free there";
        }
        account.Refused(account.CurrentFolder(), itemCounter, ci.subject, detail.empty() ? why : why + L": " + detail);
        return;
    }
    writer_->Write(PreparedItem{itemCounter, ci, file, prep.builtMessage,
                                storeIdentity_ + "." + ItemIdentity(it.nid, it.bidData, ci), sequence});
}

}  // namespace export_
