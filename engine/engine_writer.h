#pragma once

// What the engine's records ask of a writer: one output opened by the
// connect record, folders created by the folder record, items added by the
// save-item record. The MSG and PST writers each implement it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/message.h"
#include "handoff/records.h"

namespace engine {

class IEngineWriter {
public:
    virtual ~IEngineWriter() = default;

    // Record 1124. For a PST: the destination folder and the store name,
    // which is also the file's name ("OUTLOOK.PST"); the file is
    // <folder>/<storeName>, always a new file: when that name is taken the
    // writer picks "OUTLOOK (2).PST" and so on, never overwriting. It is
    // written as "<name>.partial" and given its name only once finished, so
    // that a file under a store's name is always whole. For MSG both are
    // empty.
    virtual bool Open(const std::filesystem::path& folder, const std::wstring& storeName,
                      std::wstring& error) = 0;

    // Record 1125: the folder path below the top of the personal folders,
    // parts separated by '\\' (a trailing '\\' allowed), created as needed;
    // later items go into it. `own`, when the folder properties record came
    // before it, gives the folder's own properties and its place: a folder
    // outside the IPM subtree goes below the store's root instead, out of
    // sight, as in the store it came from.
    virtual bool CreateFolder(const std::wstring& relativePath, FolderClass cls, const handoff::FolderRecords* own,
                              std::wstring& error) = 0;
    // A folder of the class alone.
    bool CreateFolder(const std::wstring& relativePath, FolderClass cls, std::wstring& error) {
        return CreateFolder(relativePath, cls, nullptr, error);
    }

    // Record 1126: one item. `target` is the MSG file to write (empty for a
    // PST, where the item goes into the current folder).
    virtual bool AddItem(const Message& item, const std::filesystem::path& target,
                         std::wstring& error) = 0;

    // Whether BuildItem may be called on any thread, for several items at
    // once (each of which is a file of its own).
    virtual bool BuildsItemsAnywhere() const { return false; }
    // Puts the item's file together ahead of its turn, into `built`; left
    // empty when that is not worth it (a large item: AddItem takes it at
    // its turn). Writes nothing: AddBuilt gives the file its name at the
    // item's turn, so that the files under their names are those answered
    // for. False, with `error` set, when the item cannot be written at all.
    virtual bool BuildItem(const Message& item, std::string& built, std::wstring& error) {
        (void)item;
        (void)built;
        (void)error;
        return true;
    }
    virtual bool AddBuilt(const std::string& built, const std::filesystem::path& target, std::wstring& error) {
        (void)built;
        (void)target;
        error = L"This output puts no item together ahead";
        return false;
    }

    // Size in bytes of the file being written (report 3 after each item).
    virtual uint64_t CurrentSize() const = 0;

    // The file being written until Close finishes it under its own name
    // (report 5); empty when the output has no such file.
    virtual std::filesystem::path FileInProgress() const { return {}; }

    // Finishes the output. For a PST: the path of the file written and its
    // store's display name (report 4). False when the file could not be
    // completed.
    virtual bool Close(std::filesystem::path& savedFile, std::wstring& storeName,
                       std::wstring& error) = 0;
};

// The two writers (engine/msg/, engine/pst/).
std::unique_ptr<IEngineWriter> MakeMsgWriter();
std::unique_ptr<IEngineWriter> MakePstWriter();

}  // namespace engine
