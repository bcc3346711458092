#pragma once

// "11comtextjj.tProp", the item's raw property records, both ways.
//
// Entries follow one another with no header or trailer, integers
// little-endian: tag (16 bits: the LID of a named property, else the
// property id), type (16), n (16), the name in n one-byte characters (the
// property-set GUID text of a named property, else "FAKE"), m (32), then m
// value bytes as the store holds them. The delivery time is never among
// them: it travels in the text file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "handoff/item.h"
#include "store/property_list.h"
#include "store/pst_store.h"

namespace handoff {

// Writes the item's property records: named properties the store's map
// names by LID and property-set GUID, every other record "FAKE" under its
// own id; a record without bytes (in memory or in its value file) is left
// out. False when the file could not be written.
bool WritePropertyFile(const store::PropertyList& props, const store::PstStore& st, const std::filesystem::path& path);

// Reads the entries of a file of `size` bytes from `read`, which hands out
// the next n bytes. Every length is checked against what is left before
// anything is allocated. Appends to `props`: an entry named "FAKE" is a
// plain property with id = its tag, one named by a property-set GUID text a
// named property (guid, lid = tag) with id 0. Left out: "FAKE" entries with
// a tag of 0x8000 or above (a named property whose name the producing side
// could not resolve: its id means something only inside the source store),
// and any later entry with the same id or name as an earlier one (the first
// wins). False with `error` on a damaged file, `props` then unchanged.
bool ParsePropertyEntries(uint64_t size, const std::function<bool(uint8_t*, size_t)>& read,
                          std::vector<Property>& props, std::wstring& error);
// The same over bytes in memory.
bool ParsePropertyEntries(const uint8_t* data, size_t size, std::vector<Property>& props, std::wstring& error);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (either case) to on-disk bytes.
bool ParseGuidText(const std::string& text, Guid& out);

}  // namespace handoff
