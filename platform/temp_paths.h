#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The per-user private temporary folder: $TMPDIR when set, else
// /tmp/morvane-<uid>, created with mode 0700 and checked to be ours.
// Returns an empty path when no safe folder can be had.
std::filesystem::path PrivateTempFolder();

// A random GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::wstring NewGuidText();

// Removes everything below `folder` without following symbolic links out of
// it. Returns false when something could not be removed.
bool RemoveTreeContents(const std::filesystem::path& folder);

}  // namespace platform
