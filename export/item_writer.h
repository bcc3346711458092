#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/save_account.h"
#include "export/save_types.h"
#include "prepare/current_item.h"
#include "prepare/item_preparer.h"
#include "scan/folder_tree_model.h"
#include "sinks/user_prompt.h"
#include "store/pst_store.h"

namespace export_ {

// What the save driver shares with the writer of one save.
struct SaveSession {
    // The save's own copy of the options: destinationPath ends in a
    // separator, and a writer may change it when the user picks a shorter
    // destination.
    SaveOptions& options;
    store::PstStore& store;
    IUserPrompt& prompt;
    std::function<bool()> stop;
    // The save's account, which every writer reports into.
    SaveAccount& account;
    // Told of each item saved, with its file (empty inside a PST or the
    // mail store); the driver counts them and lists the files.
    std::function<void(const std::filesystem::path&)> onSaved;
    // Whether the files are listed: a writer that holds items back (until
    // their folder is flushed) keeps their names only then.
    bool listFiles = false;

    // The folder begun last, as the account numbers it. A writer that
    // answers for an item only after the next folder has begun notes it
    // when it takes the item, and reports with it.
    size_t CurrentFolder() const { return account.CurrentFolder(); }
    // An item the output now holds: its file (EML, MSG), or an empty path
    // for an item inside a PST or the mail store. Only such items count as
    // saved.
    void ItemSaved(const std::filesystem::path& file) { ItemSavedIn(CurrentFolder(), file); }
    void ItemSavedIn(size_t folder, const std::filesystem::path& file) {
        account.Saved(folder);
        if (onSaved) onSaved(file);
    }
    // `count` items at once, with their files when they are listed.
    void ItemsSavedIn(size_t folder, uint64_t count, const std::vector<std::filesystem::path>& files = {}) {
        account.Saved(folder, count);
        if (!onSaved) return;
        for (uint64_t i = 0; i < count; ++i) onSaved(i < files.size() ? files[i] : std::filesystem::path());
    }
    // An item the output does not hold, with the reason in the words of
    // whoever refused it (the system's error text, the engine's answer).
    void ItemRefused(uint32_t number, const std::wstring& subject, const std::wstring& reason) {
        account.Refused(CurrentFolder(), number, subject, reason);
    }
    void ItemRefusedIn(size_t folder, uint32_t number, const std::wstring& subject, const std::wstring& reason) {
        account.Refused(folder, number, subject, reason);
    }
    // From BeginFolder: the output cannot hold the folder at all (a name it
    // cannot take, a folder it cannot make). BeginFolder then returns true
    // and the save goes on with the next folder; the driver refuses the
    // folder's items with this reason.
    void FolderRefused(const std::wstring& reason) { account.RefuseFolder(CurrentFolder(), reason); }
    // An item the output holds already from an earlier save, left as it is.
    void ItemAlreadyThere() { account.AlreadyThere(CurrentFolder()); }
    // From Begin, before it returns false: why the output cannot be opened.
    void OutputFailed(const std::wstring& reason) { account.End(SaveEnd::Failed, reason); }
    // Where the current folder's items go, for the account.
    void FolderOutput(const std::wstring& where) { account.SetOutput(CurrentFolder(), where); }
    // The processors this save may run on, its own thread's included: a
    // writer starts no more threads of its own than they can carry.
    unsigned cores = 1;
    // At most this many items are given to helpers and not yet taken back
    // by Write (0 when the save has no helpers): a writer that does part of
    // an item's work where it is prepared (ItemPrepared) keeps that many
    // items' work apart, besides those it has in hand.
    size_t itemsAhead = 0;
};

// One ticked folder, as the save driver reaches it.
struct SaveFolder {
    scan::TreeItem treeItem = scan::kTreeRoot;
    std::vector<std::wstring> components;  // folder names, top down
    std::wstring displayPath;              // the names, each followed by a backslash
    std::wstring containerClass;
    // Who the folder is, for the records a save keeps in its output (the
    // store's identity, the folder's node and path): the same folder of the
    // same store saved again is known as such.
    std::string identity;
    uint64_t nid = 0;
    // A save for Outlook: whether the folder lies outside the store's IPM
    // subtree (components then run from the top of the store), and whether
    // it is the subtree itself (which maps onto the new store's top, with no
    // components).
    bool outsideIpmSubtree = false;
    bool ipmSubtree = false;
    // The store's deleted items folder, directly in the subtree: it becomes
    // the new store's own.
    bool wastebasket = false;
};

// One prepared item as a writer takes it: its number in its folder (the
// file name's), what it is, and its built message, as a file or in memory.
// The writer may take the message's bytes (swapping in a buffer of its own):
// the next item is built into whatever string is left.
struct PreparedItem {
    uint32_t number = 0;
    const prepare::CurrentItem& facts;
    const std::filesystem::path& file;  // empty when built in memory
    std::string& message;               // the message built in memory
    // Who the item is (its store, node, data block, subject, sender and
    // date): an output that already holds it from an earlier save of the
    // same folder knows it by this.
    std::string identity;
    // The item's place among all the items of the save as they were read
    // (0, 1, ...), as BeginItem and ItemPrepared were told it.
    uint64_t sequence = 0;
};

// Whether a prepared item holds anything at all: one that does not (its
// node could not be read) is passed over, neither saved nor refused.
inline bool ItemHoldsNothing(const prepare::CurrentItem& item) {
    return item.sender.empty() && item.subject.empty() && item.deliveryTime == 0;
}

// The output of one save: EML files, the engine's MSG or PST files, or the
// mail store. The driver walks the ticked folders and their items and hands
// each to the writer the format chose.
class IItemWriter {
public:
    virtual ~IItemWriter() = default;

