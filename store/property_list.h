#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/property_ids.h"

namespace store {


// Largest value we bring into memory or copy into a value file. A store
// cannot hold a sensible value beyond this; a damaged data tree can claim
// far more by naming the same blocks over and over.
constexpr uint64_t kMaxValueBytes = 256u << 20;

// One property of a node.
struct PropertyRecord {
    uint16_t id = 0;
    uint16_t type = 0;
    // Bytes held in memory; 0 when the value lives in `valueFile`.
    uint32_t length = 0;
    // length + 2 bytes: the value followed by a 16-bit zero, so that string
    // values always end; empty when length is 0.
    std::vector<uint8_t> data;
    // The ".Bin" file holding a value that came from a subnode.
    std::filesystem::path valueFile;
    // Set on an attachment-data record whose 4 bytes are the id of the
    // subnode holding the data, rather than the data itself.
    bool subnodeReference = false;
    // Set on a value that came from a subnode but is held in memory (see
    // PstStore::memoryValueBytes()): it is data, whatever its type and length.
    bool fromSubnode = false;

    const uint8_t* bytes() const { return data.empty() ? nullptr : data.data(); }
};

// The properties of one folder, message or attachment, in the order the
// node stores them. Lookups take the first record with the wanted id.
// The list owns the value files of its records: destroying it deletes them.
class PropertyList {
public:
    PropertyList() = default;
    ~PropertyList();
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;
    PropertyList(PropertyList&& other) noexcept;
    PropertyList& operator=(PropertyList&& other) noexcept;

    // Appends an in-memory value (a copy of `length` bytes).
    void AppendValue(uint16_t id, uint16_t type, const uint8_t* value, uint32_t length);
    // Appends a value held in a file; the list takes the file over.
    void AppendFile(uint16_t id, uint16_t type, const std::filesystem::path& file);
    void Append(PropertyRecord&& record);

    const PropertyRecord* FindProperty(uint16_t id) const;
    uint32_t GetInt32(uint16_t id) const;
    uint64_t GetInt64(uint16_t id) const;
    std::wstring GetString(uint16_t id, bool strip = false) const;
    // The whole value, from memory or from its file; nothing when there is
    // no such property or its file cannot be read.
    std::optional<std::vector<uint8_t>> GetBytes(uint16_t id) const;
    // Where the value can be read as a file: its own value file, or
    // `target` after an in-memory value was written there. Empty path when
    // the property is absent or empty.
    std::filesystem::path GetValueFile(uint16_t id, const std::filesystem::path& target, uint64_t& length,
                                       bool& utf16) const;
    // The FILETIME value as local time "%a %m/%d/%Y %H:%M %p", or as its
    // 64-bit number with `raw`; empty when there is none or it is before 1901.
    std::wstring GetTimeText(uint16_t id, bool raw = false) const;

    // Size of the value in bytes, wherever it is held.
    uint64_t ValueSize(const PropertyRecord& record) const;

    const std::vector<PropertyRecord>& records() const { return records_; }
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }

    // Deletes the value files and drops every record.
    void Destroy();

private:
    std::vector<PropertyRecord> records_;
};

// Frees the records of `list` and deletes their value files.
void DestroyPropertyList(PropertyList& list);

// True when a subject value starts with the prefix-length marker (0x01 and
// a known prefix length) that a normalized subject carries.
bool HasSubjectPrefix(const uint8_t* bytes, size_t length);

// A string value's text: UTF-16LE for PtypString, the ANSI code page for
// PtypString8; ends at the first zero character. `strip` drops a subject's
// marker and prefix-length characters.
std::wstring DecodeStringValue(uint16_t type, const uint8_t* bytes, size_t length, bool strip);

// FILETIME to text as GetTimeText gives it; empty when the time does not
// convert or lies before 1901.
std::wstring FileTimeText(uint64_t filetime, bool raw);

}  // namespace store
