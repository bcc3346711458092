/*
 * Builds one new PST store from messages and folders handed over one at a time. Open picks a free
 * file name and starts the node database, CreateFolder selects the folder that AddItem then files
 * into, and Close writes what had to wait and gives the file its name. Message bodies, recipients
 * and attachments go to the database at once, while the folder list stays in memory and the
 * contents-table rows wait in a scratch file, since a folder's tables and counts are known only at
 * the end. The folder list, the id counters and the name map are shared by these steps, so folders
 * have to be written before the name map.
 */
#include "engine/pst/pst_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <random>
#include <set>

#include "engine/pst/bytes.h"
#include "engine/pst/folder_links.h"
#include "engine/pst/ltp_writer.h"
#include "engine/pst/name_map.h"
#include "engine/pst/ndb_writer.h"
#include "platform/file_system.h"
#include "platform/native_file.h"
#include "platform/text.h"
#include "store/crypt.h"
#include "store/node_ids.h"
#include "store/property_ids.h"

namespace engine {

namespace {

using namespace pst;

// Node ids of the objects every new store holds.
using store::kNidDeletedItems;
using store::kNidIpmSubtree;
using store::kNidMessageStore;
using store::kNidNameToIdMap;
using store::kNidRootFolder;
using store::kNidSearchRoot;
using store::kNidSpamSearchFolder;
constexpr const wchar_t* kSpamSearchFolderName = L"SPAM Search Folder 2";
using store::kNidAttachmentTable;
using store::kNidRecipientTable;

namespace tag = store::tag;
using store::kPtypBinary;
using store::kPtypBoolean;
using store::kPtypInteger32;
using store::kPtypObject;
using store::kPtypString;
using store::kPtypString8;
using store::kPtypTime;

constexpr uint32_t kMsgFlagRead = 0x01;
constexpr uint16_t kSourceKey = 0x65E0;
constexpr uint16_t kAssocContentCount = 0x3617;
constexpr uint32_t kMsgFlagHasAttach = 0x10;

// The id fills the upper 16 bits and the type the lower 16, so 0x3001 with type 0x001F gives
// 0x3001001F, the form the column lists below are written in.
uint32_t Tag(uint16_t id, uint16_t type) { return (uint32_t(id) << 16) | type; }

const std::vector<uint32_t> kHierarchyColumns = {
    0x0E300003, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003,
    0x36030003, 0x360A000B, 0x3613001F, 0x66350003, 0x66360003,
};
// AddItem uses this list as its filter: a message property gets into the contents row only when
// its tag is here. A column added here is therefore filled from new messages, and it also changes
// the empty template tables, which share the list.
const std::vector<uint32_t> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B, 0x0058000B,
    0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003,
    0x0E300003, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3C0102, 0x0E3D0102, 0x10970003, 0x30080040,
    0x65C60003,
};
const std::vector<uint32_t> kAssocColumns = {
    0x001A001F, 0x0E070003, 0x0E170003, 0x0E300003, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F,
};
// The starting set only. WriteMessage appends the row number column and then whatever other tags
// the message's recipients carry.
const std::vector<uint32_t> kRecipientColumns = {
    0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F, 0x3002001F,
    0x3003001F, 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B,
};
// A table's row is at most 8 KB: columns beyond these are left out.
constexpr size_t kMaxRecipientColumns = 250;
const std::vector<uint32_t> kAttachmentColumns = {
    0x0E200003, 0x3704001F, 0x37050003, 0x3707001F, 0x370B0003,
};

// Properties a new store computes itself instead of copying.
bool IsComputed(uint16_t id) {
    // ResolveProps drops these from messages, recipients and attachments alike. An id added here
    // is lost from the copy unless WriteMessage sets it again itself.
    switch (id) {
        case tag::kMessageSize:
        case tag::kHasAttachments:
        case tag::kAttachSize:
        case tag::kAttachNumber:
        case tag::kEntryId:   // the store's own
        case tag::kLtpRowId:
        case tag::kLtpRowVersion:
        case tag::kRowId:
            return true;
        default: return false;
    }
}

uint64_t NowFileTime() {
    using namespace std::chrono;
    // FILETIME counts 100-nanosecond ticks, so microseconds are multiplied by 10. The constant
    // added below is the distance from 1601 to 1970 in those ticks: one second after the Unix
    // epoch becomes 116444736010000000.
    const auto unixTicks = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() * 10;
    return static_cast<uint64_t>(unixTicks) + 116444736000000000ull;
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::wstring Utf16ToWide(const std::vector<uint8_t>& b) {
    std::wstring s;
    // Bytes are paired low byte first, and the text ends at the first zero unit. The bytes 41 00
    // 42 00 00 00 give "AB"; an odd last byte is ignored, so 41 00 42 gives "A".
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const wchar_t c = static_cast<wchar_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// One property as the new store will hold it.
struct OutProp {
    uint16_t id = 0;
    uint16_t type = 0;
    // Set when the value lies in a file; bytes is then empty. It points into the caller's Message
    // and is not owned, so the property must not outlive that message.
    const ValueSource* source = nullptr;
    std::vector<uint8_t> bytes;
    uint64_t Size() const { return source ? source->Size() : bytes.size(); }
};

// Where one contents-table row waits in the spool file until the end.
struct SpoolRef {
    uint64_t offset = 0;
    uint32_t length = 0;
    // Row id in the contents table, which is the message's own node id.
    uint32_t nid = 0;
};

// A folder as it is gathered between Open and Close; nothing of it is in the store file until
// WriteFolder runs.
struct Folder {
    uint32_t nid = 0;
    uint32_t parent = 0;
    std::wstring name;
    std::wstring containerClass;
    // Indexes into folders_, not node ids. They stay right because folders are only appended while
    // a store is open, so removing or sorting entries would break the tree.
    std::vector<size_t> children;
    uint32_t contentCount = 0;
    uint32_t unreadCount = 0;
    std::vector<SpoolRef> rows;
    // The folder's own properties from the store it came from, and who it
    // was there (its entry id and source key), so that the folders naming
    // it name it here.
    std::vector<Property> own;
    std::vector<uint8_t> sourceEntryId, sourceKey;
};

// Folder properties a new store computes itself, or that name objects of
// the store they came from (its entry ids; the special folders' entry ids
// are given anew when they are folders of this store).
bool IsComputedForFolder(uint16_t id) {
    // Only meaningful for ids without a name. CreateFolder tests for a name first, because a named
    // property's id is given anew by the name map and says nothing here.
    switch (id) {
        case tag::kDisplayName:  // the folder's name is its path's
        case tag::kContentCount:
        case tag::kContentUnreadCount:
        case tag::kSubfolders:
        case tag::kContainerClass:  // set apart
        case kAssocContentCount:
        case tag::kMessageSize:
        case tag::kEntryId:
        case tag::kRecordKey:
        case 0x0E09:  // PR_PARENT_ENTRYID
        case 0x0FF4:  // PR_ACCESS
        case 0x0FF6:  // PR_INSTANCE_KEY
        case 0x0FF7:  // PR_ACCESS_LEVEL
        case 0x0FFE:  // PR_OBJECT_TYPE
        case 0x0E27:  // PR_NT_SECURITY_DESCRIPTOR
        case 0x3000:  // PR_ROWID
        case 0x65E0: case 0x65E1: case 0x65E2: case 0x65E3:  // source and change keys
        case 0x6748:  // PidTagFolderId
        case tag::kLtpRowId:
        case tag::kLtpRowVersion:
            return true;
        default: return false;
    }
}

// A non-null ndb_ is what marks a store as open, and the methods test it before they work. Close
// clears it together with the gathered state, after which the same object can Open another store.
class PstWriter final : public IEngineWriter {
public:
    explicit PstWriter(const PstSettings& s) : settings_(s) {}
    ~PstWriter() override {
        if (spool_) std::fclose(spool_);
    }

    bool Open(const std::filesystem::path& folder, const std::wstring& storeName, std::wstring& error) override;
    bool CreateFolder(const std::wstring& relativePath, FolderClass cls, const handoff::FolderRecords* own,
                      std::wstring& error) override;
    bool AddItem(const Message& item, const std::filesystem::path& target, std::wstring& error) override;
    // Grows in steps of one map region, 253,952 bytes, not item by item. The folder tables and
    // B-trees come at Close, so the finished file can be larger than the last value seen here.
    uint64_t CurrentSize() const override { return ndb_ ? ndb_->Size() : 0; }
    bool Close(std::filesystem::path& savedFile, std::wstring& storeName, std::wstring& error) override;
    std::filesystem::path FileInProgress() const override { return ndb_ ? ndb_->Path() : std::filesystem::path(); }

private:
    // What WriteMessage hands back: the ids for the node entry, or for the subnode of an
    // attachment, the computed size, and the final properties from which AddItem makes the
    // contents row.
    struct Written {
        uint64_t bidData = 0;
        uint64_t bidSub = 0;
        uint32_t size = 0;
        std::vector<OutProp> props;
    };

    // Four zero bytes, the 16 bytes of uid_ and the node id, 24 bytes in all. WriteSpecialNodes
    // stores the same uid_ as the record key, which ties these entry ids to this store, so uid_
    // must not change between Open and Close.
    std::vector<uint8_t> EntryId(uint32_t nid) const {
        std::vector<uint8_t> e(4, 0);
        e.insert(e.end(), uid_.begin(), uid_.end());
        Append32(e, nid);
        return e;
    }
    size_t AddFolder(size_t parent, uint32_t nid, const std::wstring& name, const std::wstring& cls);
    bool ResolveProps(const std::vector<Property>& in, std::vector<OutProp>& out);
    Written WriteMessage(const Message& m, int depth);
    void WriteTable(uint32_t nid, const std::vector<uint32_t>& columns,
                    const std::vector<std::pair<uint32_t, TcBuilder::Row>>& rows);
    void WriteFolder(const Folder& f, const std::vector<FolderOrigin>& origins);
    void WriteSpecialNodes();
    void WritePc(uint32_t nid, uint32_t parent, const PcBuilder& pc);
    bool Spool(const TcBuilder::Row& row, SpoolRef& where);
    bool Unspool(const SpoolRef& where, TcBuilder::Row& row);

    // The finished file takes its own name, or the next free one should
    // someone have taken it meanwhile, never replacing anything; its folder
    // is flushed so that the name is on the disk too.
    bool PlaceFinished(const std::filesystem::path& partial, std::filesystem::path& placed, std::wstring& error);

    PstSettings settings_;
    std::unique_ptr<NdbWriter> ndb_;
    std::filesystem::path finalPath_;
    // The number PlaceFinished tries next when finalPath_ has been taken. If Open settled on "Mail
    // (2).pst", this is 3.
    int nextName_ = 2;
    std::wstring nameStem_, nameExtension_;
    std::wstring displayName_;
    std::array<uint8_t, 16> uid_{};
    NameMap names_;
    std::vector<Folder> folders_;
    // Index in folders_ of the folder AddItem files into. Open sets it to the top of the personal
    // folders and a successful CreateFolder moves it.
    size_t current_ = 0;
    std::FILE* spool_ = nullptr;
    uint64_t spoolEnd_ = 0;
    // True only while the stream stands at spoolEnd_ after a write. C streams need a seek between
    // reading and writing, so a read has to clear it, and so does a failed write, which leaves the
    // position unknown.
    bool spoolAtEnd_ = false;
    // The index part of a node id, which sits above five type bits: 0x404 shifted left by 5 and
    // joined with 0x02 gives folder node 0x8082. Indexes thus have 27 bits.
    uint32_t nextFolderIndex_ = 0x404;
    // The same scheme with type 0x04: the first message is node 0x200004.
    uint32_t nextMessageIndex_ = 0x10000;
    uint32_t nextSubnodeIndex_ = 0x400;  // values and attachments, store-wide
    // The sinks get a pointer so that they all advance one shared counter; null leaves each with
    // numbering of its own.
    uint32_t* SubnodeCounter() { return settings_.storeWideSubnodeIds ? &nextSubnodeIndex_ : nullptr; }
};

std::filesystem::path PartialName(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    // Appended to the whole name, not put in place of the extension: "Mail.pst" becomes
    // "Mail.pst.partial". Both names are in one folder, so finishing is a rename and not a copy.
    p += ".partial";
    return p;
}

bool PstWriter::PlaceFinished(const std::filesystem::path& partial, std::filesystem::path& placed,
                              std::wstring& error) {
    const std::filesystem::path folder = finalPath_.parent_path();
    std::filesystem::path target = finalPath_;
    // The first pass tries the name Open chose; later passes try the numbered names built at the
    // end of the loop.
    for (int n = nextName_; n < 10000; ++n) {
        if (platform::MoveNoReplace(partial, target)) {
            placed = target;
            std::wstring why;
            platform::FolderFlush flush;
            // The file already has its final name here, so a failed flush does not undo the move.
            // Close still reports failure, and its removal of the partial name finds nothing left
            // to remove.
            if (!flush.Open(folder, why) || !flush.Flush(why)) {
                error = L"The folder " + platform::PathToWide(folder) + L" could not be flushed: " + why;
                // Whole, but its name may not be on the disk: said, not hidden.
                return false;
            }
            return true;
        }
        std::error_code ec;
        // A failed move with the target present means the name was taken, and the next number is
        // worth trying. With no target there the cause lies elsewhere and other names would not
        // help. symlink_status does not follow links, so a dangling link counts as a taken name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
            error = L"Cannot give " + platform::PathToWide(partial) + L" its name " + platform::PathToWide(target) +
                    L": " + platform::LastSystemErrorText();
            return false;
        }
        target = folder / platform::PathFromWide(nameStem_ + L" (" + std::to_wstring(n) + L")" + nameExtension_);
    }
    error = L"No free file name for " + platform::PathToWide(finalPath_);
    return false;
}

bool PstWriter::Open(const std::filesystem::path& folder, const std::wstring& storeName, std::wstring& error) {
    if (ndb_) {
        error = L"A store is already open";
        return false;
    }
    // Never through the locale: a store name outside ASCII would throw.
    const std::filesystem::path name = platform::PathFromWide(storeName);
    // The name must be a plain file name, so that the store is made in the given folder itself.
    // The backslash is looked for separately because it is a path separator only on Windows and
    // passes has_parent_path elsewhere.
    if (storeName.empty() || name.has_parent_path() || storeName.find(L'\\') != std::wstring::npos ||
        storeName == L"." || storeName == L"..") {
        error = L"Not a store file name: " + storeName;
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        error = L"The folder " + platform::PathToWide(folder) + L" does not exist";
        return false;
    }
    const std::wstring stem = platform::PathToWide(name.stem());
    const std::wstring ext = platform::PathToWide(name.extension());
    for (int n = 1; n < 10000; ++n) {
        // The first try is the name as given; after that the number goes between stem and
        // extension, as in "Mail (2).pst".
        const std::wstring fileName = n == 1 ? storeName : stem + L" (" + std::to_wstring(n) + L")" + ext;
        const std::filesystem::path path = folder / platform::PathFromWide(fileName);
        // Written under a name that says it is unfinished, and given its
        // own only once whole: a store's name never stands on a file that
        // an engine ended in the middle left without its header.
        const std::filesystem::path partial = PartialName(path);
        // Both names have to be free: the final one, and the partial one, which may belong to a
        // store still being written.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) continue;
        if (std::filesystem::exists(std::filesystem::symlink_status(partial, ec))) continue;
        auto ndb = std::make_unique<NdbWriter>();
        std::wstring err;
        if (!ndb->Create(partial, settings_, err)) {
            // Create refuses an existing path, so someone may have made the file since the check
            // above. Only that case moves on to the next number; another failure ends the search
            // with its own reason.
            if (std::filesystem::exists(std::filesystem::symlink_status(partial, ec))) continue;   // taken meanwhile
            error = err;
            return false;
        }
        // Set only once the file exists, so a failed search leaves no store open. The names kept
        // with it are the ones PlaceFinished continues from.
        ndb_ = std::move(ndb);
        finalPath_ = path;
        nextName_ = n + 1;
        nameStem_ = stem;
        nameExtension_ = ext;
        // Taken from the numbered name, without its extension, so "Mail (2).pst" shows as "Mail
        // (2)".
        displayName_ = platform::PathToWide(platform::PathFromWide(fileName).stem());
        break;
    }
    if (!ndb_) {
        error = L"No free file name for " + storeName + L" in " + platform::PathToWide(folder);
        return false;
    }
    spool_ = platform::OpenScratchFile();
    if (!spool_) {
        error = L"Cannot create a temporary file";
        // Without a spool no contents row could be kept, so the file just created is removed, and
        // clearing ndb_ lets Open be called again.
        ndb_->Abandon();
        ndb_.reset();
        return false;
    }
    std::random_device rd;
    for (auto& b : uid_) b = static_cast<uint8_t>(rd());
    folders_.clear();
    // The order of these entries matters. The root must be index 0 and the top of the personal
    // folders index 1, because CreateFolder starts its walk from those numbers. The root is its
    // own parent and is in no folder's children, which frees index 0 to mean "not found" there.
    folders_.push_back({kNidRootFolder, kNidRootFolder, L"", L"", {}, 0, 0, {}, {}, {}, {}});
    const size_t ipm = AddFolder(0, kNidIpmSubtree, L"Top of Personal Folders", L"");
    AddFolder(0, kNidSearchRoot, L"Search Root", L"");
    AddFolder(ipm, kNidDeletedItems, L"Deleted Items", L"");
    current_ = ipm;
    return true;
}

size_t PstWriter::AddFolder(size_t parent, uint32_t nid, const std::wstring& name, const std::wstring& cls) {
    Folder f;
    f.nid = nid;
    // The parent's id is read and its child list extended through the index and not through a kept
    // reference, since push_back may move the whole vector. The index returned stays good until
    // Close.
    f.parent = folders_[parent].nid;
    f.name = name;
    f.containerClass = cls;
    folders_.push_back(std::move(f));
    folders_[parent].children.push_back(folders_.size() - 1);
    return folders_.size() - 1;
}

bool PstWriter::CreateFolder(const std::wstring& relativePath, FolderClass cls, const handoff::FolderRecords* own,
                             std::wstring& error) {
    if (!ndb_) {
        error = L"No store is open";
        return false;
    }
    // Below the top of the personal folders; a folder that lay outside the
    // IPM subtree below the root, out of sight as it was.
    const bool outside = own != nullptr && own->place == handoff::FolderPlace::OutsideIpmSubtree;
    const bool wastebasket = own != nullptr && own->place == handoff::FolderPlace::Wastebasket;
    // Walks the path from here one part at a time, making the folders that are missing, much like
    // creating nested directories. An empty path makes nothing and selects the starting folder
    // itself.
    size_t at = outside ? 0 : 1;
    size_t start = 0;
    // The <= lets the last part through, and start then passes the end. For "A\B", size 3, start
    // goes 0, 2, 4. Leading, doubled and trailing backslashes give empty parts, which are skipped.
    while (start <= relativePath.size()) {
        size_t end = relativePath.find(L'\\', start);
        if (end == std::wstring::npos) end = relativePath.size();
        const std::wstring part = relativePath.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // Zero stands for "none found"; it is the root's index, and the root is never a child.
        size_t found = 0;
        // The store's deleted items folder is the new store's own, by
        // whatever name the store gave it.
        if (wastebasket && at == 1 && (start >= relativePath.size() || relativePath.find_first_not_of(L'\\', start) == std::wstring::npos)) {
            // Found by node id and not by name, then renamed to the source's name for it. Without
            // this a store with a localized name would get a second deleted items folder beside
            // the built-in one.
            for (size_t c : folders_[at].children)
                if (folders_[c].nid == kNidDeletedItems) found = c;
            if (found) folders_[found].name = part;
        }
        for (size_t c : folders_[at].children) {
            // Ends the search after the first match, and skips it altogether when the deleted
            // items folder was picked above.
            if (found) break;
            // The new store's own top and search root are no one's folder.
            if (at == 0 && (folders_[c].nid == kNidIpmSubtree || folders_[c].nid == kNidSearchRoot)) continue;
            // Names are compared without regard to case, so "Inbox" and "INBOX" lead to one
            // folder, which keeps the spelling it was first given.
            if (Lower(folders_[c].name) == Lower(part)) found = c;
        }
        if (!found) {
            // The index is shifted left by 5 into a 32-bit id, so one of 2^27 or more would lose
            // its top bits and repeat an id already given.
            if (nextFolderIndex_ >= (1u << 27)) {
                error = L"Too many folders";
                return false;
            }
            // With own records the class is left empty here, as the block after the loop sets it
            // for the last folder. Without them, every folder made along the path gets the class
            // of cls.
            found = AddFolder(at, (nextFolderIndex_++ << 5) | 0x02, part, own ? L"" : ContainerClassOf(cls));
        }
        at = found;
    }
    if (own != nullptr) {
        // The folder's own class, exactly, or none when it had none; and
        // the rest of its properties.
        Folder& f = folders_[at];
        // Emptied first so that a second call for the same folder replaces its records and does
        // not mix two sets.
        f.containerClass.clear();
        f.own.clear();
        f.sourceEntryId.clear();
        f.sourceKey.clear();
        for (const Property& p : own->props) {
            // Kept aside and not copied as properties: they identify the folder in its old store.
            // Close turns them into the origins by which other folders' links to it are found.
            if (!p.name && p.type == kPtypBinary && (p.id == tag::kEntryId || p.id == kSourceKey)) {
                (p.id == tag::kEntryId ? f.sourceEntryId : f.sourceKey) = p.value.Load();
                continue;
            }
            if (!p.name && p.id == tag::kContainerClass && (p.type == kPtypString || p.type == kPtypString8)) {
                std::vector<uint8_t> v = p.value.Load();
                // The 8-bit form may keep its terminating zeros, which the loop below strips;
                // Utf16ToWide has already stopped at the first one.
                f.containerClass = p.type == kPtypString ? Utf16ToWide(v)
                                                         : platform::AnsiToWide(reinterpret_cast<const char*>(v.data()),
                                                                                v.size());
                while (!f.containerClass.empty() && f.containerClass.back() == L'\0') f.containerClass.pop_back();
                continue;
            }
            if (!p.name && IsComputedForFolder(p.id)) continue;
            if (p.type == kPtypObject) continue;
            f.own.push_back(p);
        }
    }
    // Reached only on success, so after an error items still go to the folder that was current
    // before.
    current_ = at;
    return true;
}

bool PstWriter::ResolveProps(const std::vector<Property>& in, std::vector<OutProp>& out) {
    std::set<uint16_t> seen;
    for (const Property& p : in) {
        uint16_t id = p.id;
        if (p.name) id = names_.IdOf(*p.name);
        // An id from 0x8000 up means something only through the name map of the store it came
        // from. Without its name it cannot be carried over, while a named one has just been given
        // this store's number.
        if (id == 0 || (!p.name && id >= 0x8000) || IsComputed(id) || p.type == kPtypObject) continue;
        // The first value of an id wins and later duplicates are dropped, so the output holds an
        // id once.
        if (!seen.insert(id).second) continue;
        OutProp o;
        o.id = id;
        o.type = p.type;
        if (p.value.file.empty())
            o.bytes = p.value.bytes;
        else
            o.source = &p.value;
        // A value in a file stays there and is only pointed to, which keeps large bodies and
        // attachments out of memory. The input list must therefore outlive the output.
        out.push_back(std::move(o));
    }
    return true;
}

// Writes parts before the whole: the recipient table, the attachments with any embedded messages,
// then the computed properties, and last the property block. Each part leaves an entry in subs, so
// the subnode tree can be written only after all of them. The caller has to check ndb_->Failed(),
// as the returned ids mean nothing after a failure.
PstWriter::Written PstWriter::WriteMessage(const Message& m, int depth) {
    Written w;
    SubnodeSink subs(SubnodeCounter());
    std::vector<OutProp> props;
    ResolveProps(m.props, props);
    // The pointer returned is into props, and a set that appends may move the vector, so it must
    // not be kept across one.
    auto find = [&](uint16_t id) -> OutProp* {
        for (auto& p : props)
            if (p.id == id) return &p;
        return nullptr;
    };
    auto set = [&](uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
        if (OutProp* p = find(id)) {
            p->type = type;
            // Size() and the final loop prefer the source, so a replaced value would be ignored if
            // this stayed set.
            p->source = nullptr;
            p->bytes = std::move(bytes);
        } else {
            props.push_back({id, type, nullptr, std::move(bytes)});
        }
    };
    uint64_t size = 0;

    // Recipients: a table in the message's subnode 0x692.
    std::vector<std::wstring> shown[3];
    {
        // Rows are gathered before the table is built because the column list is complete only
        // after the last recipient. This table is written even for a message without recipients,
        // unlike the attachment table.
        std::vector<std::pair<uint32_t, TcBuilder::Row>> rows;
        std::vector<uint32_t> columns = kRecipientColumns;
        columns.push_back(0x30000003);
        for (size_t i = 0; i < m.recipients.size(); ++i) {
            std::vector<OutProp> rp;
            ResolveProps(m.recipients[i].props, rp);
            TcBuilder::Row row;
            // A recipient without a type counts as type 1, which puts its name in the first
            // display list.
            uint32_t type = 1;
            std::wstring display;
            for (const OutProp& p : rp) {
                // Table rows hold their values in memory, so one kept in a file is loaded here.
                std::vector<uint8_t> v = p.source ? p.source->Load() : p.bytes;
                if (p.id == tag::kRecipientType && v.size() >= 4) type = store::Le32(v.data());
                if (p.id == tag::kDisplayName && p.type == kPtypString) display = Utf16ToWide(v);
                size += v.size();
                // One column per tag whatever the rows that hold it.
                const uint32_t t = Tag(p.id, p.type);
                if (std::find(columns.begin(), columns.end(), t) == columns.end()) {
                    // At the limit the value is left out of the row while values with known
                    // columns still go in. The list starts with 12 columns and the row number,
                    // which leaves room for 237 more tags.
                    if (columns.size() >= kMaxRecipientColumns) continue;
                    columns.push_back(t);
                }
                row.push_back({t, std::move(v)});
            }
            row.push_back({0x30000003, U32Bytes(static_cast<uint32_t>(i))});
            // Other types stay in the table but appear in none of the three display lists.
            if (type >= 1 && type <= 3) shown[type - 1].push_back(display);
            rows.push_back({static_cast<uint32_t>(i), std::move(row)});
        }
        // Values and rows the table keeps outside its heap are subnodes of the table's own node.
        SubnodeSink tableSubs(SubnodeCounter());
        TcBuilder tc(*ndb_, tableSubs, columns);
        for (const auto& [id, row] : rows) tc.AddRow(id, row);
        // The table must be written before its subnode tree, because writing it may add entries to
        // tableSubs.
        const uint64_t bid = tc.Write();
        subs.entries.push_back({kNidRecipientTable, bid, ndb_->WriteSubnodes(tableSubs.entries)});
    }

    // Attachments: each its own subnode, listed in the table 0x671.
    if (!m.attachments.empty()) {
        std::vector<std::pair<uint32_t, TcBuilder::Row>> rows;
        for (size_t i = 0; i < m.attachments.size() && !ndb_->Failed(); ++i) {
            const Attachment& a = m.attachments[i];
            SubnodeSink asubs(SubnodeCounter());
            std::vector<OutProp> ap;
            ResolveProps(a.props, ap);
            PcBuilder pc;
            uint64_t asize = 0;
            uint32_t method = 1;
            for (const OutProp& p : ap) {
                if (p.id == tag::kAttachMethod && p.bytes.size() >= 4) method = store::Le32(p.bytes.data());
                asize += p.Size();
            }
            // The depth limit bounds the recursion, and with it the stack, for messages nested in
            // messages: they are followed down to depth 32.
            if (a.embedded && depth < 32) {
                method = 5;
                Written e = WriteMessage(*a.embedded, depth + 1);
                // The embedded message becomes a subnode of the attachment, and the attachment's
                // data property refers to it by this id. The method is forced to 5 to go with
                // that.
                const uint32_t enid = asubs.NewNid(0x04);
                asubs.entries.push_back({enid, e.bidData, e.bidSub});
                pc.AddObject(tag::kAttachDataBinary, enid, e.size);
                asize += e.size;
            }
            TcBuilder::Row row;
            bool hasPosition = false;
            for (const OutProp& p : ap) {
                // The object reference added above takes the place of the data, so a copied value
                // under the same id must not follow it.
                if (a.embedded && p.id == tag::kAttachDataBinary) continue;
                if (p.source)
                    pc.AddSource(p.id, p.type, *p.source);
                else
                    pc.Add(p.id, p.type, p.bytes);
                if (p.id == tag::kRenderingPosition) hasPosition = true;
                const uint32_t tag = Tag(p.id, p.type);
                if (std::find(kAttachmentColumns.begin(), kAttachmentColumns.end(), tag) != kAttachmentColumns.end())
                    row.push_back({tag, p.bytes});
            }
            // Computed values are added after the copied ones, so that the method, size and number
            // found here are the ones that count.
            pc.Add(tag::kAttachMethod, kPtypInteger32, U32Bytes(method));
            // The property is a signed 32-bit number, so a total beyond 0x7FFFFFFF is held at that
            // value and does not turn negative.
            pc.Add(tag::kAttachSize, kPtypInteger32, U32Bytes(static_cast<uint32_t>(std::min<uint64_t>(asize, 0x7FFFFFFF))));
            pc.Add(tag::kAttachNumber, kPtypInteger32, U32Bytes(static_cast<uint32_t>(i)));
            if (!hasPosition) {
                pc.Add(tag::kRenderingPosition, kPtypInteger32, U32Bytes(0xFFFFFFFF));
                row.push_back({0x370B0003, U32Bytes(0xFFFFFFFF)});
            }
            row.push_back({0x37050003, U32Bytes(method)});
            row.push_back({0x0E200003, U32Bytes(static_cast<uint32_t>(std::min<uint64_t>(asize, 0x7FFFFFFF)))});
            // The property block goes first because it may put large values in asubs, which
            // WriteSubnodes then turns into the tree. The same nid is used for the subnode entry
            // and the table row, which is how a row leads to its attachment.
            const uint64_t bidData = pc.Write(*ndb_, asubs);
            const uint64_t bidSub = ndb_->WriteSubnodes(asubs.entries);
            const uint32_t nid = subs.NewNid(0x05);
            subs.entries.push_back({nid, bidData, bidSub});
            rows.push_back({nid, std::move(row)});
            size += asize;
        }
        SubnodeSink tableSubs(SubnodeCounter());
        TcBuilder tc(*ndb_, tableSubs, kAttachmentColumns);
        for (auto& [id, row] : rows) {
            // The last value of a tag wins (computed values come last).
            TcBuilder::Row dedup;
            // Walked from the end, so the first value met for a tag is the last one added. A row
            // with method 1 copied from the source and method 5 computed afterwards keeps 5.
            for (auto it = row.rbegin(); it != row.rend(); ++it) {
                bool dup = false;
                for (auto& d : dedup) dup = dup || d.first == it->first;
                if (!dup) dedup.push_back(*it);
            }
            tc.AddRow(id, dedup);
        }
        const uint64_t bid = tc.Write();
        subs.entries.push_back({kNidAttachmentTable, bid, ndb_->WriteSubnodes(tableSubs.entries)});
    }

    // Computed properties.
    if (!find(tag::kMessageClass)) set(tag::kMessageClass, kPtypString, Utf16Bytes(L"IPM.Note"));
    uint32_t flags = 0;
    if (OutProp* p = find(tag::kMessageFlags); p && p->bytes.size() >= 4) flags = store::Le32(p->bytes.data());
    // Only the attachment bit is set afresh; the others, the read flag among them, stay as they
    // came. An item without flags starts from 0 and is counted as unread by AddItem.
    if (m.attachments.empty())
        flags &= ~kMsgFlagHasAttach;
    else
        flags |= kMsgFlagHasAttach;
    set(tag::kMessageFlags, kPtypInteger32, U32Bytes(flags));
    set(tag::kHasAttachments, kPtypBoolean, {uint8_t(m.attachments.empty() ? 0 : 1)});
    if (!m.recipients.empty()) {
        // The lists the item came with stay as they were; only those it
        // lacks are made from its recipients.
        static const uint16_t kDisplay[3] = {tag::kDisplayTo, tag::kDisplayCc, tag::kDisplayBcc};
        // A list whose kind has no recipients is still set, as an empty string. Names are joined
        // as "A; B".
        for (int k = 0; k < 3; ++k) {
            if (find(kDisplay[k])) continue;
            std::wstring joined;
            for (const auto& s : shown[k]) joined += (joined.empty() ? L"" : L"; ") + s;
            set(kDisplay[k], kPtypString, Utf16Bytes(joined));
        }
    }
    const uint64_t now = NowFileTime();
    if (!find(tag::kCreationTime)) set(tag::kCreationTime, kPtypTime, U64Bytes(now));
    if (!find(tag::kLastModificationTime)) set(tag::kLastModificationTime, kPtypTime, U64Bytes(now));
    if (!find(tag::kSearchKey)) {
        std::vector<uint8_t> key(16);
        std::random_device rd;
        for (auto& b : key) b = static_cast<uint8_t>(rd());
        set(tag::kSearchKey, kPtypBinary, key);
    }
    // Recipients and attachments are already in size; here each property adds its value and a flat
    // 8 bytes, so a 4-byte number counts 12. The size property is set only afterwards and so does
    // not count itself.
    for (const OutProp& p : props) size += p.Size() + 8;
    w.size = static_cast<uint32_t>(std::min<uint64_t>(size, 0x7FFFFFFF));
    set(tag::kMessageSize, kPtypInteger32, U32Bytes(w.size));

    PcBuilder pc;
    for (const OutProp& p : props) {
        if (p.source)
            pc.AddSource(p.id, p.type, *p.source);
        else
            pc.Add(p.id, p.type, p.bytes);
    }
    // Values too large for the block become entries in subs, so this has to come before the
    // subnode tree is written.
    w.bidData = pc.Write(*ndb_, subs);
    w.bidSub = ndb_->WriteSubnodes(subs.entries);
    // File sources among these still point into m, so the caller may use them only while the
    // message exists.
    w.props = std::move(props);
    return w;
}

bool PstWriter::Spool(const TcBuilder::Row& row, SpoolRef& where) {
    std::vector<uint8_t> b;
    // A record is tag, length and bytes for each value, with nothing between records. A row with
    // one 4-byte value takes 12 bytes, and the length kept in SpoolRef is what marks its end.
    for (const auto& [tag, v] : row) {
        Append32(b, tag);
        Append32(b, static_cast<uint32_t>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
    }
    // Rows follow one another: the stream is moved (which flushes its
    // buffer) only when a read has moved it elsewhere.
    if (!spoolAtEnd_) {
        if (!platform::SeekFile(spool_, spoolEnd_)) return false;
        spoolAtEnd_ = true;
    }
    if (std::fwrite(b.data(), 1, b.size(), spool_) != b.size()) {
        // spoolEnd_ has not moved, so the record cut short is outside every SpoolRef, and another
        // write would seek back and overwrite it.
        spoolAtEnd_ = false;
        return false;
    }
    where.offset = spoolEnd_;
    where.length = static_cast<uint32_t>(b.size());
    spoolEnd_ += b.size();
    return true;
}

bool PstWriter::Unspool(const SpoolRef& where, TcBuilder::Row& row) {
    std::vector<uint8_t> b(where.length);
    // Cleared before the seek, so that a later Spool repositions the stream even when this read
    // fails halfway.
    spoolAtEnd_ = false;
    if (!platform::SeekFile(spool_, where.offset)) return false;
    if (std::fread(b.data(), 1, b.size(), spool_) != b.size()) return false;
    for (size_t i = 0; i + 8 <= b.size();) {
        const uint32_t tag = store::Le32(b.data() + i);
        const uint32_t n = store::Le32(b.data() + i + 4);
        i += 8;
        // A value length that runs past the record means the spool does not hold what was written,
        // and the row is refused.
        if (i + n > b.size()) return false;
        row.push_back({tag, std::vector<uint8_t>(b.begin() + i, b.begin() + i + n)});
        i += n;
    }
    return true;
}

// The first value file of a message (recursively) that cannot supply its
// bytes; empty when all can. Checked before anything is written, so that one
// bad item is refused without spoiling the store.
std::filesystem::path UnreadableSource(const Message& m) {
    auto check = [](const std::vector<Property>& props) -> std::filesystem::path {
        for (const Property& p : props) {
            if (p.value.file.empty()) continue;
            std::error_code ec;
            const auto size = std::filesystem::file_size(p.value.file, ec);
            // Opened as well as measured, since a file can exist with a known size and still not
            // be readable.
            std::FILE* f = ec ? nullptr : platform::OpenStdioFile(p.value.file, "rb");
            if (f) std::fclose(f);
            // The offset is checked first so that the subtraction cannot wrap. For a file of 100
            // bytes, a value of 20 at offset 90 has only 10 bytes left and is refused.
            if (!f || size < p.value.offset || size - p.value.offset < p.value.size) return p.value.file;
        }
        return {};
    };
    if (auto bad = check(m.props); !bad.empty()) return bad;
    for (const Recipient& r : m.recipients)
        if (auto bad = check(r.props); !bad.empty()) return bad;
    for (const Attachment& a : m.attachments) {
        if (auto bad = check(a.props); !bad.empty()) return bad;
        if (a.embedded)
            if (auto bad = UnreadableSource(*a.embedded); !bad.empty()) return bad;
    }
    return {};
}

bool PstWriter::AddItem(const Message& item, const std::filesystem::path&, std::wstring& error) {
    if (!ndb_) {
        error = L"No store is open";
        return false;
    }
    // A failed database stays failed, so later items are turned away with the first reason and not
    // written into a file that will be removed.
    if (ndb_->Failed()) {
        error = ndb_->ErrorText();
        return false;
    }
    if (nextMessageIndex_ >= (1u << 27)) {
        error = L"The store holds as many items as it can";
        return false;
    }
    if (const auto bad = UnreadableSource(item); !bad.empty()) {
        error = L"Cannot read " + platform::PathToWide(bad) + L"; the item was not added";
        return false;
    }
    const uint32_t nid = (nextMessageIndex_++ << 5) | 0x04;
    Written w = WriteMessage(item, 0);
    // Tested before AddNode, because a failed write gives block ids that must not reach the index.
    if (ndb_->Failed()) {
        error = ndb_->ErrorText();
        return false;
    }
    Folder& f = folders_[current_];
    ndb_->AddNode(nid, w.bidData, w.bidSub, f.nid);
    TcBuilder::Row row;
    uint32_t flags = 0;
    for (const OutProp& p : w.props) {
        const uint32_t tag = Tag(p.id, p.type);
        if (p.id == tag::kMessageFlags && p.bytes.size() >= 4) flags = store::Le32(p.bytes.data());
        // Values kept in files are not loaded for the contents row; they are in the message's own
        // property block only.
        if (p.source) continue;
        if (std::find(kContentsColumns.begin(), kContentsColumns.end(), tag) != kContentsColumns.end()) {
            row.push_back({tag, p.bytes});
        } else if (p.type == kPtypString8 && std::find(kContentsColumns.begin(), kContentsColumns.end(),
                                                 Tag(p.id, kPtypString)) != kContentsColumns.end()) {
            // The table's text columns are Unicode: an 8-bit value is shown through them widened.
            size_t n = 0;
            while (n < p.bytes.size() && p.bytes[n]) ++n;
            row.push_back({Tag(p.id, kPtypString),
                           Utf16Bytes(platform::AnsiToWide(reinterpret_cast<const char*>(p.bytes.data()), n))});
        }
    }
    SpoolRef where;
    where.nid = nid;
    if (!Spool(row, where)) {
        error = L"Cannot write the temporary table file";
        // The message's node is already in the index but would be listed in no folder, so the
        // whole store is marked as failed and not only this item.
        ndb_->Fail(error, 0);
        return false;
    }
    f.rows.push_back(where);
    f.contentCount++;
    if (!(flags & kMsgFlagRead)) f.unreadCount++;
    return true;
}

void PstWriter::WritePc(uint32_t nid, uint32_t parent, const PcBuilder& pc) {
    SubnodeSink subs(SubnodeCounter());
    // A statement of its own on purpose: Write has to fill subs before WriteSubnodes reads it, and
    // C++ does not fix the order in which arguments of one call are evaluated.
    const uint64_t bid = pc.Write(*ndb_, subs);
    ndb_->AddNode(nid, bid, ndb_->WriteSubnodes(subs.entries), parent);
}

// The table counterpart of WritePc, for tables that are nodes of their own. It gives them parent
// 0, and an empty row list yields a table with columns only.
void PstWriter::WriteTable(uint32_t nid, const std::vector<uint32_t>& columns,
                           const std::vector<std::pair<uint32_t, TcBuilder::Row>>& rows) {
    SubnodeSink subs(SubnodeCounter());
    TcBuilder tc(*ndb_, subs, columns);
    for (const auto& [id, row] : rows) tc.AddRow(id, row);
    const uint64_t bid = tc.Write();
    ndb_->AddNode(nid, bid, ndb_->WriteSubnodes(subs.entries), 0);
}

// Writes the folder as four nodes: its properties, then the tables of its subfolders, its contents
// and its associated items. It runs from Close, when no more items or folders can arrive, so the
// counts and child lists it stores are final.
void PstWriter::WriteFolder(const Folder& f, const std::vector<FolderOrigin>& origins) {
    PcBuilder pc;
    // Its own properties first: what the store computes goes over them.
    for (const Property& p : f.own) {
        // This can add names to the map, which is why Close writes the folders before
        // WriteSpecialNodes stores the map.
        const uint16_t id = p.name ? names_.IdOf(*p.name) : p.id;
        if (id == 0 || (!p.name && id >= 0x8000)) continue;
        if (!p.name && IsFolderLink(id)) {
            // Such a value names folders by their old ids. It is rebuilt with this store's entry
            // ids from origins, and left out when no new value comes back.
            auto relinked = RelinkFolderValue(id, p.type, p.value.Load(), origins,
                                              [this](uint32_t nid) { return EntryId(nid); });
            if (relinked) pc.Add(id, p.type, std::move(*relinked));
            continue;
        }
        pc.Add(id, p.type, p.value.Load());
    }
    // The root's name is empty, as Outlook writes it.
    pc.Add(tag::kDisplayName, kPtypString, Utf16Bytes(f.nid == kNidRootFolder ? std::wstring() : f.name));
    pc.Add(tag::kContentCount, kPtypInteger32, U32Bytes(f.contentCount));
    pc.Add(tag::kContentUnreadCount, kPtypInteger32, U32Bytes(f.unreadCount));
    pc.Add(tag::kSubfolders, kPtypBoolean, {uint8_t(f.children.empty() ? 0 : 1)});
    pc.Add(kAssocContentCount, kPtypInteger32, U32Bytes(0));   // its associated table is empty
    if (!f.containerClass.empty()) pc.Add(tag::kContainerClass, kPtypString, Utf16Bytes(f.containerClass));
    WritePc(f.nid, f.parent, pc);

    // The folder's tables share its index and differ in the five type bits: folder 0x8082 gives
    // 0x8080, and its tables are 0x808D, 0x808E and 0x808F.
    const uint32_t index = f.nid & ~0x1Fu;
    std::vector<std::pair<uint32_t, TcBuilder::Row>> rows;
    for (size_t c : f.children) {
        const Folder& child = folders_[c];
        TcBuilder::Row row;
        row.push_back({0x3001001F, Utf16Bytes(child.name)});
        row.push_back({0x36020003, U32Bytes(child.contentCount)});
        row.push_back({0x36030003, U32Bytes(child.unreadCount)});
        row.push_back({0x360A000B, {uint8_t(child.children.empty() ? 0 : 1)}});
        if (!child.containerClass.empty()) row.push_back({0x3613001F, Utf16Bytes(child.containerClass)});
        rows.push_back({child.nid, std::move(row)});
    }
    if (f.nid == kNidRootFolder) {
        // The spam search folder is a child of the root like the two
        // folders above, so the root's hierarchy lists it too (Outlook's
        // new stores show three rows here).
        TcBuilder::Row row;
        row.push_back({0x3001001F, Utf16Bytes(kSpamSearchFolderName)});
        row.push_back({0x36020003, U32Bytes(0)});
        row.push_back({0x36030003, U32Bytes(0)});
        row.push_back({0x360A000B, {0}});
        rows.push_back({kNidSpamSearchFolder, std::move(row)});
    }
    WriteTable(index | 0x0D, kHierarchyColumns, rows);

    {
        SubnodeSink subs(SubnodeCounter());
        TcBuilder tc(*ndb_, subs, kContentsColumns);
        // Rows are read back in the order the items were added. Message indexes only rise, so the
        // row ids within a folder rise too.
        for (const SpoolRef& ref : f.rows) {
            TcBuilder::Row row;
            if (!Unspool(ref, row)) {
                // Leaves the folder unfinished; the mark set here stops the loop in Close and
                // makes Finish report the failure.
                ndb_->Fail(L"the temporary table file could not be read", 0);
                return;
            }
            tc.AddRow(ref.nid, row);
        }
        const uint64_t bid = tc.Write();
        ndb_->AddNode(index | 0x0E, bid, ndb_->WriteSubnodes(subs.entries), 0);
    }
    WriteTable(index | 0x0F, kAssocColumns, {});
}

void PstWriter::WriteSpecialNodes() {
    // The message store.
    PcBuilder store;
    store.Add(tag::kRecordKey, kPtypBinary, std::vector<uint8_t>(uid_.begin(), uid_.end()));
    store.Add(tag::kDisplayName, kPtypString, Utf16Bytes(displayName_));
    store.Add(tag::kValidFolderMask, kPtypInteger32, U32Bytes(0x89));   // subtree, wastebasket and finder are valid
    // These entry ids are built from the same uid_ as the record key above, and point at the
    // folders Open made.
    store.Add(tag::kIpmSubtreeEntryId, kPtypBinary, EntryId(kNidIpmSubtree));
    store.Add(tag::kIpmWastebasketEntryId, kPtypBinary, EntryId(kNidDeletedItems));
    store.Add(tag::kFinderEntryId, kPtypBinary, EntryId(kNidSearchRoot));
    store.Add(tag::kPstPassword, kPtypInteger32, U32Bytes(0));
    WritePc(kNidMessageStore, 0, store);

    PcBuilder map;
    // Must come after the last IdOf call. A name first seen later would have a number in some
    // property block but no entry in the stored map.
    names_.Fill(map);
    WritePc(kNidNameToIdMap, 0, map);

    // Table templates.
    WriteTable(0x60D, kHierarchyColumns, {});
    WriteTable(0x60E, kContentsColumns, {});
    WriteTable(0x60F, kAssocColumns, {});
    WriteTable(0x610, kContentsColumns, {});
    // The same columns that WriteMessage starts a recipient table with, the row number included.
    std::vector<uint32_t> recipientColumns = kRecipientColumns;
    recipientColumns.push_back(0x30000003);
    WriteTable(kNidAttachmentTable, kAttachmentColumns, {});
    WriteTable(kNidRecipientTable, recipientColumns, {});
    WriteTable(0x62B, {0x001A001F, 0x0FFF0102, 0x30080040}, {});   // receive folders
    WriteTable(0x64C, {0x0E060040, 0x0E070003}, {});                // outgoing queue
    WriteTable(0x6B6, {0x0E300003, 0x0E330014}, {});                // change history
    WriteTable(0x6D7, {0x0E300003, 0x0E330014}, {});                // tombstones
    WriteTable(0x6F8, {0x0E300003, 0x0E330014}, {});                // tombstone dates

    // Search management: an empty queue, the search domain and the
    // gatherer's queue, descriptor and folder queue (all empty), and the
    // default spam search folder.
    for (uint32_t nid : {0x1E1u, 0x261u, 0x281u, 0x2A1u, 0x321u}) ndb_->AddNode(nid, 0, 0, 0);
    // The node id as four bytes, low byte first. The upper two are fixed at zero, so the id has to
    // fit in 16 bits.
    const uint8_t activity[4] = {uint8_t(kNidSpamSearchFolder), uint8_t(kNidSpamSearchFolder >> 8), 0, 0};
    ndb_->AddNode(0x201, ndb_->WriteBlock(activity, 4), 0, 0);
    PcBuilder spam;
    spam.Add(tag::kDisplayName, kPtypString, Utf16Bytes(kSpamSearchFolderName));
    spam.Add(tag::kContentCount, kPtypInteger32, U32Bytes(0));
    spam.Add(tag::kContentUnreadCount, kPtypInteger32, U32Bytes(0));
    spam.Add(tag::kSubfolders, kPtypBoolean, {0});
    WritePc(kNidSpamSearchFolder, kNidRootFolder, spam);
    // The search folder's companion nodes share its index and differ only in the low five type
    // bits.
    ndb_->AddNode((kNidSpamSearchFolder & ~0x1Fu) | 0x06, 0, 0, 0);
    PcBuilder criteria;
    criteria.Add(0x660B, kPtypInteger32, U32Bytes(0));
    WritePc((kNidSpamSearchFolder & ~0x1Fu) | 0x07, 0, criteria);
    WriteTable((kNidSpamSearchFolder & ~0x1Fu) | 0x10, kContentsColumns, {});
}

bool PstWriter::Close(std::filesystem::path& savedFile, std::wstring& storeName, std::wstring& error) {
    if (!ndb_) {
        error = L"No store is open";
        return false;
    }
    // Collected from all folders before the first is written, because a folder may name one that
    // comes later in the list.
    std::vector<FolderOrigin> origins;
    for (const Folder& f : folders_)
        if (!f.sourceEntryId.empty() || !f.sourceKey.empty()) origins.push_back({f.sourceEntryId, f.sourceKey, f.nid});
    for (const Folder& f : folders_) {
        if (ndb_->Failed()) break;
        WriteFolder(f, origins);
    }
    if (!ndb_->Failed()) WriteSpecialNodes();
    // Each counter holds the next unused index, so whoever adds to the store later does not give
    // out an id twice. Types 0x05 and 0x1F both take the subnode counter.
    ndb_->SetNextNidIndex(0x02, nextFolderIndex_);
    ndb_->SetNextNidIndex(0x04, nextMessageIndex_);
    ndb_->SetNextNidIndex(0x05, nextSubnodeIndex_);
    ndb_->SetNextNidIndex(0x1F, nextSubnodeIndex_);
    std::wstring err;
    // Called even after a failure: it then hands back the reason and removes the file.
    bool ok = ndb_->Finish(err);
    // Copied before the reset, which destroys the writer that holds it. The rename comes once that
    // writer is gone.
    const std::filesystem::path partial = ndb_->Path();
    ndb_.reset();
    std::filesystem::path path;
    if (ok) {
        ok = PlaceFinished(partial, path, err);
        if (!ok) {
            std::error_code ec;
            // A whole store that could not be given its name is removed, so no partial file stays
            // behind.
            std::filesystem::remove(partial, ec);
        }
    }
    // The state is cleared whether or not the store was saved, so the next Open starts with fresh
    // ids and an empty name map. displayName_ is left alone because it is still returned below,
    // and Open sets it anew.
    if (spool_) std::fclose(spool_);
    spool_ = nullptr;
    spoolEnd_ = 0;
    spoolAtEnd_ = false;
    folders_.clear();
    names_ = NameMap();
    nextFolderIndex_ = 0x404;
    nextMessageIndex_ = 0x10000;
    nextSubnodeIndex_ = 0x400;
    if (!ok) {
        error = err;
        return false;
    }
    savedFile = path;
    storeName = displayName_;
    return true;
}

}  // namespace

std::unique_ptr<IEngineWriter> MakePstWriter(const pst::PstSettings& settings) {
    return std::make_unique<PstWriter>(settings);
}

// The defaults give permute encoding and subnode ids numbered across the whole store.
std::unique_ptr<IEngineWriter> MakePstWriter() { return MakePstWriter(pst::PstSettings{}); }

}  // namespace engine
