#pragma once

// The properties by which a folder names other folders of its store (the
// special folders: calendar, contacts, drafts, reminders, the conflicts
// and junk folders...). Copied as they were they would name folders of
// the store the items came from; the new store's folders are named
// instead, and what names no folder it holds is left out.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace engine::pst {

// Who a folder of the new store was in the store it came from.
struct FolderOrigin {
    std::vector<uint8_t> entryId;    // flags, the store's UID, the node id
    std::vector<uint8_t> sourceKey;  // an Exchange store's PidTagSourceKey
    uint32_t nid = 0;                // its node id in the new store
};

// Whether property `id` of a folder names folders of its store.
bool IsFolderLink(uint16_t id);

// The folder an entry id of the old store names: in the store's own form
// by its UID and node id, in an Exchange folder's by its source key. 0
// when it names none of `folders`.
uint32_t FolderNamedBy(const uint8_t* entryId, size_t size, const std::vector<FolderOrigin>& folders);

// Value `value` of link property `id` (of `type`) naming the new store's
// folders (their entry ids from `entryIdOf`): a single entry id, each of a
// multi-valued list (one naming no folder left empty, the others keep
// their places), or the entry ids of an extended list's blocks (a block
// naming no folder left out). Nothing when it names none of them.
std::optional<std::vector<uint8_t>> RelinkFolderValue(uint16_t id, uint16_t type, const std::vector<uint8_t>& value,
                                                      const std::vector<FolderOrigin>& folders,
                                                      const std::function<std::vector<uint8_t>(uint32_t)>& entryIdOf);

}  // namespace engine::pst
