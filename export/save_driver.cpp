#include "export/save_driver.h"

#include <cwchar>
#include <iterator>

#include "mime/nonmail_rewrite.h"
#include "export/folder_items.h"
#include "export/output_naming.h"
#include "export/property_files.h"
#include "platform/native_file.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "render/class_mapping.h"
#include "render/contact_render.h"
#include "render/item_text.h"
#include "store/message_reader.h"
#include "store/named_props.h"

namespace fs = std::filesystem;

namespace export_ {

const wchar_t* const kEngineFailureText =
    L"A problem occurred while saving; it can be due to following reason:\n\n\t\t\t\t\t\t\t   Either Ms Outlook is "
    L"not installed or no profile configured. If Ms Outlook is already installed then create a new profile in Ms "
    L"Outlook using following steps:\n\t\t\t\t\t\t\t   Go to Control Panel -> Mail -> Show Profile -> Add Profile\n"
    L"\t\t\t\t\t\t\t   Set the new profile as default (Always use this profile option)\n\t\t\t\t\t\t\t   Once above "
    L"steps are done, uninstall Morvane - reinstall and run the recovery again.";

const wchar_t* const kSplitFailureText = L"Some problem occurs while saving";

namespace {

// Writes `bytes` as the file `target`, replacing any file of that name as a
// copy would, but never writing through what is there: the bytes go into a
// new file beside it, which is then renamed over it.
bool WriteFileInPlace(const fs::path& target, const std::string& bytes) {
    fs::path part = target;
    part += ".part";
    platform::NativeFile file;
    platform::FileOpen opened = file.CreateNew(part, /*privateToUser=*/false);
    std::error_code ec;
    if (opened == platform::FileOpen::Exists) {
        // Left by a save that was cut short.
        fs::remove(part, ec);
        opened = file.CreateNew(part, /*privateToUser=*/false);
    }
    if (opened != platform::FileOpen::Ok) return false;
    const bool written = file.WriteAt(0, bytes.data(), bytes.size());
    if (!file.Close() || !written) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, target, ec);
    if (!ec) return true;
    fs::remove(part, ec);
    return false;
}

// The two hand-off folders inside the work folder; clearing the work
// folder for the next item leaves them alone.
const char* const kHandoffFolders[2] = {"handoff-1", "handoff-2"};

// Moves `from` to `to` when it can (same file system), else copies it.
bool MoveOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

std::wstring DisplayPath(const std::vector<std::wstring>& components) {
    std::wstring p;
    for (const auto& c : components) p += c + L"\\";
    return p;
}
}  // namespace

SaveDriver::SaveDriver(scan::CVardentPstParser& parser, IStatusSink& status, IUserPrompt& prompt)
    : item(parser.store), parser_(parser), status_(status), prompt_(prompt) {}

bool SaveDriver::AnyFolderChecked(scan::TreeItem treeItem) const {
    const scan::FolderTreeModel* tree = parser_.tree;
    if (tree == nullptr) return false;
    for (scan::TreeItem child : tree->Children(treeItem)) {
        if (tree->GetCheck(child)) return true;
        if (!tree->Children(child).empty() && AnyFolderChecked(child)) return true;
    }
    // The store's own item, which shows the store's path, does not count.
    return treeItem != scan::kTreeRoot && tree->GetCheck(treeItem) &&
           tree->GetText(treeItem) != platform::PathToWide(parser_.store.sourcePath);
}

