#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sinks/user_prompt.h"
#include "scan/folder_table.h"
#include "scan/folder_tree_model.h"
#include "store/pst_store.h"

namespace export_ {

extern const wchar_t* const kPathTooLongText;

// The folder names from the top of the saved hierarchy down to the folder
// itself. With removeIpmSubtree the walk stops below a folder named
// IPM_SUBTREE or TOP OF PERSONAL FOLDERS; the folder's own name is always
// the last component. The store's own root item (no row) gives nothing.
std::vector<std::wstring> BuildFolderPath(const scan::FolderTreeModel& tree, const scan::FolderTable& table,
                                          scan::TreeItem item, bool removeIpmSubtree);

// Where a folder goes in a PST or MSG save.
struct OutlookFolderPlace {
    // For a folder in the store's IPM subtree, its names below the subtree
    // (the subtree itself maps onto the new store's own top: none), or with
    // `removeIpmSubtree` off its names from the top; for a folder outside
    // the subtree, its names from the top of the store.
    std::vector<std::wstring> components;
    bool outside = false;      // outside the IPM subtree: kept out of sight
    bool ipmSubtree = false;   // the subtree itself
};

// The store's IPM subtree: the folder its message store names
// (PR_IPM_SUBTREE_ENTRYID), whatever its name or language; for a store
// without that record (an OST), the folder named IPM_SUBTREE or TOP OF
// PERSONAL FOLDERS that holds the most folders. 0 when there is none.
uint64_t FindIpmSubtree(store::PstStore& st, const scan::FolderTable& table);
// The store's deleted items folder as its message store names it
// (PR_IPM_WASTEBASKET_ENTRYID); 0 when it names none.
uint64_t FindWastebasket(store::PstStore& st, const scan::FolderTable& table);

// The place of a folder in a save for Outlook. A folder is outside the IPM
// subtree when it and its parents lead up to the top of the store without
// passing the subtree; rescued folders whose parents are gone, and those
// under the orphans' row, count as inside, so that they stay in sight.
// With no IPM subtree known every folder is placed as BuildFolderPath says.
OutlookFolderPlace OutlookFolderPath(const scan::FolderTreeModel& tree, const scan::FolderTable& table,
                                     scan::TreeItem item, bool removeIpmSubtree, uint64_t ipmSubtreeNid);

// One folder name made safe as one directory name: / : * ? " < > | and the
// path separators become '_', NULs and control characters too, and a name
// that is empty, "." or ".." becomes underscores, so that no name read from
// a store can climb out of the destination.
std::wstring SafeComponent(const std::wstring& name);

// The relative output path of a folder: its safe components, each followed
// by the separator.
std::wstring RelativeFolderPath(const std::vector<std::wstring>& components);

// What became of an output folder: ready for the folder's files; refused
// (the reason says why: a path no destination can make short enough, a
// name the system will not take, a symbolic link on the way, the system's
// own error); or the user gave up choosing a shorter destination.
enum class FolderReady { Ready, Refused, Cancelled };

// Creates destination + relative path for MSG and EML output. A full path
// of 246 characters or more asks for a shorter destination through the
// prompt; a cancelled choice gives Cancelled. A path that no destination
// could make short enough, or one that cannot be changed because nobody can
// choose (the command line), is refused without asking. No component below
// the destination may be a symbolic link: files are never written through
// one into another place. On Ready `destination` (which may have changed,
// and ends in a separator) and `currentFolderPath` are set; `made`, when
// given, tells whether the folder was made just now.
FolderReady PrepareOutputFolder(std::wstring& destination, const std::wstring& relativePath,
                                std::wstring& currentFolderPath, IUserPrompt& prompt, std::wstring& reason,
                                bool* made = nullptr);

// The store file name handed to the engine: the source's file name in upper
// case with ".OST" made ".PST", after the prefix.
std::wstring PstStoreName(const std::filesystem::path& sourcePath, const std::wstring& prefix);


// Appends the platform's separator when the text does not end in one.
std::wstring WithSeparator(std::wstring path);

}  // namespace export_
