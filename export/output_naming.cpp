#include "export/output_naming.h"

#include <cwctype>
#include <system_error>

#include "platform/file_system.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "scan/block_rebuild_passes.h"
#include "store/message_reader.h"
#include "store/node_ids.h"
#include "store/property_ids.h"
#include "store/types.h"

namespace fs = std::filesystem;

namespace export_ {

const wchar_t* const kPathTooLongText =
    L"The provided path is too long to create\nPlease provide different destination path\n";

namespace {
constexpr wchar_t kSep = static_cast<wchar_t>(fs::path::preferred_separator);

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}

bool IsTopName(const std::wstring& name) {
    const std::wstring u = Upper(name);
    return u == L"IPM_SUBTREE" || u == L"TOP OF PERSONAL FOLDERS";
}
}  // namespace

// Either slash counts as an ending, whatever the platform prefers. Empty text becomes a lone
// separator.
std::wstring WithSeparator(std::wstring path) {
    if (path.empty() || (path.back() != L'/' && path.back() != kSep)) path.push_back(kSep);
    return path;
}

// Walks from the item up to the root, putting each parent's name in front. For Work below Inbox
// below IPM_SUBTREE, the result is Inbox, Work with removeIpmSubtree and IPM_SUBTREE, Inbox, Work
// without it. The item's own name goes in before the walk, so the list is never empty and that
// name is not tested against the top names.
std::vector<std::wstring> BuildFolderPath(const scan::FolderTreeModel& tree, const scan::FolderTable& table,
                                          scan::TreeItem item, bool removeIpmSubtree) {
    std::vector<std::wstring> out;
    const long row = table.FindTreeItem(item);
    out.push_back(row >= 0 ? table.name[static_cast<size_t>(row)] : std::wstring());
    for (scan::TreeItem t = tree.GetParent(item); t != scan::kTreeRoot; t = tree.GetParent(t)) {
        const long r = table.FindTreeItem(t);
        if (r < 0) continue;  // the store's own item
        const std::wstring& name = table.name[static_cast<size_t>(r)];
        if (name.empty()) continue;
        if (removeIpmSubtree && IsTopName(name)) break;
        out.insert(out.begin(), name);
    }
    return out;
}

