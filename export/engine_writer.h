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
// property file, its records and its property text go into a hand-off
// folder, and the engine is asked to write it. The engine writes items
// while the next ones are prepared: up to kItemsInFlight items are with it
// at once (one when a PST is split, so that the split comes right after its
// item). An item's files are written where it is prepared (on a helper
// thread when the save has them), into the hand-off folder its sequence
// number gives: one folder more than the items that may be with the engine
// and with the helpers at once, so the files of an item with the engine
// stay as they were until the engine has answered for it. Several in
// flight rather than one: items differ in size, and with a single one each
// side would wait on the other's larger items; the engine reads the next
// items' files while it writes the oldest.
constexpr size_t kItemsInFlight = 8;

// The header facts of the item in hand, as its text file carries them.
handoff::ItemFacts ItemFactsOf(const prepare::CurrentItem& item);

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
    // Each item's hand-off files are written by the helper that prepared it.
    bool TakesItemsBuiltAside() const override { return true; }
    bool Begin(SaveSession& session) override;
    bool BeginFolder(const SaveFolder& folder) override;
    // The item's hand-off folder is free once the engine has answered for
    // the item before it there.
    void BeforeItem(uint64_t sequence) override;
    prepare::ItemPreparer::PropertiesHook BeginItem(store::PstStore& store, uint64_t sequence) override;
    // Writes the item's hand-off files.
    void ItemPrepared(prepare::ItemPreparer& prep, const std::filesystem::path& file, uint64_t sequence) override;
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
        uint64_t sequence = 0;         // and so its hand-off folder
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
    // One hand-off folder and what it holds. Only the thread preparing the
    // item of its turn touches it, until Write takes that item.
    struct HandoffSlot {
        std::filesystem::path folder;  // empty: none could be had
        // Made (and checked to be ours, cleared of whatever it held) by
        // this save.
        bool made = false;
        // What the last item written here left, and what this item wrote:
        // the next item's files are written over the last item's (which
        // keeps their cache pages) and only those it does not write again
        // are removed, so the engine never reads another item's file as
        // this one's.
        std::vector<std::filesystem::path> left, written;
        // The item's records, between its properties and its message.
        std::unique_ptr<handoff::ItemRecordsWriter> records;
        // Why one of the item's hand-off files could not be written, if
        // one could not.
        std::wstring error;
        void NoteWritten(const std::filesystem::path& file);
        void NoteFailed(const std::filesystem::path& file, const std::wstring& why);
        void DropLeftoverFiles();
    };
    HandoffSlot& SlotOf(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
    // Makes the slot's folder on its first use in this save.
    bool OpenSlot(HandoffSlot& slot, uint64_t sequence);
    void RemoveHandoffFolders();

    C1PelkoOutlookComunicator& engine_;
    // The folder being saved, and whether it is made in the output yet.
    SaveFolder folder_;
    bool folderMade_ = false;
    SaveSession* session_ = nullptr;
    bool pst_ = false;
    std::wstring destination_;

    // The save's own work folder, which holds the hand-off folders.
    std::filesystem::path work_;
    std::vector<HandoffSlot> slots_;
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