SaveOutcome SaveDriver::SaveSelectedFolders(const SaveOptions& opts) {
    options = opts;
    options.destinationPath = WithSeparator(options.destinationPath);
    item.preview = nullptr;
    item.outlookExpressSave = !options.toOutlook;
    cancelled_ = failed_ = false;
    savedFiles.clear();
    itemsSaved = 0;
    currentPstSize = 0;
    // The PST files of the last save are listed until the next one starts.
    engine.savedPstFiles.clear();
    engine.savedStoreNames.clear();
    // EML files are built in memory and each written at once, and so are
    // the engine's messages (one write into the hand-off folder); Outlook
    // Express takes its messages as files.
    const bool inMemory = options.toOutlook || !options.primaryFormat;
    item.inMemory = inMemory;
    parser_.store.memoryValueBytes = inMemory ? mime::kMemoryValueBytes : 0;
    if (!options.toOutlook)
        SaveToOutlookExpress(options.primaryFormat);
    else
        SaveToOutlook(options.primaryFormat, options.destinationPath);
    item.inMemory = false;
    std::string().swap(item.builtMessage);
    parser_.store.memoryValueBytes = 0;
    if (failed_) return SaveOutcome::Failed;
    if (cancelled_) return SaveOutcome::Cancelled;
    return Stop() ? SaveOutcome::Stopped : SaveOutcome::Done;
}

void SaveDriver::SaveToOutlookExpress(bool format) {
    if (format && !oeStore.OpenOeStore()) {
        failed_ = true;
        return;
    }
    SaveCheckedFolders();
}

void SaveDriver::SaveToOutlook(bool format, const std::wstring& destination) {
    engine.CloseEngine();
    pending_ = {};
    nextHandoff_ = 0;
    store::PstStore& st = parser_.store;
    st.workFolderKeeps.assign(std::begin(kHandoffFolders), std::end(kHandoffFolders));
    const bool connected =
        format ? engine.ConnectEngine(destination, PstStoreName(parser_.store.sourcePath, options.storePrefix))
               : engine.ConnectEngine(L"", L"");
    if (connected) {
        SaveCheckedFolders();
        // Stopped or not, the item with the engine is waited for.
        FinishPendingItem();
    } else {
        prompt_.ShowMessage(kEngineFailureText);
        failed_ = true;
    }
    engine.CloseEngine();
    RemoveHandoffFolders();
    st.workFolderKeeps.clear();
}

fs::path SaveDriver::FreeHandoffFolder() {
    const fs::path work = parser_.store.GetWorkFolder();
    if (work.empty()) return {};
    const fs::path folder = work / kHandoffFolders[nextHandoff_];
    if (!platform::MakePrivateFolder(folder)) return {};
    // Whatever an earlier item left here (its answer is in).
    platform::RemoveTreeContents(folder);
    return folder;
}

void SaveDriver::RemoveHandoffFolders() {
    const fs::path work = parser_.store.workFolder.empty() ? parser_.store.GetWorkFolder() : parser_.store.workFolder;
    if (work.empty()) return;
    for (const char* name : kHandoffFolders) {
        std::error_code ec;
        fs::remove_all(work / name, ec);
    }
}

void SaveDriver::SaveCheckedFolders() {
    const scan::FolderTable& table = parser_.folderTable;
    for (size_t row = 0; row < table.size(); ++row) {
        if (Stop()) return;
        const scan::TreeItem treeItem = table.treeItem[row];
        if (treeItem == scan::kTreeRoot || parser_.tree == nullptr || !parser_.tree->GetCheck(treeItem)) continue;
        const std::vector<std::wstring> components =
            BuildFolderPath(*parser_.tree, table, treeItem, options.removeIpmSubtree);
        status_.SetActivityText(L"Saving Folder : " + DisplayPath(components));
        if (options.toOutlook && options.primaryFormat) {
            // The folder record follows the answer for the last item.
            FinishPendingItem();
            currentEngineFolderPath = DisplayPath(components);
            currentEngineFolder = treeItem;
            engine.CreateEngineFolder(currentEngineFolderPath, render::FolderClassCode(table.containerClass[row]));
        } else if (options.primaryFormat) {
            oeStore.PrepareOeFolder(DisplayPath(components), options.oeFolderId);
        } else if (!PrepareOutputFolder(options.destinationPath, RelativeFolderPath(components), currentFolderPath,
                                        prompt_)) {
            // MSG and EML: no shorter destination was chosen.
            cancelled_ = true;
            return;
        }
        itemCounter = 0;
        folderItemTotal = table.contentCount[row];
        SaveFolderItems(treeItem);
    }
}

