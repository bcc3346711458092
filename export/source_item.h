#pragma once

// The header of ours that each message saved into a mail store carries,
// naming the item of the source store it came from, so that a save repeated
// into the same folder can tell what the folder holds already.
#include <cstdint>
#include <string>

namespace store {
class PstStore;
}

namespace export_ {

extern const char* const kSourceItemField;  // "X-Morvane-Source-Item"

// The source store's own identity: its record key (which a copy or a
// renamed file keeps), else the file's name and size.
std::string SourceStoreKey(store::PstStore& st);

// "<store key>/<node id>/<data block id>", hex: a lost item the page scan
// found in several versions is one item per version.
std::string SourceItemId(const std::string& storeKey, uint64_t nid, uint64_t bidData);

}  // namespace export_
