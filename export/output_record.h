#pragma once

// What a save keeps in the folders it writes, so that saving the same
// folders again resumes: an item already there is left as it is and
// counted so, an item missing is written, and nothing of another folder,
// another store or anyone else is written over.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "export/item_writer.h"
#include "export/output_naming.h"
#include "platform/file_system.h"
#include "platform/native_file.h"
#include "prepare/current_item.h"
#include "store/pst_store.h"

namespace export_ {

// The store's own identity for these records: its record key (the message
// store's PR_RECORD_KEY, which no other store shares), else, for a store
// whose key cannot be read, its file name.
std::string StoreIdentity(store::PstStore& st);

// One item's identity: its node, its data block (which changes when Outlook
// rewrites the item) and its subject, sender and date, so that two stores
// whose node numbers meet are never taken for one another.
std::string ItemIdentity(uint64_t nid, uint64_t bidData, const prepare::CurrentItem& facts);

// A folder's identity: the store's, the folder's node and its path.
std::string FolderIdentity(const std::string& store, uint64_t folderNid, const std::wstring& displayPath);

// A small text file of lines "key<TAB>value" after a first line naming
// whose it is; lines are appended as items are written (before the item
// itself, so that whatever a save cut short left under a final name is
// known), and read in full when the folder is opened again.
class KeyRecord {
public:
    // Reads the record at `file`; when there is none, it is made (naming
    // `owner`) with its first entry, so that a folder that got nothing
    // carries no record. `owner` is what the first line must name for the
    // record to be this save's; an empty one takes any. False (with the
    // reason) when it cannot be read, or is another's (`another` set then).
    bool Open(const std::filesystem::path& file, const std::string& owner, bool& another, std::wstring& error);
    bool IsOpen() const { return file_.IsOpen() || !pending_.empty(); }
    const std::string* Find(const std::string& key) const;
    bool Add(const std::string& key, const std::string& value, std::wstring& error);
    // Puts what was added on the disk.
    bool Flush(std::wstring& error);
    void Close();
    size_t size() const { return entries_.size(); }
    template <typename F>
    void ForEach(F f) const {
        for (const auto& [k, v] : entries_) f(k, v);
    }

private:
    bool Create(std::wstring& error);
    platform::NativeFile file_;
    std::filesystem::path pending_;  // to be made at the first entry
    std::string owner_;
    uint64_t end_ = 0;
    std::unordered_map<std::string, std::string> entries_;
};

// The numbered files ("1.eml", "2.msg", ...) of one EML or MSG output
// folder and the record of which item each holds.
class NumberedFolder {
public:
    // The record's name in an output folder.
    static const char* const kRecordName;

    enum class Claim { Ours, Another, Failed };
    // Opens `dir` for the folder `source`: Ours when its record names that
    // folder, or when it has no record and holds no file (it is claimed
    // now); Another when it is another folder's or holds files of something
    // else; Failed (with the reason) when the record cannot be read or made.
    Claim Open(const std::filesystem::path& dir, const std::string& source, const std::wstring& extension,
               std::wstring& error);
    // The number the item's file gets: the one it had when a save before
    // wrote it and the file is gone, else `proposed` unless a file of that
    // number is there, else the next number nobody has. 0 when the folder
    // holds the item's file from an earlier save (`alreadyThere` set) or the
    // record cannot be written (`error` set).
    uint32_t Place(const std::string& key, uint32_t proposed, bool& alreadyThere, std::wstring& error);
    bool Flush(std::wstring& error) { return !record_.IsOpen() || record_.Flush(error); }
    void Close();

private:
    std::filesystem::path dir_;
    std::wstring extension_;
    KeyRecord record_;
    std::set<uint32_t> taken_;  // numbers on the disk, in the record, or given out
    uint32_t highest_ = 0;
};

// The files written into one EML or MSG output folder and not counted yet:
// they count as saved once the folder's files are flushed to the disk (with
// its record), and are refused together, with the reason, when they cannot
// be. Where one flush puts the whole file system on the disk, the folders
// whose files are all written wait to be flushed together, by one flush at
// the end of the save (or once many wait): a flush per folder waits as long
// for the other programs' writes each time.
class FolderOnDisk {
public:
    // From when the folder's first file is about to be written.
    bool Open(const std::filesystem::path& dir, std::wstring& error) {
        flush_ = std::make_unique<platform::FolderFlush>();
        return flush_->Open(dir, error);
    }
    void Written(size_t folder, const std::filesystem::path& file, bool keepName) {
        folder_ = folder;
        ++count_;
        if (keepName) files_.push_back(file);
    }
    // The folder's files are all written: flushed and counted now, or with
    // the others that wait (SettleAll); `what` names the files in the
    // reason ("files", "MSG files").
    void Settle(SaveSession& session, NumberedFolder& record, const std::wstring& where, const std::wstring& what);
    // Flushes and counts every folder that waits; before the save's account
    // is given.
    void SettleAll(SaveSession& session);
    // Forgets the current folder (and, at the start of a save, what waits).
    void Close();
    void Reset() {
        Close();
        waiting_.clear();
    }

    // Folders that wait at most (each holds its folder open).
    static constexpr size_t kMostWaiting = 64;

private:
    struct Waiting {
        std::unique_ptr<platform::FolderFlush> flush;
        size_t folder = 0;
        uint64_t count = 0;
        std::vector<std::filesystem::path> files;
        std::wstring reason;  // the start of the reason should the flush fail
    };
    std::unique_ptr<platform::FolderFlush> flush_;
    size_t folder_ = 0;
    uint64_t count_ = 0;
    std::vector<std::filesystem::path> files_;
    std::vector<Waiting> waiting_;
};

// Chooses the output folder of each source folder for EML and MSG output:
// its safe name below its parent's output folder, or, when that folder is
// another's (a source folder whose name came out the same, the same folder
// of another store, files of something else), the same name followed by
// " (2)", " (3)" and so on. A folder saved again finds its own by the
// record in it; the children of a folder so renamed follow it.
class OutputFolders {
public:
    void Reset() { chosen_.clear(); }
    // Makes (or finds) the folder and opens its record in `files`.
    FolderReady Prepare(SaveSession& session, const SaveFolder& folder, const std::wstring& extension,
                        std::wstring& currentFolderPath, NumberedFolder& files, std::wstring& reason,
                        bool* made = nullptr);

private:
    std::map<std::wstring, std::wstring> chosen_;  // the folder's names joined -> its relative output path
};

}  // namespace export_
