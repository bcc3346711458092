#include "export/engine_writer.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <system_error>

#include "export/eml_writer.h"
#include "export/output_naming.h"
#include "handoff/conventions.h"
#include "handoff/property_file.h"
#include "handoff/records.h"
#include "handoff/text_file.h"
#include "platform/file_rewriter.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "render/class_mapping.h"
#include "store/message_reader.h"

namespace fs = std::filesystem;

namespace export_ {

const wchar_t* const kEngineFailureText =
    L"A problem occurred while saving; it can be due to following reason:\n\n\t\t\t\t\t\t\t   Either Ms Outlook is "
    L"not installed or no profile configured. If Ms Outlook is already installed then create a new profile in Ms "
    L"Outlook using following steps:\n\t\t\t\t\t\t\t   Go to Control Panel -> Mail -> Show Profile -> Add Profile\n"
    L"\t\t\t\t\t\t\t   Set the new profile as default (Always use this profile option)\n\t\t\t\t\t\t\t   Once above "
    L"steps are done, uninstall Morvane - reinstall and run the recovery again.";

const wchar_t* const kSplitFailureText = L"Some problem occurs while saving";
const wchar_t* const kEngineReasonText = L"A problem occurred while saving:\n\n";

namespace {

// The hand-off folders inside the work folder; clearing the work folder
// for the next item leaves them alone.
fs::path HandoffFolderName(size_t i) { return fs::path("handoff-" + std::to_string(i + 1)); }
// Where a folder's own properties go for the engine.
const char* const kFolderHandoffName = "handoff-folder";
std::vector<fs::path> HandoffFolderNames(size_t count) {
    std::vector<fs::path> names;
    for (size_t i = 0; i < count; ++i) names.push_back(HandoffFolderName(i));
    names.push_back(kFolderHandoffName);
    return names;
}
// The RTF body of a message built in memory, in its hand-off folder.
const char* const kHandoffRtfName = "body.Rtf";

}  // namespace

handoff::ItemFacts ItemFactsOf(const prepare::CurrentItem& item) {
    handoff::ItemFacts f;
    f.typeName = item.typeName;
    f.rtfBodyFile = item.rtfBodyFile;
    f.deliveryTime = static_cast<int64_t>(item.deliveryTime);
    f.messageClass = item.messageClass;
    f.messageFlags = item.messageFlags;
    f.iconIndex = item.iconIndex;
    f.importance = item.importance;
    f.renderedText = item.renderedText;
    return f;
}

namespace {

// Moves `from` to `to` when it can (same file system), else copies it.
bool MoveOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace

bool EngineWriter::Begin(SaveSession& session) {
    session_ = &session;
    engine_.CloseEngine();
    pending_.clear();
    currentPstSize = 0;
    currentFolderPath.clear();
    // A PST that is split is split right after the item that takes it to
    // the chosen size, as when one item at a time went to the engine: an
    // item sent ahead would already be going into the full file.
    itemsInFlight_ = pst_ && session.options.splitIndex != 0 ? 1 : kItemsInFlight;
    engine_.itemsInFlight = itemsInFlight_;
    // A folder for each item that may be with the helpers or the engine,
    // and one for the item Write has in hand.
    slots_.clear();
    slots_.resize(session.itemsAhead + itemsInFlight_ + 1);
    work_ = session.store.GetWorkFolder();
    session.store.SetWorkFolderKeeps(HandoffFolderNames(slots_.size()));
    inPstFile_.clear();
    onDisk_.Reset();
    outputFolders_.Reset();
    numbered_.Close();
    const bool connected =
        pst_ ? engine_.ConnectEngine(destination_, PstStoreName(session.store.sourcePath(), session.options.storePrefix))
             : engine_.ConnectEngine(L"", L"");
    reportsAtFileStart_ = engine_.savedPstFiles.size();
    if (!connected) {
        // The engine's own reason when it gave one (a destination it cannot
        // write, a full disk); the advice about Outlook only when no engine
        // answered at all.
        session.prompt.ShowMessage(engine_.engineAnswered ? kEngineReasonText + engine_.errorText
                                                          : std::wstring(kEngineFailureText));
        session.OutputFailed(engine_.errorText);
    }
    return connected;
}

void EngineWriter::End() {
    // Stopped or not, the item with the engine is waited for.
    FinishPendingItem();
    if (!pst_) {
        FlushMsgFolder();
        onDisk_.SettleAll(*session_);
    }
    engine_.CloseEngine();
    if (pst_) SettlePstFile();
    RemoveHandoffFolders();
    session_->store.SetWorkFolderKeeps({});
    session_ = nullptr;
}

void EngineWriter::SettlePstFile() {
    // The engine reports a finished file as it finishes it: on the close
    // record, or before it ends when told to.
    const bool finished = engine_.savedPstFiles.size() > reportsAtFileStart_;
    reportsAtFileStart_ = engine_.savedPstFiles.size();
    if (inPstFile_.empty()) return;
    if (finished) {
        const std::wstring& file = engine_.savedPstFiles.back();
        for (const auto& [folder, count] : inPstFile_) {
            session_->ItemsSavedIn(folder, count);
            session_->account.SetOutput(folder, file);
        }
    } else {
        std::wstring why = engine_.closeError.empty() ? engine_.errorText : engine_.closeError;
        if (why.empty()) why = kEngineUnreachableText;
        std::wstring text = L"The PST file could not be finished, so the items written into it are not saved: " + why;
        if (const std::wstring left = DropUnfinishedPst(); !left.empty())
            text += L" (its unfinished file " + left + L" was removed: no reader could open it)";
        for (const auto& [folder, count] : inPstFile_) session_->account.RefusedMany(folder, count, text);
    }
    inPstFile_.clear();
}

std::wstring EngineWriter::DropUnfinishedPst() {
    const fs::path left = platform::PathFromWide(engine_.pstInProgress).lexically_normal();
    engine_.pstInProgress.clear();
    fs::path dest = platform::PathFromWide(destination_).lexically_normal();
    if (!dest.has_filename()) dest = dest.parent_path();
    // Only a file of ours: in the destination, under the unfinished name.
    if (left.empty() || left.parent_path() != dest ||
        left.extension() != ".partial" || platform::EntryAt(left).kind != platform::EntryKind::File)
        return {};
    return platform::RemoveFile(left) ? platform::PathToWide(left) : std::wstring();
}

bool EngineWriter::BeginFolder(const SaveFolder& folder) {
    folder_ = folder;
    folderMade_ = false;
    // A folder outside the IPM subtree is made only when an item goes into
    // it: one that holds nothing is left out (the account says so).
    if (folder.outsideIpmSubtree) return true;
    return MakeFolder() != FolderReady::Cancelled;
}

FolderReady EngineWriter::MakeFolder() {
    folderMade_ = true;
    const SaveFolder& folder = folder_;
    if (!pst_) {
        // The folder before is written and on the disk first.
        FinishPendingItem();
        FlushMsgFolder();
        std::wstring reason;
        numbered_.Close();
        const FolderReady ready =
            outputFolders_.Prepare(*session_, folder, L".msg", currentFolderPath, numbered_, reason);
        if (ready == FolderReady::Refused) session_->FolderRefused(reason);
        if (ready != FolderReady::Ready) return ready;
        const std::wstring here = session_->options.destinationPath + currentFolderPath;
        session_->FolderOutput(here);
        if (std::wstring why; !onDisk_.Open(platform::PathFromWide(here), why))
            session_->FolderRefused(L"Cannot open the folder " + here + L": " + why);
        return FolderReady::Ready;
    }
    // The folder record follows the answer for the last item.
    FinishPendingItem();
    currentEngineFolderPath.clear();
    for (const std::wstring& c : folder.components) currentEngineFolderPath += c + L"\\";
    currentEngineFolderClass = folder.containerClass;
    SendEngineFolder();
    return FolderReady::Ready;
}

void EngineWriter::SendEngineFolder() {
    // The folder's own properties and place go first, in a record of ours;
    // the folder record then makes it.
    if (const fs::path records = WriteFolderRecords(); !records.empty()) {
        if (!engine_.SendEngineFolderProperties(records))
            session_->FolderRefused(L"The engine could not take the folder's properties: " + engine_.errorText);
    }
    if (!engine_.CreateEngineFolder(currentEngineFolderPath, render::FolderClassCode(currentEngineFolderClass)))
        session_->FolderRefused(L"The engine could not make the folder: " + engine_.errorText);
}

fs::path EngineWriter::WriteFolderRecords() {
    const fs::path work = session_->store.GetWorkFolder();
    if (work.empty()) return {};
    const fs::path there = work / kFolderHandoffName;
    if (!platform::MakePrivateFolder(there)) return {};
    store::PropertyList props;
    std::vector<uint8_t> entryId;
    try {
        uint64_t bidData = 0, bidSub = 0;
        session_->store.FindNode(folder_.nid, bidData, bidSub);
        // A folder the index no longer names (found by a page scan) travels
        // with its place alone. Its empty values go too: they are its own.
        if (bidData != 0) props = std::move(store::ReadMessageWhole(session_->store, bidData, bidSub).props);
        entryId = store::EntryIdOf(session_->store, folder_.nid);
    } catch (const std::exception&) {
        props.Destroy();
        entryId.clear();
    }
    const handoff::FolderPlace place = folder_.outsideIpmSubtree ? handoff::FolderPlace::OutsideIpmSubtree
                                       : folder_.wastebasket    ? handoff::FolderPlace::Wastebasket
                                                                : handoff::FolderPlace::InsideIpmSubtree;
    if (!handoff::WriteFolderRecords(session_->store, props, place, there / handoff::kFolderRecordsFileName, entryId))
        return {};
    return there;
}

void EngineWriter::EndFolder() {
    if (!folderMade_ && folder_.outsideIpmSubtree)
        session_->account.FolderNotice(session_->CurrentFolder(),
                                       L"Left out: it lies outside the IPM subtree and holds no items");
    if (pst_) return;
    FinishPendingItem();
    FlushMsgFolder();
}

void EngineWriter::FlushMsgFolder() {
    onDisk_.Settle(*session_, numbered_, session_->options.destinationPath + currentFolderPath, L"MSG files");
}

bool EngineWriter::OpenSlot(HandoffSlot& slot, uint64_t sequence) {
    slot.written.clear();
    slot.records.reset();
    slot.error.clear();
    if (slot.made) return !slot.folder.empty();
    slot.made = true;
    slot.folder.clear();
    if (work_.empty()) return false;
    const fs::path folder = work_ / HandoffFolderName(sequence % slots_.size());
    if (!platform::MakePrivateFolder(folder)) return false;
    // Only this save writes here from now on, so the files it wrote for the
    // item before are all there is; what an earlier save left goes.
    platform::RemoveTreeContents(folder);
    slot.left.clear();
    slot.folder = folder;
    return true;
}

void EngineWriter::HandoffSlot::NoteWritten(const fs::path& file) {
    written.push_back(file);
    // Known to be there from now on, even if this item goes no further.
    if (std::find(left.begin(), left.end(), file) == left.end()) left.push_back(file);
}

void EngineWriter::HandoffSlot::NoteFailed(const fs::path& file, const std::wstring& why) {
    if (error.empty())
        error = L"Cannot write the hand-off file " + platform::PathToWide(file) + (why.empty() ? std::wstring() : L": " + why);
}

void EngineWriter::HandoffSlot::DropLeftoverFiles() {
    for (const fs::path& f : left) {
        if (std::find(written.begin(), written.end(), f) != written.end()) continue;
        std::error_code ec;
        fs::remove(f, ec);
    }
    left = written;
}

void EngineWriter::RemoveHandoffFolders() {
    const store::PstStore& st = session_->store;
    const fs::path work = st.workFolder().empty() ? session_->store.GetWorkFolder() : st.workFolder();
    if (work.empty()) return;
    for (const fs::path& name : HandoffFolderNames(slots_.size())) {
        std::error_code ec;
        fs::remove_all(work / name, ec);
    }
}

void EngineWriter::BeforeItem(uint64_t sequence) {
    // Write waits for the oldest answer once as many items as the engine
    // may hold are with it, which frees the folder in time for the items
    // that follow; but items passed over (already in the output, unreadable,
    // refused) never reach Write, and after a run of them the folder the
    // next item is written into may still be the engine's to read.
    while (!pending_.empty() && pending_.front().sequence + slots_.size() <= sequence) FinishOldestItem();
}

prepare::ItemPreparer::PropertiesHook EngineWriter::BeginItem(store::PstStore& st, uint64_t sequence) {
    // The engine's files live only while their item is saved. They go into
    // a hand-off folder in this process's own work folder: a folder shared
    // by the user's processes would let two saves at once read each other's
    // items.
    HandoffSlot& slot = SlotOf(sequence);
    if (!OpenSlot(slot, sequence)) return {};
    return [&slot, &st](const store::PropertyList& props, const store::SubnodeList& subnodes) {
        const fs::path file = slot.folder / handoff::kPropertyFileName;
        if (handoff::WritePropertyFile(props, st, file))
            slot.NoteWritten(file);
        else if (slot.error.empty())
            slot.error = L"Cannot write the item's property file " + platform::PathToWide(file);
        // The whole item beside it, for the engine to copy rather than
        // rebuild from the message; written once the message is built.
        slot.records = std::make_unique<handoff::ItemRecordsWriter>(st, slot.folder);
        slot.records->Collect(props, subnodes);
        for (const fs::path& f : slot.records->ValueFiles()) slot.NoteWritten(f);
    };
}

void EngineWriter::ItemPrepared(prepare::ItemPreparer& prep, const fs::path& file, uint64_t sequence) {
    HandoffSlot& slot = SlotOf(sequence);
    // The records wait for the message (below); an item that goes no
    // further takes them with it.
    std::unique_ptr<handoff::ItemRecordsWriter> records = std::move(slot.records);
    const prepare::CurrentItem& item = prep.currentItem;
    // An item that holds nothing, or whose message could not be built, is
    // never handed over.
    if (slot.folder.empty() || ItemHoldsNothing(item) || (file.empty() && prep.builtMessage.empty()) ||
        !prep.workFileError.empty())
        return;
    const fs::path folder = slot.folder;
    const fs::path work = prep.WorkFolder();
    // The built message goes into the hand-off folder, written over the
    // last item's there; a message built into a file in the work folder is
    // moved (copied when it lies elsewhere). A file that could not be
    // written is not there at all, and the engine says so.
    const fs::path eml = folder / handoff::kEmlFileName;
    if (file.empty()) {
        // Built in memory: one write.
        std::wstring why;
        if (platform::RewriteFile(eml, prep.builtMessage, true, &why))
            slot.NoteWritten(eml);
        else
            slot.NoteFailed(eml, why);
    } else {
        const bool placed = file.parent_path() == work ? MoveOrCopy(file, eml) : [&] {
            std::error_code ec;
            return fs::copy_file(file, eml, fs::copy_options::overwrite_existing, ec);
        }();
        if (placed)
            slot.NoteWritten(eml);
        else
            slot.NoteFailed(eml, L"");
    }
    // The RTF body file the text names goes with it, and the text names it
    // there.
    prepare::CurrentItem facts = item;
    if (!facts.rtfBodyFile.empty() && facts.rtfBodyFile.parent_path() == work) {
        const fs::path moved = folder / facts.rtfBodyFile.filename();
        if (MoveOrCopy(facts.rtfBodyFile, moved)) {
            facts.rtfBodyFile = moved;
            slot.NoteWritten(moved);
        } else {
            slot.NoteFailed(moved, L"");
        }
    } else if (facts.rtfBodyFile.empty() && facts.rtfBody != nullptr) {
        // A message built in memory decoded its RTF body there: the file
        // the text names is written from it, as a build into files would
        // have left it. One name per folder, so that it too is written over.
        const fs::path rtf = folder / kHandoffRtfName;
        std::wstring why;
        if (platform::RewriteFile(rtf, *facts.rtfBody, true, &why)) {
            facts.rtfBodyFile = rtf;
            slot.NoteWritten(rtf);
        } else {
            slot.NoteFailed(rtf, why);
        }
    }
    if (records) {
        // Attachment data the message carries as it is is named as ranges
        // of the message, not written twice.
        std::vector<fs::path> written;
        const bool messageThere = std::find(slot.written.begin(), slot.written.end(), eml) != slot.written.end();
        if (!records->Finish(file.empty() && messageThere ? std::string_view(prep.builtMessage) : std::string_view(),
                             written))
            slot.NoteFailed(folder / handoff::kItemRecordsFileName, records->Error());
        for (const fs::path& f : written) slot.NoteWritten(f);
    }
    const fs::path text = folder / handoff::kTextFileName;
    if (std::wstring why;
        platform::RewriteFile(text, platform::WideToUtf16Le(handoff::PropertyText(ItemFactsOf(facts))), true, &why))
        slot.NoteWritten(text);
    else
        slot.NoteFailed(text, why);
    slot.DropLeftoverFiles();
}

void EngineWriter::WriteItemForOutlook(const PreparedItem& item) {
    // A folder outside the IPM subtree is made with its first item.
    if (!folderMade_ && MakeFolder() == FolderReady::Cancelled)
        session_->FolderRefused(L"No shorter destination was chosen for the folder");
    fs::path target;
    uint32_t number = item.number;
    if (!pst_) {
        // The folder may hold the item from a save before, or its number
        // may be taken.
        bool alreadyThere = false;
        std::wstring why;
        number = numbered_.Place(item.identity, item.number, alreadyThere, why);
        if (alreadyThere || number == 0) {
            if (alreadyThere)
                session_->ItemAlreadyThere();
            else
                session_->ItemRefused(item.number, item.facts.subject, why);
            return;
        }
        wchar_t name[32];
        std::swprintf(name, 32, L"%u.msg", static_cast<unsigned>(number));
        target = platform::PathFromWide(session_->options.destinationPath + currentFolderPath + name);
    }
    const HandoffSlot& slot = SlotOf(item.sequence);
    const PendingItem pending{target, session_->CurrentFolder(), number, item.facts.subject, item.sequence};
    if (slot.folder.empty()) {
        // Nowhere to put the item's files: it fails, as the engine would
        // find nothing.
        FinishPendingItem();
        session_->ItemRefused(item.number, item.facts.subject,
                              L"No private work folder can be had for the engine's hand-off files");
        return;
    }
    if (!slot.error.empty()) {
        // The engine would read the item without a part of it: it is not
        // saved, and the account says why.
        session_->ItemRefused(item.number, item.facts.subject, slot.error);
        return;
    }
    const fs::path folder = slot.folder;

    // The engine has been writing the items before this one meanwhile; the
    // oldest answer (and for a PST the split that may follow) comes first
    // when as many are with the engine as it may hold.
    while (pending_.size() >= itemsInFlight_) FinishOldestItem();
    // Nothing new goes to the engine once the user has stopped.
    if (session_->stop()) return;
    if (engine_.BeginSaveEngineItem(folder, target)) {
        pending_.push_back(pending);
    } else {
        // Refused with the reason; the save goes on with the next.
        CompleteOutlookItem(false, pending);
    }
}

void EngineWriter::FinishOldestItem() {
    if (pending_.empty()) return;
    const PendingItem done = std::move(pending_.front());
    pending_.pop_front();
    const bool saved = engine_.FinishSaveEngineItem();
    CompleteOutlookItem(saved, done, !saved && engine_.AnswerLost());
}

void EngineWriter::FinishPendingItem() {
    while (!pending_.empty()) FinishOldestItem();
}

void EngineWriter::CompleteOutlookItem(bool saved, const PendingItem& item, bool answerLost) {
    // An engine that went before answering may have written the MSG file
    // first. A file under the item's name is then the engine's, and whole:
    // the name was free when the item went, and the engine names a file
    // only once all of it is written.
    if (!saved && answerLost && !pst_ && platform::EntryAt(item.target).kind == platform::EntryKind::File)
        saved = true;
    if (!saved) {
        std::wstring why = engine_.errorText.empty() ? std::wstring(kEngineUnreachableText) : engine_.errorText;
        session_->ItemRefusedIn(item.folder, item.number, item.subject, why);
    }
    if (pst_) {
        // Counted once the file it went into is finished.
        if (saved) {
            if (inPstFile_.empty() || inPstFile_.back().first != item.folder)
                inPstFile_.emplace_back(item.folder, 0);
            ++inPstFile_.back().second;
        }
        currentPstSize = engine_.currentPstSize;
        if (session_->options.splitIndex != 0) CheckPstSplit();
    } else if (saved) {
        // Counted once the folder's files are on the disk. Where folders
        // cannot be flushed as a whole, each file is flushed now.
        std::wstring why;
        if (platform::kFlushEachFile && !platform::FlushFileAt(item.target, why)) {
            session_->ItemRefusedIn(item.folder, item.number, item.subject,
                                    L"Cannot put " + platform::PathToWide(item.target) + L" on the disk: " + why);
            return;
        }
        onDisk_.Written(item.folder, item.target, session_->listFiles);
    }
}

void EngineWriter::CheckPstSplit() {
    const SaveOptions& options = session_->options;
    if (options.splitIndex < 1 || options.splitIndex > 6) return;
    // Options 1 to 6: 1, 1.5, 2, 2.5, 3 and 3.5 GiB.
    const uint64_t threshold = static_cast<uint64_t>(options.splitIndex + 1) * splitStepBytes;
    if (currentPstSize < threshold) return;
    // No item is with the engine here: a save that splits sends one at a
    // time (Begin), so the file ends with the item that filled it.
    engine_.CloseEngine();
    SettlePstFile();
    currentPstSize = 0;
    const std::wstring storeName = PstStoreName(session_->store.sourcePath(), options.storePrefix);
    if (!engine_.ConnectEngine(options.destinationPath, storeName)) {
        session_->prompt.ShowMessage(kSplitFailureText);
        engine_.CloseEngine();
        return;
    }
    reportsAtFileStart_ = engine_.savedPstFiles.size();
    // The new file starts with the folder the items were going into.
    SendEngineFolder();
}

}  // namespace export_