void SaveDriver::SaveFolderItems(scan::TreeItem treeItem) {
    const long row = parser_.folderTable.FindTreeItem(treeItem);
    if (row < 0) return;
    ForEachFolderItem(parser_, parser_.folderTable.nid[static_cast<size_t>(row)],
                      [this](const FolderItem& it) { SaveItem(it.bidData, it.nid, it.bidSub, it.lost); });
}

void SaveDriver::SaveItem(uint64_t bidData, uint64_t /*nid*/, uint64_t bidSub, bool /*lost*/) {
    if (Stop()) return;
    store::PstStore& st = parser_.store;
    // The engine's property file lives only while its item is saved; only
    // the engine reads it, so other outputs do without. It goes into a
    // hand-off folder in this process's own work folder: a folder shared by
    // the user's processes would let two saves at once read each other's
    // items.
    fs::path handoff, propertyFile;
    if (options.toOutlook) {
        handoff = FreeHandoffFolder();
        if (!handoff.empty()) propertyFile = handoff / "11comtextjj.tProp";
    }

    prepare::ItemPreparer::PropertiesHook writeProperties;
    if (!propertyFile.empty())
        writeProperties = [&](const store::PropertyList& props) { WritePropertyFile(props, st, propertyFile); };
    const fs::path file = item.PrepareItem(bidData, bidSub, writeProperties);
    const prepare::CurrentItem& ci = item.currentItem;
    if (ci.sender.empty() && ci.subject.empty() && ci.deliveryTime == 0) return;
    if (file.empty() && item.builtMessage.empty()) return;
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
    if (options.toOutlook)
        WriteItemForOutlook(file, handoff);
    else
        WriteItemForOutlookExpress(file);
}

void SaveDriver::WriteItemForOutlook(const fs::path& messageFile, const fs::path& handoff) {
    const fs::path work = parser_.store.GetWorkFolder();
    fs::path target;
    if (!options.primaryFormat) {
        wchar_t name[32];
        std::swprintf(name, 32, L"%d.msg", static_cast<int>(itemCounter));
        target = platform::PathFromWide(options.destinationPath + currentFolderPath + name);
    }
    if (handoff.empty()) {
        // Nowhere to put the item's files: it fails, as the engine would
        // find nothing.
        FinishPendingItem();
        CompleteOutlookItem(false, target);
        return;
    }
    // The built message is not needed here after this, and the work folder
    // is cleared for the next item: it moves into the hand-off folder (it
    // is copied only when it lies elsewhere).
    const fs::path eml = handoff / "EmlFile.Eml";
    if (messageFile.empty()) {
        // Built in memory: one write, straight into the hand-off folder.
        if (!item.builtMessage.empty()) WriteFileInPlace(eml, item.builtMessage);
    } else {
        if (messageFile.parent_path() == work) {
            MoveOrCopy(messageFile, eml);
        } else {
            std::error_code ec;
            fs::copy_file(messageFile, eml, fs::copy_options::overwrite_existing, ec);
        }
    }
    // The RTF body file the text names goes with it, and the text names it
    // there.
    prepare::CurrentItem facts = item.currentItem;
    if (!facts.rtfBodyFile.empty() && facts.rtfBodyFile.parent_path() == work) {
        const fs::path moved = handoff / facts.rtfBodyFile.filename();
        if (MoveOrCopy(facts.rtfBodyFile, moved)) facts.rtfBodyFile = moved;
    } else if (facts.rtfBodyFile.empty() && facts.rtfBody != nullptr) {
        // A message built in memory decoded its RTF body there: the file
        // the text names is written from it, as a build into files would
        // have left it.
        const fs::path rtf = handoff / platform::PathFromWide(platform::NewGuidText() + L".Rtf");
        if (WriteFileInPlace(rtf, *facts.rtfBody)) facts.rtfBodyFile = rtf;
    }
    platform::WriteUtf16File(handoff / "11comtextjj.t", PropertyText(facts));

    // The engine has been writing the item before this one meanwhile; its
    // answer (and for a PST the split that may follow) comes first.
    FinishPendingItem();
    // Nothing new goes to the engine once the user has stopped.
    if (Stop()) return;
    if (engine.BeginSaveEngineItem(handoff, target)) {
        pending_ = {true, target};
        nextHandoff_ ^= 1;
    } else {
        // A failed item is not reported; the save goes on with the next.
        CompleteOutlookItem(false, target);
    }
}

