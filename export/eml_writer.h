#pragma once

#include <filesystem>
#include <string>

#include "export/item_writer.h"

namespace export_ {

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
