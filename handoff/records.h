#pragma once

// The item records: the whole item as the store holds it, in a file of our
// own beside the three the engine has always taken. The message's every
// property, each recipient row, each attachment with its data, and each
// embedded message the same way, down to kMaxEmbeddedDepth levels; named
// properties by property set and LID or string name. The engine builds
// its PST and MSG items from these; the Internet message then only fills
// in what they do not hold.
//
// "ItemRecords.mrec", integers little-endian:
//   magic "MRVR", u32 version (1), then exactly one message object.
//   object := begin, then property and nested objects, then end (0x05):
//     0x01 u8 flags   a message (bit 0: the store gave it a recipient table,
//                     bit 1: an attachment table); at the top, or the one
//                     embedded message inside an attachment
//     0x02            a recipient row, inside a message
//     0x03            an attachment, inside a message
//   property := 0x04, u16 type, u8 name kind, the name, u8 where, the value
//     name kind 0: u16 property id (below 0x8000)
//               1: 16-byte property set GUID, u32 LID
//               2: 16-byte property set GUID, u16 n, n UTF-16 code units
//     where 0: u32 m, m value bytes here
//           1: u32 N, u64 m: the m bytes of "value-N.bin" beside the file
//           2: u64 o, u64 m: m bytes at offset o of "EmlFile.Eml" beside it
//              (attachment data the message carries unencoded)
//   Values are the store's bytes (multi-valued ones in the property-context
//   layout); an attachment's data is its PidTagAttachDataBinary.
//
// "FolderRecords.mrec" carries one folder's own properties the same way:
//   magic "MRVF", u32 version (1), u8 place (0: inside the IPM subtree,
//   1: outside it, 2: the store's deleted items), then property records to the end of the file (values
//   in the file only); a PidTagEntryId among them is the folder's entry id
//   in its store.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/item.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "store/types.h"

namespace handoff {

inline constexpr const char* kItemRecordsFileName = "ItemRecords.mrec";
inline constexpr const char* kFolderRecordsFileName = "FolderRecords.mrec";
// The name of value file `index`.
std::string ValueFileName(uint32_t index);

// Bounds the reader holds the files to.
inline constexpr uint64_t kMaxItemRecordsBytes = uint64_t{2} << 30;
inline constexpr uint64_t kMaxFolderRecordsBytes = uint64_t{64} << 20;
inline constexpr uint32_t kMaxValueFiles = 1u << 16;
inline constexpr int kMaxRecordDepth = 8;  // embedded messages inside embedded messages
// Values at least this large stay in the records file and are streamed
// from it by the writers, not read into memory.
inline constexpr uint64_t kStreamedValueBytes = uint64_t{64} << 10;

// ------------------------------------------------------ the program's side

// Writes the records of one item into `folder` in two steps: Collect while
// the item's properties and subnodes (as read from `st`) are at hand, before
// its message is built; Finish once the message is, with the message's
// bytes as "EmlFile.Eml" holds them (empty when they are not in memory).
// Values the store reader keeps in files are linked into the folder as
// value files at once (copied where that cannot be done); the message's own
// value files stay where they are (ValueFiles lists those made). Finish
// writes the records file and adds it to `written`. False when it could not
// be written, or a value could not be placed (the records would lack it);
// no records file is left under its name then.
class ItemRecordsWriter {
public:
    ItemRecordsWriter(store::PstStore& st, const std::filesystem::path& folder);
    ~ItemRecordsWriter();
    ItemRecordsWriter(const ItemRecordsWriter&) = delete;
    ItemRecordsWriter& operator=(const ItemRecordsWriter&) = delete;
    void Collect(const store::PropertyList& props, const store::SubnodeList& subnodes);
    const std::vector<std::filesystem::path>& ValueFiles() const;
    bool Finish(std::string_view message, std::vector<std::filesystem::path>& written);
    // Why Finish failed: a value file that could not be placed, or the
    // records file that could not be written.
    const std::wstring& Error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Both steps at once, for an item whose message does not matter; `written`
// receives every file written.
bool WriteItemRecords(store::PstStore& st, const store::PropertyList& props, const store::SubnodeList& subnodes,
                      const std::filesystem::path& folder, std::vector<std::filesystem::path>& written);

// Where a folder goes in the new store.
// The wastebasket is the store's deleted items folder (directly in the IPM
// subtree), which becomes the new store's own.
enum class FolderPlace : uint8_t { InsideIpmSubtree = 0, OutsideIpmSubtree = 1, Wastebasket = 2 };

// Writes a folder's own properties (those of its node, as read from `st`)
// and its place into `path`; its entry id in `st` (when given) goes first,
// as PidTagEntryId, so that the engine can tell which folder the store's
// other folders name. False when it could not be written.
bool WriteFolderRecords(const store::PstStore& st, const store::PropertyList& props, FolderPlace place,
                        const std::filesystem::path& path, const std::vector<uint8_t>& entryId = {});

// ------------------------------------------------------- the engine's side

struct ItemRecords {
    Message message;
    bool recipientTable = false;   // the recipients are the store's rows
    bool attachmentTable = false;  // the store's item had an attachment table
};

enum class RecordsRead { Read, Missing, Damaged };

// Reads "ItemRecords.mrec" from `folder` (its real location `realFolder`,
// see OpenInside). Values of kStreamedValueBytes and more are left in their
// file as ranges; the others are read. Missing: no records file (the item
// then travels in the three files alone). Damaged: `error` says what.
RecordsRead ReadItemRecords(const std::filesystem::path& folder, const std::filesystem::path& realFolder,
                            ItemRecords& out, std::wstring& error);

struct FolderRecords {
    FolderPlace place = FolderPlace::InsideIpmSubtree;
    std::vector<Property> props;
};

// Reads a folder records file; false with `error` when it is not one.
bool ReadFolderRecords(const std::filesystem::path& path, FolderRecords& out, std::wstring& error);

}  // namespace handoff
