#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/item_text.h"

namespace store {
class PropertyList;
}

namespace render {

// At most this many members are listed from a distribution list's
// subnodes; a real list is far shorter, and a damaged store could otherwise
// make the text grow many times over the size of the data behind it.
constexpr size_t kMaxListMembers = 100000;

// The members of a distribution list, in the order found: from the first
// of its one-off lists that decodes, or else from the one-off lists kept in
// the message's subnodes (each address once).
struct ListMembers {
    std::vector<std::wstring> names;
    std::vector<std::wstring> addressTypes;
    std::vector<std::wstring> addresses;
};
ListMembers ReadListMembers(RenderContext& ctx, const store::PropertyList& props, uint64_t subnodeBid);

// The text rendering of a contact or a distribution list: one line per
// non-empty property of the label table, then, for a distribution list,
// one "CONTACT DL ITEM" line per member. `subnodeBid` is the message's
// subnode block, searched for members when its properties hold none.
std::wstring RenderContact(RenderContext& ctx, const store::PropertyList& props, uint64_t subnodeBid);

}  // namespace render
