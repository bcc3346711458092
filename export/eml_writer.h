#pragma once

#include <filesystem>
#include <string>

#include "export/item_writer.h"

namespace export_ {

// Writes `bytes` as the file `target`, replacing any file of that name as a
// copy would, but never writing through what is there.
bool WriteFileInPlace(const std::filesystem::path& target, const std::string& bytes);

// EML output: each item one file, "<number>.eml", in its folder's
// directory below the destination.
class EmlWriter : public MailClientWriter {
public:
    bool BuildsInMemory() const override { return true; }
    bool Begin(SaveSession& session) override;
    bool BeginFolder(const SaveFolder& folder) override;
    void WriteItemForOutlookExpress(const PreparedItem& item) override;

    // The current folder's relative output path, ending in a separator.
    std::wstring currentFolderPath;
};

}  // namespace export_
