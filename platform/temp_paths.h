#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The per-user private temporary folder: morvane-<uid> inside $TMPDIR when
// that is set (else /tmp), created with mode 0700 and checked to be a real
// directory of ours, closed to others. On Windows "morvane" in the user's
// temporary path, with an access list that admits the user alone. Returns
// an empty path when no safe folder can be had: nothing is then written.
std::filesystem::path PrivateTempFolder();

// Creates `p` with mode 0700 (Windows: the user-only access list) when
// missing; true when it is then a real directory (no link) owned by us,
// closed to others.
bool MakePrivateFolder(const std::filesystem::path& p);

// This process's own folder inside the private folder ("run-<pid>"), made
// on first use, for files that die with the process (the page scan's record
// lists): what a run that was killed leaves there goes at the next start
// (RemoveLeftoversOfEndedRuns). Empty when it cannot be had.
std::filesystem::path ProcessTempFolder();

// True while a process of that id runs.
bool ProcessIsRunning(uint32_t pid);

// What runs that ended without clearing up (killed, or crashed) left in
// the private folder: the parsers' work folders (tempjj32125/<pid>-<n>),
// the processes' own folders (run-<pid>) and the preview's (open-<pid>),
// each only once its process is gone, and engine sockets nobody listens on
// that are older than two minutes. Never follows a link out of the folder.
// Returns how many entries went.
size_t RemoveLeftoversOfEndedRuns();

// A random GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::wstring NewGuidText();

// Removes everything below `folder` without following symbolic links out of
// it, except the entries directly in it whose names are in `keep`. Returns
// false when something could not be removed.
bool RemoveTreeContents(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& keep = {});

#ifdef _WIN32
// The current user's SID in text form ("S-1-5-21-..."); empty when the
// process token cannot be read.
std::wstring CurrentUserSid();
#endif

}  // namespace platform
