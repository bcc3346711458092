#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "export/engine_link.h"
#include "export/item_writer.h"
#include "export/output_record.h"
#include "export/output_naming.h"
#include "handoff/records.h"
#include "handoff/text_file.h"
#include "platform/file_system.h"

namespace export_ {

extern const wchar_t* const kEngineFailureText;
extern const wchar_t* const kSplitFailureText;

// PST and MSG output through the engine program: each item's message, its
// property file and its property text go into a hand-off folder, and the
// engine is asked to write it. The engine writes items while the next ones
// are prepared: up to kItemsInFlight items are with it at once (one when a
// PST is split, so that the split comes right after its item), and the
// items' files go into one more hand-off folders than that, in turn, so the
// files of an item with the engine stay as they were until the engine has
// answered for it. Two in flight rather than one: items differ in size, and
// with a single one each side would wait on the other's larger items.
constexpr size_t kItemsInFlight = 4;

// The header facts of the item in hand, as its text file carries them.
handoff::ItemFacts ItemFactsOf(const prepare::CurrentItem& item);
constexpr size_t kHandoffFolderCount = kItemsInFlight + 1;

class EngineWriter : public IItemWriter {
public:
    explicit EngineWriter(C1PelkoOutlookComunicator& engine) : engine_(engine) {}

    // PST (else MSG files), and the folder the PST files go into.
    void Configure(bool pst, const std::wstring& destination) {
        pst_ = pst;
        destination_ = destination;
    }

    bool BuildsForMailClient() const override { return false; }
    // Messages are built in memory and written once into the hand-off
    // folder.
    bool BuildsInMemory() const override { return true; }
    // The engine reads the message back with GMime: attachments unencoded,
    // so that neither side spends its time on base64.
    bool BuildsForEngine() const override { return true; }
    bool Begin(SaveSession& session) override;
    bool BeginFolder(const SaveFolder& folder) override;
    prepare::ItemPreparer::PropertiesHook BeginItem() override;
    void Write(const PreparedItem& item) override { WriteItemForOutlook(item); }
    // MSG: the folder's files are on the disk before they count as saved.
    void EndFolder() override;
    void End() override;

    void WriteItemForOutlook(const PreparedItem& item);
    // After a PST item: when the PST being written has reached the chosen
    // split size, a new engine (and so a new file) takes over from the
    // current folder on.
    void CheckPstSplit();
    // Waits for the engine's answers about the items it is writing, if any,
    // and counts them.
    void FinishPendingItem();
    // The same for the oldest of them alone.
    void FinishOldestItem();

    // The split sizes are this many bytes times 2 to 7.
    uint64_t splitStepBytes = uint64_t{1} << 29;
    // The relative output path of the current MSG folder.
    std::wstring currentFolderPath;
    // The folder last made in the engine, made again in a new PST after a
    // split.
    std::wstring currentEngineFolderPath;
    std::wstring currentEngineFolderClass;
    // The size of the PST being written, as last reported.
    uint64_t currentPstSize = 0;

private:
    // Makes the current folder in the output (for MSG its directory; for a
    // PST through the engine, with its own properties).
    FolderReady MakeFolder();
    void SendEngineFolder();
    // The current folder's own properties and place, written for the
    // engine; the folder holding them, or empty when they could not be.
    std::filesystem::path WriteFolderRecords();
    // The items with the engine, oldest first.
    struct PendingItem {
        std::filesystem::path target;  // the MSG file; empty for a PST
        size_t folder = 0;             // the account's folder
        uint32_t number = 0;
        std::wstring subject;
    };
    void CompleteOutlookItem(bool saved, const PendingItem& item, bool answerLost = false);
    // The PST file the engine was writing is closed: its items count as
    // saved when the engine reported it finished, else as refused.
    void SettlePstFile();
    // The engine's reports of finished files when the current file began.
    size_t reportsAtFileStart_ = 0;
    // MSG: flushes the current folder's files and counts them.
    void FlushMsgFolder();
    // Removes the file of a PST the engine could not finish (it ended in
    // the middle): no reader can open a file without its header. Returns
    // the file's name when one went.
    std::wstring DropUnfinishedPst();
    // The hand-off folder for the next item. What the last item there left
    // stays until this item's files are written over it (see
    // DropLeftoverFiles).
    std::filesystem::path FreeHandoffFolder();
    // Removes the files the last item in this folder had and this one has
    // not, so the engine never reads another item's file as this one's.
    void DropLeftoverFiles();
    void NoteWritten(const std::filesystem::path& file);
    void RemoveHandoffFolders();

    C1PelkoOutlookComunicator& engine_;
    // The folder being saved, and whether it is made in the output yet.
    SaveFolder folder_;
    bool folderMade_ = false;
    SaveSession* session_ = nullptr;
    bool pst_ = false;
    std::wstring destination_;

    // The hand-off folder of the item being prepared.
    std::filesystem::path handoff_;
    size_t nextHandoff_ = 0;
    // What this save put into each hand-off folder for its last item, and
    // whether the folder has served an item yet: a folder used first is
    // cleared of whatever it holds; in one used before, the next item's
    // files are written over the last item's (which keeps their cache
    // pages) and only those it does not write again are removed.
    std::vector<std::filesystem::path> handoffFiles_[kHandoffFolderCount];
    bool handoffUsed_[kHandoffFolderCount] = {};
    // The item records of the item being prepared, until its message is
    // written.
    std::unique_ptr<handoff::ItemRecordsWriter> records_;
    // The files written so far for the item being prepared (NoteWritten).
    std::vector<std::filesystem::path> itemFiles_;
    // Why one of the item's hand-off files could not be written, if one
    // could not.
    std::wstring handoffError_;
    std::deque<PendingItem> pending_;
    size_t itemsInFlight_ = kItemsInFlight;
    // Items the engine has written into the PST file it is writing, per
    // folder of the account: saved only once the file is finished.
    std::vector<std::pair<size_t, uint64_t>> inPstFile_;
    // MSG: the current folder's files written and not yet counted.
    FolderOnDisk onDisk_;
    // MSG: which output folder each source folder has, and what the current
    // one holds from saves before.
    OutputFolders outputFolders_;
    NumberedFolder numbered_;
};

}  // namespace export_
