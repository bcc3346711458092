#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "store/types.h"

namespace store {

class PstStore;

// The recipients found in the raw bytes of a message's recipient table
// (subnode 0x692): name<address>; pairs for every 8-bit "SMTP" or "EX"
// address, each address once, without the last ";". Empty when the table
// is missing or holds no 8-bit address types.
std::wstring ReadRecipients(PstStore& st, const SubnodeList& subnodes);

// The same search over bytes already in memory.
std::wstring FindRecipientsInBytes(const uint8_t* data, size_t size);

// Copies every subnode of the list, in order, into a new value file whose
// path is appended to `paths`; stops after the first subnode whose file
// cannot be made or stays empty. The files stay until the working folder
// is cleared.
void DumpSubnodes(PstStore& st, const SubnodeList& subnodes, std::vector<std::filesystem::path>& paths);

}  // namespace store
