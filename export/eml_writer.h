#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "export/item_writer.h"
#include "export/output_record.h"
#include "platform/file_system.h"

namespace export_ {

// Writes `bytes` as the file `target`, replacing any file of that name as a
// copy would, but never writing through what is there. On failure `error`
// (when given) has the system's reason.
bool WriteFileInPlace(const std::filesystem::path& target, const std::string& bytes, std::wstring* error = nullptr);

// EML output: each item one file, "<number>.eml", in its folder's
// directory below the destination (one of its own: see OutputFolders). An
// item the folder holds from an earlier save of the same folder is left as
// it is; a number taken by a file of anyone else is never written over. Files built in memory are written by a
// thread of their own while the next items are read and built; an item
// counts as saved once its file is written and the folder's files are
// flushed to the disk, at the end of the folder. A file that cannot be
// written is refused with the system's reason.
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
    // Takes in the files the queue has written since the last look.
    void CountWritten();
    // A file of the current folder written (or not), waiting for the
    // folder's flush to count as saved.
    void Written(size_t folder, uint32_t number, const std::wstring& subject, const std::filesystem::path& target,
                 bool written, const std::wstring& error);
    // Flushes the folder's files and reports them saved, or refused when
    // the flush fails.
    void FlushFolder();
    std::unique_ptr<FileQueue> files_;
    // The items given to the queue and not yet taken back, in order.
    struct Given {
        size_t folder;
        uint32_t number;
        std::wstring subject;
    };
    std::deque<Given> given_;
    // The current folder's files written and not yet counted.
    FolderOnDisk onDisk_;
    // Which output folder each source folder has, and what the current one
    // holds from saves before.
    OutputFolders outputFolders_;
    NumberedFolder numbered_;
};

}  // namespace export_
