#pragma once

// A writer of compound files ([MS-CFB] version 3, 512-byte sectors): a tree
// of storages and streams built in memory, then written in one pass. Small
// streams go into the mini stream; big ones may be read from a file range
// while writing so that large attachments are never held in memory.
//
// Our own code rather than a platform library so the same writer builds on
// every platform we ship for.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace cfb {

using Clsid = std::array<uint8_t, 16>;

// The entry names compared as the directory's tree orders them: shorter
// first, then code unit by code unit after simple upper-casing. Negative,
// zero or positive.
int CompareNames(const std::u16string& a, const std::u16string& b);

class CompoundFileWriter {
public:
    static constexpr int kRoot = 0;

    CompoundFileWriter();

    // Adds a storage or a stream below `parent` (a storage or the root).
    // Returns the new entry's id, or -1 when the name is empty, longer than
    // 31 code units, holds one of / \ : ! or a NUL, is already taken in that
    // storage (names compare case-insensitively), or `parent` is no storage.
    int AddStorage(int parent, const std::u16string& name);
    int AddStream(int parent, const std::u16string& name, std::vector<uint8_t> data);
    // A stream whose `size` bytes are read from `file` at `offset` while the
    // compound file is written.
    int AddFileStream(int parent, const std::u16string& name, const std::filesystem::path& file,
                      uint64_t offset, uint64_t size);

    // The class id of a storage or the root.
    bool SetClsid(int storage, const Clsid& clsid);

    size_t EntryCount() const { return entries_.size(); }

    // Writes the whole compound file to `path` (created or truncated).
    // False with a text in `error` when a stream's file cannot be read, the
    // result would exceed what version 3 can address, or the file cannot
    // be written; a partial file is removed.
    bool Write(const std::filesystem::path& path, std::wstring& error) const;
    // The same file's bytes, in memory.
    bool WriteTo(std::string& out, std::wstring& error) const;
    // The bytes of all the streams, about what the file holds.
    uint64_t DataBytes() const;

private:
    struct Entry {
        std::u16string name;
        // The name upper-cased as the order compares it.
        std::u16string key;
        uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        int parent = -1;
        std::vector<int> children;
        // The children's names upper-cased, to refuse a second one of a name
        // without comparing it with every child (a message has hundreds).
        std::unordered_set<std::u16string> childKeys;
        Clsid clsid{};
        std::vector<uint8_t> data;
        std::filesystem::path file;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    int Add(int parent, const std::u16string& name, Entry e);
    bool WriteWith(const std::function<bool(const uint8_t*, size_t)>& sink, std::wstring& error) const;

    std::vector<Entry> entries_;
};

}  // namespace cfb
