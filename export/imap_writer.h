#pragma once

// The mail store's other place: an IMAP account. The writer and the folder
// picker's handler make the same calls as those of the local mail store,
// over the account's folders instead of a Maildir's.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "export/imap_client.h"
#include "export/item_writer.h"
#include "scan/folder_tree_model.h"

namespace export_ {

// The header of ours that each message saved into an account carries,
// naming the item it came from (the identity the save gives every item: its
// store's record key, node, data block and a digest of its subject, sender
// and date), so that a save repeated into the same folder can tell what the
// folder holds already, as the local mail store's record does.
extern const char* const kSourceItemField;  // "X-Morvane-Source-Item"

// The text shown for an account's folder: the last name of its path,
// decoded from modified UTF-7 (the wire name itself when it does not decode).
std::wstring ImapDisplayName(const std::string& wire, char delimiter);

// A folder name as the account stores it: the delimiter, which no name may
// hold, replaced by a look-alike (as the local store does with "/"), then
// modified UTF-7.
std::string ImapEncodeName(const std::wstring& name, char delimiter);

class ImapWriter : public MailClientWriter {
public:
    ImapAccountSettings settings;
    // The folder chosen in the folder picker (wire name); when set it takes
    // the place of settings.folder.
    std::string chosenFolder;
    // The password stays in memory for the save (a dropped connection is
    // made again with it) and is wiped with the writer.
    void SetPassword(const std::string& password) { password_ = password; }
    ~ImapWriter() override;

    bool BuildsInMemory() const override { return true; }
    bool TakesItemsBuiltAside() const override { return true; }
    bool Begin(SaveSession& session) override;
    bool BeginFolder(const SaveFolder& folder) override;
    void WriteItemForOutlookExpress(const PreparedItem& item) override;
    void EndFolder() override;
    void End() override;
    bool Broken() const override { return broken_; }

    // Connects and logs in, and finds (or makes) the folder to save under.
    bool OpenOeStore();
    // Finds or makes each component of the path (which ends in a backslash)
    // below the parent folder (a wire name, empty for the top) and opens the
    // last one for the items. A component that cannot be made leaves its
    // parent as the target of the rest.
    void PrepareOeFolder(const std::wstring& relativePath, const std::string& parent);
    // The sub-folder of exactly that name (case counts, but for INBOX), empty
    // when there is none.
    std::string FindOeSubFolder(const std::wstring& name, const std::string& parent) const;

    // The folder the items go to now (wire name).
    const std::string& openFolder() const { return target_; }
    const std::string& baseFolder() const { return base_; }

    // Why the save could not begin or broke off. Everything else (items
    // saved, refused with the server's words, held already; folders made
    // elsewhere) goes into the save's account.
    std::wstring errorText;
    uint64_t reconnects = 0;  // connections made again during the save

    // A batch goes out when it holds this many messages or bytes (small
    // enough that the window answers again soon on a slow line).
    size_t batchMessages = 64;
    size_t batchBytes = size_t{2} << 20;
    // A connection that went is made again at most this many times in a row
    // (a message stored in between starts the count again), waiting this
    // many milliseconds before the first try and twice as long each time.
    int maxReconnects = 3;
    int reconnectWaitMs = 1000;

private:
    struct Pending {
        ImapAppend message;
        size_t folder = 0;  // in the account
        std::string id;
        uint32_t number = 0;
        std::wstring subject;
        int losses = 0;  // connections that went while it was unanswered
    };
    bool Connect();
    bool Reconnect();
    std::wstring ImapDisplayPath(const std::string& wire) const;
    bool EnsureFolder(const std::string& wire);
    bool LoadHeld();
    void Flush();
    void Refuse(const Pending& p, const std::wstring& reason);
    void Saved(const Pending& p);
    void BreakOff();

    ImapConnection conn_;
    std::string password_;
    std::set<std::string> mailboxes_;  // every folder LIST gave, wire names
    std::string base_;
    std::string target_;
    std::set<std::string> held_;       // source items the target holds
    std::vector<Pending> pending_;
    size_t pendingBytes_ = 0;
    bool broken_ = false;
};

// The folder picker's access to an account: it connects once and fills a
// tree with the account's folders, each item's data being an id that
// FolderWire turns back into the folder's name.
class ImapFolderHandler {
public:
    ImapAccountSettings settings;
    void SetPassword(const std::string& password) { password_ = password; }
    ~ImapFolderHandler();

    bool Connect(scan::FolderTreeModel& tree);
    // Fills the tree below parentItem with the folders under folderId (0:
    // the top of the account).
    void FillTree(uint32_t folderId, scan::TreeItem parentItem);
    // The wire name of a folder id; empty for the top or an unknown id.
    std::string FolderWire(uint32_t folderId) const;

    std::wstring errorText;
    static constexpr int kFolderImage = 3;

private:
    scan::FolderTreeModel* tree_ = nullptr;
    std::string password_;
    char delimiter_ = '/';
    std::vector<std::string> wires_;     // id - 1 -> wire name
    std::vector<uint32_t> parents_;      // id - 1 -> parent id
    std::vector<std::vector<uint32_t>> children_;  // id -> its folders' ids, in name order
};

}  // namespace export_
