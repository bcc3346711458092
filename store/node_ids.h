#pragma once

// The node ids every store gives its fixed objects, and the node-id types
// the code tells apart. Node ids are 32 bits in every variant.
#include <cstdint>

namespace store {

constexpr uint32_t kNidMessageStore = 0x21;
constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidAttachmentTable = 0x671;   // a message's subnode
constexpr uint32_t kNidRecipientTable = 0x692;    // a message's subnode
constexpr uint32_t kNidSpamSearchFolder = 0x2223;
constexpr uint32_t kNidIpmSubtree = 0x8022;
constexpr uint32_t kNidSearchRoot = 0x8042;
constexpr uint32_t kNidDeletedItems = 0x8062;

// The low five bits of a node id: its type.
constexpr uint32_t kNidTypeMask = 0x1F;

}  // namespace store