void SaveDriver::FinishPendingItem() {
    if (!pending_.active) return;
    const PendingItem done = std::move(pending_);
    pending_ = {};
    CompleteOutlookItem(engine.FinishSaveEngineItem(), done.target);
}

void SaveDriver::CompleteOutlookItem(bool saved, const fs::path& target) {
    // Counted only once the engine says it is written.
    if (options.primaryFormat) {
        if (saved) ++itemsSaved;
        currentPstSize = engine.currentPstSize;
        if (options.splitIndex != 0) CheckPstSplit();
    } else if (saved) {
        savedFiles.push_back(target);
        ++itemsSaved;
    }
}

void SaveDriver::CheckPstSplit() {
    if (options.splitIndex < 1 || options.splitIndex > 6) return;
    // Options 1 to 6: 1, 1.5, 2, 2.5, 3 and 3.5 GiB.
    const uint64_t threshold = static_cast<uint64_t>(options.splitIndex + 1) * splitStepBytes;
    if (currentPstSize < threshold) return;
    engine.CloseEngine();
    currentPstSize = 0;
    if (!engine.ConnectEngine(options.destinationPath, PstStoreName(parser_.store.sourcePath, options.storePrefix))) {
        prompt_.ShowMessage(kSplitFailureText);
        engine.CloseEngine();
        return;
    }
    // The new file starts with the folder the items were going into.
    const long row = parser_.folderTable.FindTreeItem(currentEngineFolder);
    const std::wstring containerClass =
        row >= 0 ? parser_.folderTable.containerClass[static_cast<size_t>(row)] : std::wstring{};
    engine.CreateEngineFolder(currentEngineFolderPath, render::FolderClassCode(containerClass));
}

void SaveDriver::WriteItemForOutlookExpress(const fs::path& messageFile) {
    const prepare::CurrentItem& ci = item.currentItem;
    // A file built for this save had the rewrite applied as it was built.
    if (!item.nonMailRewritten && (ci.typeName == L"JOURNAL" || ci.typeName == L"TASK" ||
                                   ci.typeName == L"CALENDER" || ci.typeName == L"CONTACT"))
        mime::RewriteNonMailItem(parser_.store.GetWorkFolder(), messageFile, ci.renderedText, ci.deliveryTime, ci.typeName);
    if (options.primaryFormat) {
        if (oeStore.AddToOeFolder(messageFile)) ++itemsSaved;
        return;
    }
    wchar_t name[32];
    std::swprintf(name, 32, L"%d.eml", static_cast<int>(itemCounter));
    const fs::path target = platform::PathFromWide(options.destinationPath + currentFolderPath + name);
    if (messageFile.empty()) {
        // Built in memory: one write.
        if (WriteFileInPlace(target, item.builtMessage)) {
            savedFiles.push_back(target);
            ++itemsSaved;
        }
        return;
    }
    // The built file is not needed after this (the working folder is
    // cleared before the next item), so it is moved when it can be, and
    // copied only across file systems.
    std::error_code ec;
    fs::rename(messageFile, target, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(messageFile, target, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec) {
        savedFiles.push_back(target);
        ++itemsSaved;
    }
}

}  // namespace export_