namespace {

// The folder an entry id of the message store names, when it is in the table.
uint64_t StoreFolder(store::PstStore& st, const scan::FolderTable& table, uint16_t property) {
    try {
        uint64_t bidData = 0, bidSub = 0;
        st.FindNode(store::kNidMessageStore, bidData, bidSub);
        if (bidData == 0) return 0;
        const store::MessageRecord ms = store::ReadMessage(st, bidData, bidSub);
        // An entry id: flags, the store's provider UID, the node id.
        if (const auto id = ms.props.GetBytes(property); id && id->size() >= 24) {
            const uint64_t nid = store::Le32(id->data() + id->size() - 4);
            if (table.FindNid(nid) >= 0) return nid;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace

uint64_t FindWastebasket(store::PstStore& st, const scan::FolderTable& table) {
    return StoreFolder(st, table, store::tag::kIpmWastebasketEntryId);
}

uint64_t FindIpmSubtree(store::PstStore& st, const scan::FolderTable& table) {
    if (const uint64_t nid = StoreFolder(st, table, store::tag::kIpmSubtreeEntryId); nid != 0) return nid;
    // By name: the one of them that holds the most folders (an OST's
    // mailbox, not its public folders).
    uint64_t best = 0;
    size_t bestCount = 0;
    for (size_t row = 0; row < table.size(); ++row) {
        if (!IsTopName(table.name[row])) continue;
        size_t count = 0;
        for (size_t other = 0; other < table.size(); ++other) {
            uint64_t at = table.parentNid[other];
            for (int steps = 0; steps < 64 && at != 0; ++steps) {
                if (at == table.nid[row]) {
                    ++count;
                    break;
                }
                const long up = table.FindNid(at);
                if (up < 0 || table.parentNid[static_cast<size_t>(up)] == at) break;
                at = table.parentNid[static_cast<size_t>(up)];
            }
        }
        if (best == 0 || count > bestCount) {
            best = table.nid[row];
            bestCount = count;
        }
    }
    return best;
}

OutlookFolderPlace OutlookFolderPath(const scan::FolderTreeModel& tree, const scan::FolderTable& table,
                                     scan::TreeItem item, bool removeIpmSubtree, uint64_t ipmSubtreeNid) {
    OutlookFolderPlace place;
    if (ipmSubtreeNid == 0) {
        place.components = BuildFolderPath(tree, table, item, removeIpmSubtree);
        return place;
    }
    // The folder and the folders above it, nearest first.
    std::vector<size_t> chain;
    for (scan::TreeItem t = item; t != scan::kTreeRoot && chain.size() < 4096; t = tree.GetParent(t)) {
        const long r = table.FindTreeItem(t);
        if (r >= 0) chain.push_back(static_cast<size_t>(r));
    }
    const auto names = [&](size_t below) {
        std::vector<std::wstring> out;
        for (size_t i = below; i-- > 0;) out.push_back(table.name[chain[i]]);
        return out;
    };
    for (size_t i = 0; i < chain.size(); ++i) {
        if (table.nid[chain[i]] != ipmSubtreeNid) continue;
        place.ipmSubtree = i == 0;
        place.components = removeIpmSubtree ? names(i) : names(chain.size());
        return place;
    }
    const size_t top = chain.empty() ? 0 : chain.back();
    const bool fromTheTop = !chain.empty() && table.nid[top] != scan::rebuild::kNidOrphans &&
                            (table.parentNid[top] == 0 || table.parentNid[top] == store::kNidRootFolder);
    if (!fromTheTop) {
        place.components = BuildFolderPath(tree, table, item, removeIpmSubtree);
        return place;
    }
    place.outside = true;
    place.components = names(chain.size());
    return place;
}

std::wstring SafeComponent(const std::wstring& name) {
    std::wstring s = name;
    for (auto& c : s) {
        switch (c) {
            case L'/': case L':': case L'*': case L'?': case L'"': case L'<': case L'>': case L'|': case L'\\':
                c = L'_';
                break;
            default:
                if (c < 0x20) c = L'_';
        }
    }
    // The length is kept, with one underscore as the least: an empty name and "." become "_", and
    // ".." becomes "__".
    if (s.empty() || s == L"." || s == L"..") s = std::wstring(std::max<size_t>(s.size(), 1), L'_');
    return s;
}

std::wstring RelativeFolderPath(const std::vector<std::wstring>& components) {
    std::wstring p;
    for (const auto& c : components) {
        p += SafeComponent(c);
        p.push_back(kSep);
    }
    return p;
}

FolderReady PrepareOutputFolder(std::wstring& destination, const std::wstring& relativePath,
                                std::wstring& currentFolderPath, IUserPrompt& prompt, std::wstring& reason,
                                bool* made) {
    if (made != nullptr) *made = false;
    destination = WithSeparator(destination);
    std::wstring full = destination + relativePath;
    if (full.size() >= 246) {
        // The shortest destination there is ("C:\") would not do either:
        // asking again and again could never end.
        if (relativePath.size() + 3 > 244) {
            reason = L"The folder's path is too long to create (" + std::to_wstring(relativePath.size()) +
                     L" characters below the destination; at most 245 with it): " + relativePath;
            return FolderReady::Refused;
        }
        if (!prompt.CanChooseFolder()) {
            reason = L"The path is too long to create (" + std::to_wstring(full.size()) +
                     L" characters; at most 245): " + full;
            return FolderReady::Refused;
        }
        do {
            prompt.ShowMessage(kPathTooLongText + destination);
            const std::wstring chosen = prompt.ChooseFolder(L"Select the Saving Location");
            if (chosen.empty()) return FolderReady::Cancelled;
            destination = WithSeparator(chosen);
            full = destination + relativePath;
        } while (full.size() > 244);
    }
    // The destination is the user's own choice, links and all; below it,
    // each folder is made here or must be a real folder, never a link.
    fs::path at = platform::PathFromWide(destination);
    std::error_code ec;
    if (!fs::is_directory(at, ec)) fs::create_directories(at, ec);
    if (!fs::is_directory(at, ec)) {
        reason = L"Cannot create the destination " + destination + (ec ? L": " + platform::Utf8ToWide(ec.message()) : L"");
        return FolderReady::Refused;
    }
    bool madeLast = false;
    for (const fs::path& part : platform::PathFromWide(relativePath)) {
        if (part.empty()) continue;
        at /= part;
        madeLast = false;
        switch (platform::EntryAt(at).kind) {
            case platform::EntryKind::Directory:
                continue;
            case platform::EntryKind::Link:
                reason = L"The output folder " + platform::PathToWide(at) +
                         L" is a symbolic link; nothing is written through it into another place.";
                return FolderReady::Refused;
            case platform::EntryKind::Missing:
                // With the user's usual permissions, as any folder they make.
                if (!fs::create_directory(at, ec) && platform::EntryAt(at).kind != platform::EntryKind::Directory) {
                    reason = L"Cannot create the folder " + platform::PathToWide(at) + L": " +
                             platform::Utf8ToWide(ec.message());
                    return FolderReady::Refused;
                }
                madeLast = true;
                break;
            default:
                reason = L"The output folder " + platform::PathToWide(at) + L" is there as something else than a folder.";
                return FolderReady::Refused;
        }
    }
    if (made != nullptr) *made = madeLast;
    currentFolderPath = WithSeparator(relativePath);
    return FolderReady::Ready;
}

std::wstring PstStoreName(const fs::path& sourcePath, const std::wstring& prefix) {
    std::wstring s = platform::PathToWide(sourcePath);
    const size_t cut = s.find_last_of(L"/\\");
    if (cut != std::wstring::npos) s = s.substr(cut + 1);
    std::wstring name;
    for (wchar_t c : s)
        if (c != L'\\') name.push_back(c);
    name = Upper(name);
    // Searching goes on behind each replacement, so every ".OST" is changed, not just the
    // extension: "box.ost.old.ost" becomes "BOX.PST.OLD.PST". The prefix is added afterwards and
    // keeps its case.
    for (size_t at = name.find(L".OST"); at != std::wstring::npos; at = name.find(L".OST", at + 4))
        name.replace(at, 4, L".PST");
    return prefix + name;
}


}  // namespace export_
