#include "export/output_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"
#include "store/message_reader.h"
#include "store/node_ids.h"

namespace fs = std::filesystem;

namespace export_ {

namespace {

// The first line of every record, then the owner.
const char* const kRecordHeader = "morvane-saved 1\t";
// A record is a few dozen bytes an item; anything far larger is not ours.
constexpr uint64_t kMaxRecordBytes = uint64_t{256} << 20;

uint64_t Fnv64(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// A key or value goes on one line: tabs and line ends never appear in what
// we make, and are refused in anything else.
bool Plain(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

std::string StoreIdentity(store::PstStore& st) {
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(store::kNidMessageStore, bidData, bidSub);
    if (bidData != 0) {
        const store::MessageRecord m = store::ReadMessage(st, bidData, bidSub);
        if (const auto key = m.props.GetBytes(0x0FF9); key && key->size() >= 16) {
            std::string hex = "k";
            for (uint8_t b : *key) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            return hex;
        }
    }
    return "n" + Hex(Fnv64(platform::PathToUtf8(st.sourcePath().filename())));
}

std::string ItemIdentity(uint64_t nid, uint64_t bidData, const prepare::CurrentItem& facts) {
    const std::string what = platform::WideToUtf8(facts.subject) + "\n" + platform::WideToUtf8(facts.sender) + "\n" +
                             std::to_string(facts.deliveryTime);
    return Hex(nid) + "." + Hex(bidData) + "." + Hex(Fnv64(what));
}

std::string FolderIdentity(const std::string& store, uint64_t folderNid, const std::wstring& displayPath) {
    return store + "/" + Hex(folderNid) + "/" + Hex(Fnv64(platform::WideToUtf8(displayPath)));
}

// ---- KeyRecord ---------------------------------------------------------

bool KeyRecord::Open(const fs::path& file, const std::string& owner, bool& another, std::wstring& error) {
    Close();
    another = false;
    const platform::EntryInfo at = platform::EntryAt(file);
    if (at.kind == platform::EntryKind::Missing) {
        pending_ = file;
        owner_ = owner;
        return true;
    }
    // Only a plain file of a sane size is ours to read (a link in its place
    // is never followed).
    if (at.kind != platform::EntryKind::File || at.size > kMaxRecordBytes) {
        another = true;
        return false;
    }
    if (file_.OpenRewrite(file, /*privateToUser=*/false) != platform::FileOpen::Ok) {
        error = L"Cannot open the record " + platform::PathToWide(file) + L": " + file_.ErrorText();
        return false;
    }
    std::string text(static_cast<size_t>(file_.Size()), '\0');
    if (!text.empty() && file_.ReadAt(0, text.data(), text.size()) != text.size()) {
        error = L"Cannot read the record " + platform::PathToWide(file);
        file_.Close();
        return false;
    }
    const size_t firstEnd = text.find('\n');
    const std::string first = text.substr(0, firstEnd);
    if (first.rfind(kRecordHeader, 0) != 0 || (!owner.empty() && first.substr(std::strlen(kRecordHeader)) != owner)) {
        another = true;
        file_.Close();
        return false;
    }
    // A line cut short (a save killed while appending) is not read.
    size_t at0 = firstEnd == std::string::npos ? text.size() : firstEnd + 1;
    for (size_t nl = text.find('\n', at0); nl != std::string::npos; at0 = nl + 1, nl = text.find('\n', at0)) {
        const std::string line = text.substr(at0, nl - at0);
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        entries_[line.substr(0, tab)] = line.substr(tab + 1);
    }
    // Appended after the last whole line, over what a cut-short one left.
    end_ = at0;
    return true;
}

const std::string* KeyRecord::Find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

bool KeyRecord::Create(std::wstring& error) {
    const fs::path file = pending_;
    if (file_.CreateNew(file, /*privateToUser=*/false) != platform::FileOpen::Ok) {
        error = L"Cannot make the record " + platform::PathToWide(file) + L": " + file_.ErrorText();
        return false;
    }
    const std::string head = std::string(kRecordHeader) + owner_ + "\n";
    if (!file_.WriteAt(0, head.data(), head.size())) {
        error = L"Cannot write the record " + platform::PathToWide(file) + L": " + file_.ErrorText();
        file_.Close();
        platform::RemoveFile(file);
        return false;
    }
    end_ = head.size();
    pending_.clear();
    return true;
}

bool KeyRecord::Add(const std::string& key, const std::string& value, std::wstring& error) {
    if (!file_.IsOpen() && !pending_.empty() && !Create(error)) return false;
    if (!file_.IsOpen() || key.empty() || !Plain(key) || !Plain(value)) {
        error = L"The record of the folder is not open";
        return false;
    }
    const std::string line = key + "\t" + value + "\n";
    if (!file_.WriteAt(end_, line.data(), line.size())) {
        error = L"Cannot write the record of the folder: " + file_.ErrorText();
        return false;
    }
    end_ += line.size();
    entries_[key] = value;
    return true;
}

bool KeyRecord::Flush(std::wstring& error) {
    if (!file_.IsOpen() || file_.Flush()) return true;
    error = L"Cannot put the record of the folder on the disk: " + file_.ErrorText();
    return false;
}

void KeyRecord::Close() {
    file_.Close();
    pending_.clear();
    entries_.clear();
    end_ = 0;
}

// ---- NumberedFolder ----------------------------------------------------

const char* const NumberedFolder::kRecordName = ".morvane-saved";

NumberedFolder::Claim NumberedFolder::Open(const fs::path& dir, const std::string& source,
                                           const std::wstring& extension, std::wstring& error) {
    Close();
    dir_ = dir;
    extension_ = extension;
    // What the folder holds: numbered files of ours, and anything else.
    bool holdsFiles = false;
    std::error_code ec;
    const fs::path ext = platform::PathFromWide(extension);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (name == kRecordName) continue;
        const platform::EntryKind kind = platform::EntryAt(it->path()).kind;
        if (kind == platform::EntryKind::Directory) continue;  // the output folders of sub-folders
        holdsFiles = true;
        if (kind != platform::EntryKind::File || name.extension() != ext) continue;
        const std::string stem = platform::PathToUtf8(name.stem());
        if (stem.empty() || stem.size() > 9 || stem.find_first_not_of("0123456789") != std::string::npos) continue;
        const uint32_t n = static_cast<uint32_t>(std::stoul(stem));
        taken_.insert(n);
        highest_ = std::max(highest_, n);
    }
    const fs::path recordFile = dir / kRecordName;
    if (holdsFiles && platform::EntryAt(recordFile).kind == platform::EntryKind::Missing) {
        // Files of something else (an older save, the user's own): left
        // alone, and the folder is not ours to write into.
        Close();
        return Claim::Another;
    }
    bool another = false;
    if (!record_.Open(recordFile, source, another, error)) {
        Close();
        return another ? Claim::Another : Claim::Failed;
    }
    // The numbers the record gives its items stay theirs.
    record_.ForEach([this](const std::string&, const std::string& value) {
        const uint32_t n = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (n == 0) return;
        taken_.insert(n);
        highest_ = std::max(highest_, n);
    });
    return Claim::Ours;
}

uint32_t NumberedFolder::Place(const std::string& key, uint32_t proposed, bool& alreadyThere, std::wstring& error) {
    alreadyThere = false;
    auto fileOf = [&](uint32_t n) { return dir_ / platform::PathFromWide(std::to_wstring(n) + extension_); };
    // The number a save before gave this item, if one did.
    uint32_t own = 0;
    if (const std::string* had = record_.Find(key)) {
        own = static_cast<uint32_t>(std::strtoul(had->c_str(), nullptr, 10));
        if (own != 0 && platform::EntryAt(fileOf(own)).kind == platform::EntryKind::File) {
            alreadyThere = true;
            return 0;
        }
    }
    // Its own number again when its file is gone; else the one proposed,
    // unless that is taken (on the disk, in the record, or by a file
    // another process put there meanwhile), else the next nobody has.
    auto free = [&](uint32_t n) {
        return (n == own || taken_.count(n) == 0) && platform::EntryAt(fileOf(n)).kind == platform::EntryKind::Missing;
    };
    uint32_t number = own != 0 ? own : proposed;
    while (!free(number)) number = std::max(number, highest_) + 1;
    // Noted before the file is written: a file under its final name is
    // always known for whose it is.
    if (!record_.Add(key, std::to_string(number), error)) return 0;
    taken_.insert(number);
    highest_ = std::max(highest_, number);
    return number;
}

void NumberedFolder::Close() {
    record_.Close();
    taken_.clear();
    highest_ = 0;
    dir_.clear();
}

// ---- FolderOnDisk ------------------------------------------------------

void FolderOnDisk::Settle(SaveSession& session, NumberedFolder& record, const std::wstring& where,
                          const std::wstring& what) {
    if (count_ != 0) {
        const std::wstring reason = L"The " + what + L" written into " + where + L" could not be put on the disk: ";
        std::wstring why;
        if (!flush_ || !flush_->IsOpen()) {
            session.account.RefusedMany(folder_, count_, reason + L"the folder is not open");
        } else if (platform::kFlushSyncsFileSystem) {
            // The record is put on the disk by the same flush.
            waiting_.push_back(Waiting{std::move(flush_), folder_, count_, std::move(files_), reason});
            if (waiting_.size() >= kMostWaiting) SettleAll(session);
        } else if (flush_->Flush(why) && record.Flush(why)) {
            session.ItemsSavedIn(folder_, count_, files_);
        } else {
            session.account.RefusedMany(folder_, count_, reason + why);
        }
    }
    Close();
}

void FolderOnDisk::SettleAll(SaveSession& session) {
    if (waiting_.empty()) return;
    // The folder that waits longest was opened first: its flush reports
    // any write that failed since, in any of the folders.
    std::wstring why;
    bool ok = waiting_.front().flush->Flush(why);
    for (size_t i = 1; ok && i < waiting_.size(); ++i) ok = waiting_[i].flush->FlushNames(why);
    for (Waiting& w : waiting_) {
        if (ok)
            session.ItemsSavedIn(w.folder, w.count, w.files);
        else
            session.account.RefusedMany(w.folder, w.count, w.reason + why);
    }
    waiting_.clear();
}

void FolderOnDisk::Close() {
    count_ = 0;
    files_.clear();
    flush_.reset();
}

// ---- OutputFolders -----------------------------------------------------

namespace {
std::wstring Joined(const std::vector<std::wstring>& names, size_t count) {
    std::wstring key;
    for (size_t i = 0; i < count && i < names.size(); ++i) key += names[i] + L'\0';
    return key;
}
}  // namespace

FolderReady OutputFolders::Prepare(SaveSession& session, const SaveFolder& folder, const std::wstring& extension,
                                   std::wstring& currentFolderPath, NumberedFolder& files, std::wstring& reason,
                                   bool* made) {
    const std::vector<std::wstring>& names = folder.components;
    if (names.empty()) {
        // The store's IPM subtree in a save for Outlook: its items go into
        // the destination itself.
        if (!folder.ipmSubtree) {
            reason = L"The folder has no name";
            return FolderReady::Refused;
        }
        const FolderReady ready =
            PrepareOutputFolder(session.options.destinationPath, L"", currentFolderPath, session.prompt, reason, made);
        if (ready != FolderReady::Ready) return ready;
        const fs::path dir = platform::PathFromWide(session.options.destinationPath + currentFolderPath);
        switch (files.Open(dir, folder.identity, extension, reason)) {
            case NumberedFolder::Claim::Ours: return FolderReady::Ready;
            case NumberedFolder::Claim::Failed: return FolderReady::Refused;
            case NumberedFolder::Claim::Another: break;
        }
        reason = L"The destination " + session.options.destinationPath + L" holds another save's files";
        return FolderReady::Refused;
    }
    // Below the output folder its parent got in this save, if it was saved.
    std::wstring base;
    size_t from = 0;
    for (size_t k = names.size() - 1; k > 0; --k) {
        if (auto it = chosen_.find(Joined(names, k)); it != chosen_.end()) {
            base = it->second;
            from = k;
            break;
        }
    }
    base += RelativeFolderPath(std::vector<std::wstring>(names.begin() + static_cast<long>(from), names.end() - 1));
    const std::wstring leaf = SafeComponent(names.back());
    constexpr wchar_t kSep = static_cast<wchar_t>(fs::path::preferred_separator);
    for (int n = 1; n <= 1000; ++n) {
        const std::wstring relative = base + (n == 1 ? leaf : leaf + L" (" + std::to_wstring(n) + L")") + kSep;
        const FolderReady ready = PrepareOutputFolder(session.options.destinationPath, relative, currentFolderPath,
                                                      session.prompt, reason, made);
        if (ready != FolderReady::Ready) return ready;
        const fs::path dir = platform::PathFromWide(session.options.destinationPath + currentFolderPath);
        switch (files.Open(dir, folder.identity, extension, reason)) {
            case NumberedFolder::Claim::Ours:
                chosen_[Joined(names, names.size())] = currentFolderPath;
                return FolderReady::Ready;
            case NumberedFolder::Claim::Failed:
                return FolderReady::Refused;
            case NumberedFolder::Claim::Another:
                break;
        }
    }
    reason = L"No free output folder for " + folder.displayPath + L" in " + session.options.destinationPath;
    return FolderReady::Refused;
}

}  // namespace export_
