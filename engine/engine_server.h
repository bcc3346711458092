#pragma once

// The engine's side of the link: the records of one connection turned into
// calls on a writer, and the socket they arrive on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "engine/engine_writer.h"
#include "platform/engine_records.h"

namespace engine {

struct EngineSettings {
    // The writer for a connect record: a PST writer when a store name is
    // given, else an MSG writer.
    std::function<std::unique_ptr<IEngineWriter>(bool pst)> makeWriter;
    // Reads one item's hand-off files (ReadHandoff in the program).
    std::function<bool(const std::filesystem::path& workFolder, const std::filesystem::path& tempFolder,
                       Message& out, std::wstring& error)>
        readHandoff;
#ifndef _WIN32
    // The only user whose processes may connect (on Windows the pipe's
    // access list says so).
    uid_t allowedUid = 0;
#endif
    // True once the engine is asked to end (a termination signal): it then
    // finishes its output, reports it, and ends. Looked at between records.
    std::function<bool()> stopRequested;
    // How long the engine waits for its program to connect, and for the
    // rest of a frame once it has begun.
    int acceptTimeoutMs = 60000;
    int frameTimeoutMs = 30000;
    // Threads that read the hand-off files of the items whose records have
    // arrived while the oldest is written (and, where the writer allows it,
    // write them too); 0: each item is read when its turn comes.
    unsigned itemThreads = 0;
};

// The records of one connection, apart from the socket. Each call returns
// the record's result (0: failed, with `error` set) and appends the
// reports to send before that result.
class EngineSession {
public:
    explicit EngineSession(const EngineSettings& settings) : settings_(settings) {}

    uint32_t HandleRecord(uint32_t dwData, std::span<const uint8_t> block, std::vector<platform::Frame>& reports,
                          std::wstring& error);

    // A save-item record in two halves. The first needs neither the writer
    // nor any other record, and may run on any thread, for several records
    // at once: the record's paths checked and the item's hand-off files
    // read (and, where the output allows it, the item's file put together,
    // see BuildAhead). The second, in the order the records came, adds the
    // item to the output.
    struct ItemRead {
        // The record itself was refused (no item to speak of).
        bool refused = true;
        bool read = false;
        std::filesystem::path target;
        Message item;
        std::wstring error;
        // Put together ahead (`built` then holds the file, unless the item
        // was too large to be held so), or found unwritable there.
        bool builtAhead = false;
        bool buildFailed = false;
        std::string built;
    };
    ItemRead ReadItem(std::span<const uint8_t> block) const;
    uint32_t SaveItem(ItemRead& read, std::vector<platform::Frame>& reports, std::wstring& error);
    // Whether the output puts items together on any thread, several at once
    // (each MSG file is a file of its own): each item is then put together
    // along with its reading, by BuildAhead, and only named in its turn.
    bool BuildsAhead() const { return writer_ != nullptr && writer_->BuildsItemsAnywhere(); }
    void BuildAhead(ItemRead& read) const;
    // The close record, or the program going away: the output is finished
    // and a finished PST reported. False, with `error` set, when the output
    // could not be finished.
    bool Finish(std::vector<platform::Frame>& reports, std::wstring& error);
    bool Finish(std::vector<platform::Frame>& reports) {
        std::wstring error;
        return Finish(reports, error);
    }

    bool HasWriter() const { return writer_ != nullptr; }

private:
    uint32_t Connect(std::span<const uint8_t> block, std::vector<platform::Frame>& reports, std::wstring& error);
    uint32_t CreateFolder(std::span<const uint8_t> block, std::wstring& error);
    uint32_t FolderProperties(std::span<const uint8_t> block, std::wstring& error);

    const EngineSettings& settings_;
    std::unique_ptr<IEngineWriter> writer_;
    // Read from a folder properties record, for the folder record after it.
    std::optional<handoff::FolderRecords> pendingFolder_;
};

// A full path with no "." or ".." parts: nothing in it can lead elsewhere
// than it says.
bool IsPlainAbsolutePath(const std::filesystem::path& p);

// Serves one connected program until it closes the link or goes away.
void ServeConnection(platform::LinkHandle link, const EngineSettings& settings);

// The whole engine: listens on the socket named `windowName` in the private
// per-user folder (on Windows the user's named pipe of that name), takes
// the first connection from the allowed user and serves it. Returns the process's exit code.
int RunEngine(const std::wstring& windowName, const EngineSettings& settings);

}  // namespace engine
