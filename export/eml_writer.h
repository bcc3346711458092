#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "export/item_writer.h"

namespace export_ {

// Writes `bytes` as the file `target`, replacing any file of that name as a
// copy would, but never writing through what is there.
bool WriteFileInPlace(const std::filesystem::path& target, const std::string& bytes);

// EML output: each item one file, "<number>.eml", in its folder's
// directory below the destination. Files built in memory are written by a
// thread of their own while the next items are read and built; an item
// counts as saved once its file is written, in the order the items came.
class EmlWriter : public MailClientWriter {
public:
    EmlWriter();
    ~EmlWriter() override;
    bool BuildsInMemory() const override { return true; }
    bool TakesItemsBuiltAside() const override { return true; }
    bool Begin(SaveSession& session) override;
    bool BeginFolder(const SaveFolder& folder) override;
    void WriteItemForOutlookExpress(const PreparedItem& item) override;
    // Waits for the folder's files still being written.
    void EndFolder() override;
    // Waits for the files still being written, then closes the output.
    void End() override;

    // The current folder's relative output path, ending in a separator.
    std::wstring currentFolderPath;

private:
    class FileQueue;
    // Counts the files the queue has written since the last look.
    void CountWritten();
    std::unique_ptr<FileQueue> files_;
};

}  // namespace export_
