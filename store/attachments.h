#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/property_list.h"
#include "store/types.h"

namespace store {

class PstStore;

// One attachment of a message as the store holds it: its property
// context, its own subnodes and its data. The data of a subnode-held
// attachment is copied into a value file that the record owns and deletes,
// unless a consumer takes it over with TakeDataFile.
struct AttachmentRecord {
    AttachmentRecord() = default;
    ~AttachmentRecord();
    AttachmentRecord(const AttachmentRecord&) = delete;
    AttachmentRecord& operator=(const AttachmentRecord&) = delete;
    AttachmentRecord(AttachmentRecord&& other) noexcept;
    AttachmentRecord& operator=(AttachmentRecord&& other) noexcept;

    uint64_t subnodeId = 0;
    PropertyList props;
    SubnodeList subnodes;
    std::wstring name;  // display name, else long file name, else file name
    std::wstring mimeType;
    std::wstring contentId;

    bool hasData = false;
    uint64_t dataSize = 0;
    std::filesystem::path dataFile;   // data that came from a subnode
    // Data held in memory (in the attachment's heap, or read from its
    // subnode when small enough); kept as text bytes so that it can be
    // handed on without a copy.
    std::string inlineData;

    // Data that is itself a message node: its properties and subnodes.
    bool embedded = false;
    PropertyList embeddedProps;
    SubnodeList embeddedSubnodes;

    // Hands the data file to the caller, who then deletes it.
    std::filesystem::path TakeDataFile();
    // The data, from memory or its file (at most kMaxValueBytes); empty when none.
    std::vector<uint8_t> DataBytes() const;

private:
    void RemoveDataFile();
};

// The subnodes of a message that may be attachments: all but the
// attachment table, in list order.
std::vector<uint64_t> AttachmentCandidates(const SubnodeList& messageSubnodes);

// Reads candidate `subnodeId` of a message. False when it is not an
// attachment: its data is not a property context or, unless `namelessToo`
// (the message's attachment table names it an attachment), yields no name.
// With `readData` the attachment's data is fetched too (and an embedded
// message read).
bool ReadAttachment(PstStore& st, uint64_t subnodeId, const SubnodeList& messageSubnodes, AttachmentRecord& out,
                    bool readData = true, bool namelessToo = false);

// Every attachment of a message, in subnode order.
std::vector<AttachmentRecord> ReadAttachments(PstStore& st, const SubnodeList& messageSubnodes, bool readData = true);

}  // namespace store
