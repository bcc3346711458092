#include "store/message_reader.h"

#include <vector>

#include "store/node_ids.h"
#include "store/property_context.h"
#include "store/property_ids.h"
#include "store/pst_store.h"

namespace store {

namespace {
constexpr uint16_t kPidTagDisplayName = 0x3001;
constexpr uint16_t kPidTagContentCount = 0x3602;
constexpr uint16_t kPidTagContainerClass = 0x3613;

MessageRecord ReadThrough(PstStore& st, uint64_t bidData, uint64_t bidSub, bool keepEmpty) {
    MessageRecord m;
    st.ReadSubnodeList(bidSub, m.subnodes);
    ReadNodeProperties(st, bidData, m.props, m.subnodes, m.blockStarts, keepEmpty);
    return m;
}

}  // namespace

MessageRecord ReadMessage(PstStore& st, uint64_t bidData, uint64_t bidSub) {
    return ReadThrough(st, bidData, bidSub, false);
}

MessageRecord ReadMessageWhole(PstStore& st, uint64_t bidData, uint64_t bidSub) {
    return ReadThrough(st, bidData, bidSub, true);
}

std::vector<uint8_t> EntryIdOf(PstStore& st, uint64_t nid) {
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(kNidMessageStore, bidData, bidSub);
    if (bidData == 0) return {};
    const MessageRecord ms = ReadMessage(st, bidData, bidSub);
    const auto key = ms.props.GetBytes(tag::kRecordKey);
    if (!key || key->size() != 16) return {};
    std::vector<uint8_t> id(4, 0);
    id.insert(id.end(), key->begin(), key->end());
    for (int i = 0; i < 4; ++i) id.push_back(static_cast<uint8_t>(nid >> (8 * i)));
    return id;
}

MessageRecord ReadNodeAt(PstStore& st, const NodeLocation& location, bool skip) {
    MessageRecord m;
    std::vector<uint8_t> block;
    if (!st.ReadRawAt(location.offset, location.size, block)) return m;
    // Must run before the parse, which is given the normalized bytes and the block starts filled
    // here. The id goes in as its low and high halves.
    st.NormalizeBlock(block, static_cast<uint32_t>(location.dataBid), static_cast<uint32_t>(location.dataBid >> 32),
                      &m.blockStarts);
    st.ReadSubnodeList(location.subBid, m.subnodes);
    ReadPropertyContext(st, block.data(), block.size(), m.props, m.subnodes, &m.blockStarts, skip);
    return m;
}

FolderProperties ReadFolderProperties(PstStore& st, const NodeLocation& location) {
    FolderProperties f;
    std::vector<uint8_t> block;
    if (!st.ReadRawAt(location.offset, location.size, block)) return f;
    st.NormalizeBlock(block, static_cast<uint32_t>(location.dataBid), static_cast<uint32_t>(location.dataBid >> 32),
                      nullptr);
    PropertyList props;
    const SubnodeList none;
    ReadPropertyContext(st, block.data(), block.size(), props, none, nullptr, false);
    f.displayName = props.GetString(kPidTagDisplayName);
    // Without a name, hasName stays false and the count and class keep their defaults.
    if (f.displayName.empty()) return f;
    f.hasName = true;
    f.contentCount = props.GetInt32(kPidTagContentCount);
    f.containerClass = props.GetString(kPidTagContainerClass);
    return f;
}

// Both ids are stored even when the lookup fails, so only the return value tells whether the block
// was found.
bool LocateNode(PstStore& st, uint64_t bidData, uint64_t bidSub, NodeLocation& location) {
    location = NodeLocation{};
    location.dataBid = bidData;
    location.subBid = bidSub;
    return st.FindBlock(bidData, location.offset, location.size);
}

}  // namespace store
