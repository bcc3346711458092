#pragma once

// The MSG writer ([MS-OXMSG]): one engine::Message as one Outlook item file,
// a compound file with the message's property stream, a stream per
// variable-size value, a storage per recipient and attachment, embedded
// messages in their attachment's storage and the named-property mapping.

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/engine_writer.h"
#include "engine/message.h"

namespace engine::msg {

// The most recipients or attachments one message of an MSG file holds.
constexpr size_t kMaxRowsPerMessage = 2048;
// How deep embedded messages may nest before an item is refused.
constexpr int kMaxEmbeddingDepth = 32;

// Writes `message` to `path`, creating or replacing it (the caller decides
// about existing files). False with a text in `error` when the message
// cannot be written: too many recipients, attachments or named properties,
// embedded messages nested too deep, an attachment file that cannot be
// read, or a file that cannot be written.
bool WriteMsgFile(const Message& message, const std::filesystem::path& path, std::wstring& error);

// The engine's writer for MSG saves: every item becomes the file its
// record names; folders need nothing (the paths carry them).
class MsgWriter : public IEngineWriter {
public:
    bool Open(const std::filesystem::path& folder, const std::wstring& storeName, std::wstring& error) override;
    bool CreateFolder(const std::wstring& relativePath, FolderClass cls, const handoff::FolderRecords* own,
                      std::wstring& error) override;
    // Writes `target` under a temporary name in the same folder and gives
    // it its name only when complete; never replaces an existing file.
    bool AddItem(const Message& item, const std::filesystem::path& target, std::wstring& error) override;
    // Nothing is shared between the files. Items up to a few megabytes are
    // put together ahead.
    bool BuildsItemsAnywhere() const override { return true; }
    bool BuildItem(const Message& item, std::string& built, std::wstring& error) override;
    bool AddBuilt(const std::string& built, const std::filesystem::path& target, std::wstring& error) override;
    uint64_t CurrentSize() const override { return 0; }
    bool Close(std::filesystem::path& savedFile, std::wstring& storeName, std::wstring& error) override;
};

}  // namespace engine::msg
