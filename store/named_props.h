#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/node_ids.h"

namespace store {

class PstStore;
class PropertyList;

// Fills the store's named-property map from the name-to-id map node (0x61):
// LID, mapped id (0x8000 + index) and property set GUID text of every
// numerically named property of a non-standard set (string-named entries
// are left out: what they hold in place of a LID is no LID). Appends; loading
// twice adds entries that lookups never reach.
void LoadNamedPropertyMap(PstStore& st);
// The same from the map node's blocks, found some other way (the page scan
// keeps the node's record when the node index cannot be walked).
void LoadNamedPropertyMap(PstStore& st, uint64_t bidData, uint64_t bidSub);

// Whether `props` are a whole name-to-id map: its bucket count, its GUID,
// entry and string streams and nothing but buckets besides; every entry at
// its own index, naming a GUID the stream holds and, when named by string,
// a string wholly inside the string stream; and the buckets holding as many
// entries as the entry stream. A block found without its node record is
// taken as the map only when it passes.
bool IsWholeNamedPropertyMap(const PropertyList& props);

// The property id a LID is mapped to, or the LID itself when the map has
// no such entry. The property set is not compared.
uint32_t FindNamedPropertyId(const PstStore& st, uint32_t lid);

// The property id the map gives the named property `lid` of the property
// set `guid` (GUID text as GuidText writes it); false when the map holds no
// such entry or its id does not fit 16 bits. Stores number their named
// properties each their own way: only the set and the LID name one.
bool FindNamedPropertyIdInSet(const PstStore& st, std::wstring_view guid, uint32_t lid, uint16_t& id);

// The LID and GUID text behind a mapped property id; false (with the id
// itself as LID and no GUID) when the map has no such entry.
bool FindNamedPropertyName(const PstStore& st, uint32_t propId, uint16_t& lid, std::wstring& guid);

// A property set GUID of 16 stored bytes as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lowercase.
std::wstring GuidText(const uint8_t* b);

}  // namespace store
