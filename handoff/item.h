#pragma once

// The item model of the hand-off: what the hand-off files of one item
// become in the engine, and what its MSG and PST writers write. No GUI
// toolkit, no store reader: a writer sees only these types.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace handoff {

// A property-set GUID in its on-disk byte order (the first three fields
// little-endian, as [MS-OXCDATA] GUIDs are stored).
using Guid = std::array<uint8_t, 16>;

// The name of a named property: a numeric LID or a string name, in a
// property set.
struct PropertyName {
    Guid guid{};
    bool isString = false;
    uint32_t lid = 0;        // when !isString
    std::wstring name;       // when isString

    bool operator==(const PropertyName&) const = default;
};

// Where a large value lives: bytes in memory, or a byte range of a file
// (attachment data can be large; writers stream it instead of loading it).
struct ValueSource {
    std::vector<uint8_t> bytes;          // used when `file` is empty
    std::filesystem::path file;          // when set: `size` bytes from `offset`
    uint64_t offset = 0;
    uint64_t size = 0;

    uint64_t Size() const { return file.empty() ? bytes.size() : size; }
    // The whole value; empty when the file cannot be read.
    std::vector<uint8_t> Load() const;
};

// One property. `id` is the property id for a plain property (below
// 0x8000); for a named property `name` is set and `id` is 0: each file maps
// names to ids of its own.
//
// Values are raw little-endian bytes as MAPI stores them: fixed-size types
// as their bytes (Boolean as 2 bytes or 4 as read, writers take the low
// byte), PtypString as UTF-16LE without terminator, PtypString8 as 8-bit
// bytes without terminator, PtypBinary as its bytes, multi-valued types in
// the [MS-PST] property-context layout (count, offsets, values).
struct Property {
    uint16_t id = 0;
    uint16_t type = 0;
    std::optional<PropertyName> name;
    ValueSource value;

    uint32_t Tag() const { return (uint32_t(id) << 16) | type; }
};

struct Message;

struct Recipient {
    // PidTagRecipientType (1 To, 2 Cc, 3 Bcc), PidTagDisplayName,
    // PidTagEmailAddress, PidTagAddressType ("SMTP", "EX"), and any other
    // recipient properties the source had.
    std::vector<Property> props;
};

struct Attachment {
    // PidTagAttachMethod (1 by value, 5 embedded message), names, MIME
    // type, content id, and any other attachment properties. The data of
    // a by-value attachment is the PidTagAttachDataBinary (0x3701) property.
    std::vector<Property> props;
    // The embedded message of an attachment with method 5.
    std::unique_ptr<Message> embedded;
};

// Folder kinds as the save driver sends them (1 to 6): mail, tasks,
// contacts, calendar, notes, journal.
enum class FolderClass : int {
    Note = 1, Task = 2, Contact = 3, Appointment = 4, StickyNote = 5, Journal = 6,
};
const wchar_t* ContainerClassOf(FolderClass c);   // "IPF.Note", ...
std::optional<FolderClass> FolderClassFromCode(int code);

struct Message {
    std::vector<Property> props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;

    // The first property with this id (plain properties only).
    const Property* Find(uint16_t id) const;
    // The first named property with this name.
    const Property* FindNamed(const PropertyName& name) const;
    // Sets (replaces or appends) a plain property.
    void Set(uint16_t id, uint16_t type, std::vector<uint8_t> bytes);
};

}  // namespace handoff