    // How the items are to be built for this output: in memory (else as a
    // file), and for a mail client (no RTF body; non-mail items rewritten).
    virtual bool BuildsInMemory() const { return false; }
    // Whether the built message is read by our own engine alone, so that its
    // attachments may go in unencoded.
    virtual bool BuildsForEngine() const { return false; }
    virtual bool BuildsForMailClient() const = 0;
    // Whether its items may be prepared on other threads, ahead of being
    // written (in order still): its BeginItem and ItemPrepared may then run
    // on those threads.
    virtual bool TakesItemsBuiltAside() const { return false; }

    // Opens the output. False: nothing can be saved (any message was shown).
    // End follows in either case.
    virtual bool Begin(SaveSession& session) = 0;
    // Makes the folder in the output. False ends the save (the user gave up
    // on the destination). A folder the output cannot hold is refused with
    // session.FolderRefused (and true returned): the save goes on without it.
    virtual bool BeginFolder(const SaveFolder& folder) = 0;
    // Before an item is prepared: what to do with its properties as soon as
    // they are read (nothing by default). Then, once it is prepared, the
    // writer's own work on it that needs no other item (nothing by
    // default). Both run where the item is prepared: on a helper thread,
    // with the helper's own store, when the writer takes items built aside
    // (items of different sequence numbers at the same time, on different
    // threads), else on the save's thread; Write takes the item later, in
    // order, with the same sequence number.
    // On the save's thread, before the item of `sequence` is given to be
    // prepared (and so before its BeginItem): the writer may first wait
    // for what that preparation would disturb (nothing by default).
    virtual void BeforeItem(uint64_t sequence) { (void)sequence; }
    virtual prepare::ItemPreparer::PropertiesHook BeginItem(store::PstStore& store, uint64_t sequence) {
        (void)store;
        (void)sequence;
        return {};
    }
    virtual void ItemPrepared(prepare::ItemPreparer& prep, const std::filesystem::path& file, uint64_t sequence) {
        (void)prep;
        (void)file;
        (void)sequence;
    }
    // Saves one item, or refuses it with the reason (session.ItemRefused).
    virtual void Write(const PreparedItem& item) = 0;
    // After the folder's last item: everything written for it counts by now.
    virtual void EndFolder() {}
    // Closes the output, after the last item or a stop.
    virtual void End() {}
    // The output broke down on the way (a server that could not be reached
    // again): the save ends there, as failed; End still follows.
    virtual bool Broken() const { return false; }
};

// The outputs for a mail client (EML files, the mail store): no RTF bodies,
// non-mail items rewritten as they are built.
class MailClientWriter : public IItemWriter {
public:
    bool BuildsForMailClient() const override { return true; }
    void Write(const PreparedItem& item) override { WriteItemForOutlookExpress(item); }
    void End() override { session_ = nullptr; }
    virtual void WriteItemForOutlookExpress(const PreparedItem& item) = 0;

protected:
    SaveSession* session_ = nullptr;
};

}  // namespace export_
