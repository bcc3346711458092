#pragma once

#include <filesystem>
#include <string>

namespace export_ {

// The local mail store that stands in for the Outlook Express store. It
// comes with its own work; until then it cannot be opened, so a save into
// it saves nothing.
class OeStore {
public:
    bool OpenOeStore() { return false; }
    bool PrepareOeFolder(const std::wstring& /*relativePath*/, int /*parentFolderId*/) { return false; }
    bool AddToOeFolder(const std::filesystem::path& /*messageFile*/) { return false; }
};

}  // namespace export_
