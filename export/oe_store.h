#pragma once

// The local mail store that takes the Outlook Express store's place: a
// Maildir store in the Maildir++ folder layout that Dovecot, mutt, Evolution
// and KMail share. The classes offer the few store calls the writer and the
// folder picker make, under the names the Outlook Express store gave them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/native_file.h"

namespace export_ {

using OeFolderId = uint32_t;
// The top of the store (the Maildir itself); its sub-folders are the
// Maildir++ folders. A found folder never has this id.
constexpr OeFolderId kOeRootFolder = 0;

// What the store tells about one folder.
struct OeFolderProps {
    uint32_t cbSize = 280;
    OeFolderId folderId = 0;
    uint32_t subFolderCount = 0;
    int32_t specialType = 0;
    uint32_t unreadCount = 0;
    uint32_t messageCount = 0;
    std::wstring name;
};

// The three outcomes of an enumeration step: a folder, the end, a failure.
enum class OeResult { Ok, End, Failed };

// Where the store is when no one says: $MAILDIR when set, else ~/Maildir.
// Empty when neither gives an absolute path.
std::filesystem::path DefaultMailStorePath();

// Folder names on disk. One name becomes one Maildir++ path component: the
// IMAP mailbox name in modified UTF-7, with the characters the layout
// cannot hold (".", "\", a leading "~") written as "\" and two hex digits,
// as Dovecot's list escaping does, so a client shows the original. A "/"
// (the clients' separator, which nothing gets past) becomes U+2215.
// A top-level "Inbox" in any case is the Maildir's own INBOX.
std::string EncodeFolderName(const std::wstring& name);
std::wstring DecodeFolderName(const std::string& stored);
std::string ModifiedUtf7Encode(const std::wstring& text);
// False when the text is not valid modified UTF-7.
bool ModifiedUtf7Decode(const std::string& text, std::wstring& out);

class OeStoreFolder;

// One message being written: bytes go to a file under tmp/ that nobody
// reads; only CommitStream moves it where clients look. A stream dropped
// without a commit removes its file.
class OeStream {
public:
    ~OeStream();
    OeStream(const OeStream&) = delete;
    OeStream& operator=(const OeStream&) = delete;
    bool Write(const void* data, size_t size);
    size_t Size() const { return size_; }
    // Why the last write failed.
    const std::wstring& ErrorText() const { return file_.ErrorText(); }
    // The message's file name without its size and flags: what it is known
    // by in new/ and cur/ whatever a client does to its flags.
    const std::string& BaseName() const { return baseName_; }

private:
    friend class OeStoreFolder;
    OeStream() = default;
    void Discard();
    platform::NativeFile file_;
    std::filesystem::path tmpPath_;
    std::string baseName_;
    size_t size_ = 0;
    bool failed_ = false;
};

// An open folder: new messages arrive through a stream.
class OeStoreFolder {
public:
    OeFolderId Id() const { return id_; }
    const std::filesystem::path& Directory() const { return dir_; }
    bool GetFolderProperties(OeFolderProps& props) const;
    // A stream for one new message and the message id it will get.
    bool CreateStream(uint32_t batchLock, std::unique_ptr<OeStream>& stream, uint32_t& messageId);
    // Completes the message: its file is flushed and moved from tmp/ into new/.
    bool CommitStream(uint32_t batchLock, uint32_t flags, uint32_t messageFlags, std::unique_ptr<OeStream>& stream,
                      uint32_t messageId);
    // Read: the message moves to cur/ with the seen flag. Unread: it loses
    // the flag (a message in new/ is unread already).
    bool MarkMessagesAsRead(bool read, const std::vector<uint32_t>& messageIds);
    // Where a committed message lies now; empty for an unknown id.
    std::filesystem::path MessagePath(uint32_t messageId) const;
    // Why the last CreateStream or CommitStream failed, in the system's words.
    std::wstring errorText;

private:
    friend class OeStore;
    OeStoreFolder(class OeStore& store, OeFolderId id, std::filesystem::path dir)
        : store_(store), id_(id), dir_(std::move(dir)) {}
    class OeStore& store_;
    OeFolderId id_;
    std::filesystem::path dir_;
    uint32_t nextMessageId_ = 1;
    std::map<uint32_t, std::filesystem::path> messages_;  // id -> file under new/ or cur/
};

// The store: its folders, their ids, and opening them. Folder ids are kept
// in a small list in the store ("morvane-folder-ids") so that a folder has
// the same id for the life of the store, whoever lists it.
class OeStore {
public:
    explicit OeStore(std::filesystem::path root) : root_(std::move(root)) {}

    // The store folder itself: made (mode 0700, parents too) when missing;
    // false when the path is a file, a symbolic link or cannot be made.
    bool Create();
    // Makes the top Maildir usable (cur, new, tmp), checks that it can be
    // written and loads the folder ids.
    bool Initialize();

    OeResult GetFirstSubFolder(OeFolderId parent, OeFolderProps& props, uint32_t& handle);
    OeResult GetNextSubFolder(uint32_t handle, OeFolderProps& props);
    void GetSubFolderClose(uint32_t handle);
    // A new sub-folder (a folder of that name that is there already is
    // taken as it is). False, with errorText set, when the name cannot be
    // held or the folder cannot be made.
    bool CreateFolder(OeFolderId parent, const std::wstring& name, uint32_t flags, OeFolderId& newId);
    bool OpenFolder(OeFolderId id, std::unique_ptr<OeStoreFolder>& folder);
    bool GetFolderProperties(OeFolderId id, OeFolderProps& props);

    const std::filesystem::path& Root() const { return root_; }
    // The folder's directory; empty for an unknown id or the top.
    std::filesystem::path FolderDirectory(OeFolderId id) const;
    // Why the last call failed, in words for the user.
    std::wstring errorText;

    // A Maildir++ folder name is one directory entry: this many bytes at most.
    static constexpr size_t kMaxStoredName = 255;

private:
    struct Listing {
        std::vector<OeFolderProps> items;
        size_t next = 0;
    };
    // Stored names (without the leading dot) of every folder, including
    // parents that exist only as a prefix of a deeper folder.
    std::vector<std::string> ScanFolders();
    OeFolderId IdFor(const std::string& stored);
    bool SaveIds();
    std::string StoredName(OeFolderId id) const;
    void FillProps(const std::string& stored, const std::vector<std::string>& all, OeFolderProps& props);

    std::filesystem::path root_;
    bool initialized_ = false;
    std::map<std::string, OeFolderId> ids_;
    std::map<OeFolderId, std::string> names_;
    OeFolderId nextId_ = 1;
    std::map<uint32_t, Listing> listings_;
    uint32_t nextHandle_ = 1;
};

// Makes a Maildir (cur, new, tmp) in dir, which must be a real directory.
bool MakeMaildir(const std::filesystem::path& dir, std::wstring& errorText);

}  // namespace export_
