#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/property_list.h"
#include "store/types.h"

namespace store {

class PstStore;

// Appends the properties of the property context in `data` (a node's
// normalized first block or joined data) to `list`. Values held in
// subnodes of `subnodes` are copied into value files in the working folder;
// with `skip` set they are left out, except the transport headers.
// Strings, binaries and multi-valued properties with no bytes are left out
// as nothing to show, unless `keepEmpty` is set: a copy of the object then
// has them as zero-length records (a folder's empty comment).
// Anything that is not a readable property context appends nothing.
void ReadPropertyContext(PstStore& st, const uint8_t* data, size_t size, PropertyList& list,
                         const SubnodeList& subnodes, const BlockStartList* starts, bool skip,
                         bool keepEmpty = false);

// Reads the node whose data block is `bidData`: first block, normalized
// (a data tree joined, its block starts recorded in `starts`), then its
// property context with every subnode-held value. The caller reads
// `subnodes` first from the node's subnode block.
void ReadNodeProperties(PstStore& st, uint64_t bidData, PropertyList& list, const SubnodeList& subnodes,
                        BlockStartList& starts, bool keepEmpty = false);

// Decodes a multi-valued binary of one-off entry ids into display names,
// address types and addresses; with `dedupe`, an address already in the
// list is not added again. True when at least one complete entry was found.
bool ReadOneOffList(const uint8_t* bytes, size_t length, std::vector<std::wstring>& names,
                    std::vector<std::wstring>& addressTypes, std::vector<std::wstring>& addresses, bool dedupe);
// The same on a record's in-memory value (its type is not checked).
bool ReadOneOffList(const PropertyRecord& record, std::vector<std::wstring>& names,
                    std::vector<std::wstring>& addressTypes, std::vector<std::wstring>& addresses, bool dedupe);
// The same on the first record with `id`, which must be an in-memory
// PtypMultipleBinary.
bool ReadOneOffList(const PropertyList& list, uint16_t id, std::vector<std::wstring>& names,
                    std::vector<std::wstring>& addressTypes, std::vector<std::wstring>& addresses, bool dedupe);

}  // namespace store
