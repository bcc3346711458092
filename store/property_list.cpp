/*
 * Keeps a node's properties and gives them out as numbers, text, bytes, times or files. The
 * getters by id start from FindProperty and then use the record's memory or, where they support
 * it, its value file. The list owns those files: a move hands them over and Destroy deletes them,
 * so a value file's path is good no longer than the list that holds it. DecodeStringValue and
 * FileTimeText do the conversions and need no list.
 */
#include "store/property_list.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/native_file.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "store/types.h"

namespace fs = std::filesystem;

namespace store {

namespace {

// Reads a whole value file; nothing when it cannot be opened or is larger
// than any value we accept.
std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path) {
    std::vector<uint8_t> out;
    if (!platform::ReadWholeFile(path, kMaxValueBytes, out)) return std::nullopt;
    return out;
}

void RemoveValueFile(const fs::path& path) {
    if (path.empty()) return;
    // Errors are dropped: this runs from the destructor, where an exception would end the program.
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

PropertyList::~PropertyList() { Destroy(); }

PropertyList::PropertyList(PropertyList&& other) noexcept : records_(std::move(other.records_)) {
    // The source must hold no records afterwards, or its destructor would delete files that now
    // belong to this list.
    other.records_.clear();
}

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept {
    if (this != &other) {
        // The old files go first, as their paths are lost once the records are replaced. The self
        // test above keeps a list moved onto itself from deleting its own files.
        Destroy();
        records_ = std::move(other.records_);
        other.records_.clear();
    }
    return *this;
}

void PropertyList::Destroy() {
    for (const PropertyRecord& r : records_) RemoveValueFile(r.valueFile);
    records_.clear();
}

void DestroyPropertyList(PropertyList& list) { list.Destroy(); }

void PropertyList::AppendValue(uint16_t id, uint16_t type, const uint8_t* value, uint32_t length) {
    PropertyRecord r;
    r.id = id;
    r.type = type;
    r.length = length;
    if (length > 0) {
        r.data.assign(static_cast<size_t>(length) + 2, 0);
        std::copy(value, value + length, r.data.begin());
    }
    records_.push_back(std::move(r));
}

// Length stays 0, which is how GetString and the one-off reader tell a value that is not in
// memory.
void PropertyList::AppendFile(uint16_t id, uint16_t type, const fs::path& file) {
    PropertyRecord r;
    r.id = id;
    r.type = type;
    r.valueFile = file;
    records_.push_back(std::move(r));
}

void PropertyList::Append(PropertyRecord&& record) { records_.push_back(std::move(record)); }

const PropertyRecord* PropertyList::FindProperty(uint16_t id) const {
    for (const PropertyRecord& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

// Goes by length, not type. Zero can mean a stored zero, a missing property, another length or a
// value held in a file.
uint32_t PropertyList::GetInt32(uint16_t id) const {
    const PropertyRecord* r = FindProperty(id);
    if (r == nullptr || r->length != 4) return 0;
    return Le32(r->data.data());
}

uint64_t PropertyList::GetInt64(uint16_t id) const {
    const PropertyRecord* r = FindProperty(id);
    if (r != nullptr && r->length == 8) return Le64(r->data.data());
    // A 4-byte value is widened without sign: 0xFFFFFFFF gives 4294967295, not -1.
    return GetInt32(id);
}

// Serves both string types by looking at two bytes. In UTF-16LE the marker is 01 00, so case 0
// matches and the prefix length after it is not looked at; in 8-bit text the second byte is the
// prefix length itself.
bool HasSubjectPrefix(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length <= 1 || bytes[0] != 0x01) return false;
    switch (bytes[1]) {
        case 0: case 1: case 4: case 5: case 6: case 7: case 16: case 20: case 26:
            return true;
        default:
            return false;
    }
}

std::wstring DecodeStringValue(uint16_t type, const uint8_t* bytes, size_t length, bool strip) {
    if (bytes == nullptr || length == 0) return {};
    if (type == kPtypString) {
        // Marker and prefix length are one character each, 4 bytes in UTF-16. A value of 2 or 3
        // bytes can pass the prefix test, hence the clamp below; the 2 bytes dropped from 8-bit
        // text always fit.
        size_t skip = (strip && HasSubjectPrefix(bytes, length)) ? 4 : 0;
        if (skip > length) skip = length;
        // The text ends at its first zero character.
        size_t end = skip;
        while (end + 1 < length && (bytes[end] != 0 || bytes[end + 1] != 0)) end += 2;
        return platform::Utf16LeToWide(bytes + skip, end - skip);
    }
    if (type == kPtypString8) {
        size_t skip = (strip && HasSubjectPrefix(bytes, length)) ? 2 : 0;
        size_t end = skip;
        while (end < length && bytes[end] != 0) ++end;
        return platform::AnsiToWide(reinterpret_cast<const char*>(bytes + skip), end - skip);
    }
    return {};
}

std::wstring PropertyList::GetString(uint16_t id, bool strip) const {
    const PropertyRecord* r = FindProperty(id);
    if (r == nullptr || (r->type != kPtypString && r->type != kPtypString8)) return {};
    if (r->length != 0) return DecodeStringValue(r->type, r->data.data(), r->length, strip);
    const auto bytes = ReadWholeFile(r->valueFile);
    if (!bytes) return {};
    return DecodeStringValue(r->type, bytes->data(), bytes->size(), strip);
}

std::optional<std::vector<uint8_t>> PropertyList::GetBytes(uint16_t id) const {
    const PropertyRecord* r = FindProperty(id);
    if (r == nullptr) return std::nullopt;
    std::vector<uint8_t> out;
    if (!r->valueFile.empty()) {
        auto bytes = ReadWholeFile(r->valueFile);
        if (!bytes) return std::nullopt;
        out = std::move(*bytes);
    } else {
        // Leaves out the two padding zeros. A property with an empty value gives an empty vector,
        // while a missing one gives nothing.
        out.assign(r->data.begin(), r->data.begin() + r->length);
    }
    return out;
}

uint64_t PropertyList::ValueSize(const PropertyRecord& record) const {
    if (record.valueFile.empty()) return record.length;
    std::error_code ec;
    const uintmax_t n = fs::file_size(record.valueFile, ec);
    return ec ? 0 : n;
}

// The path may be the list's own file, which goes when the list does, or the caller's target.
// Length is set only once the value is there to read, but utf16 tells the type even when the path
// comes back empty.
fs::path PropertyList::GetValueFile(uint16_t id, const fs::path& target, uint64_t& length, bool& utf16) const {
    length = 0;
    utf16 = false;
    const PropertyRecord* r = FindProperty(id);
    if (r == nullptr) return {};
    utf16 = (r->type == kPtypString);
    if (!r->valueFile.empty()) {
        length = ValueSize(*r);
        return r->valueFile;
    }
    if (r->length == 0 || target.empty()) return {};
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return {};
    out.write(reinterpret_cast<const char*>(r->data.data()), r->length);
    if (!out) return {};
    length = r->length;
    return target;
}

std::wstring FileTimeText(uint64_t filetime, bool raw) {
    // Beyond this the value is negative as a signed FILETIME and converts to
    // nothing.
    if (filetime > static_cast<uint64_t>(INT64_MAX)) return {};
    constexpr int64_t kTicksPerSecond = 10000000;
    constexpr int64_t kEpochDelta = 11644473600;  // 1601-01-01 to 1970-01-01 in seconds
    // Whole seconds since 1970, with fractions dropped: 116444736000000000 / 10000000 -
    // 11644473600 = 0.
    const time_t t = static_cast<time_t>(static_cast<int64_t>(filetime) / kTicksPerSecond - kEpochDelta);
    std::tm tm{};
    if (!platform::LocalTime(t, tm)) return {};
    const int year = tm.tm_year + 1900;
    // The date type the text is made from ends with year 9999.
    if (year <= 1900 || year > 9999) return {};
    // Comes after the range checks, so a time that has no text gives no number either.
    if (raw) return std::to_wstring(static_cast<int64_t>(filetime));
    static const wchar_t* const kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    wchar_t buf[64];
    // The hour stays on the 24-hour clock beside the AM or PM, as in 15:04 PM, and the day names
    // are English in every locale.
    std::swprintf(buf, 64, L"%ls %02d/%02d/%04d %02d:%02d %ls", kDays[tm.tm_wday % 7], tm.tm_mon + 1, tm.tm_mday,
                  year, tm.tm_hour, tm.tm_min, tm.tm_hour < 12 ? L"AM" : L"PM");
    return buf;
}

std::wstring PropertyList::GetTimeText(uint16_t id, bool raw) const {
    const PropertyRecord* r = FindProperty(id);
    if (r == nullptr || r->length != 8) return {};
    return FileTimeText(Le64(r->data.data()), raw);
}

}  // namespace store
