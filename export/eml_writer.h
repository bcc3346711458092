#pragma once

#include <filesystem>
#include <string>

#include "export/item_writer.h"

namespace export_ {

// EML output: each item one file, "<number>.eml", in its folder's
// directory below the destination.
class EmlWriter : public IItemWriter {
public:
    bool BuildsInMemory() const override { return true; }
    bool BuildsForMailClient() const override { return true; }
    bool Begin(SaveSession& session) override;
    bool BeginFolder(const SaveFolder& folder) override;
    void Write(const PreparedItem& item) override { WriteItemForOutlookExpress(item); }
    void End() override { session_ = nullptr; }

    void WriteItemForOutlookExpress(const PreparedItem& item);

    // The current folder's relative output path, ending in a separator.
    std::wstring currentFolderPath;

private:
    SaveSession* session_ = nullptr;
};

}  // namespace export_
