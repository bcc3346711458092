#include "store/value_sink.h"

#include "store/property_list.h"
#include "store/pst_store.h"

namespace fs = std::filesystem;

namespace store {

bool LimitedFileSink::Append(const uint8_t* data, size_t length) {
    if (overflow_) return false;
    if (file_.Size() + length > limit_) {
        overflow_ = true;
        return false;
    }
    return file_.Append(data, length);
}

uint64_t CopySubnodeToFile(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, const fs::path& path,
                           uint64_t* subBid) {
    uint64_t size = 0;
    bool overflow = false;
    {
        LimitedFileSink sink(path, kMaxValueBytes);
        if (!sink.ok()) return 0;
        const uint64_t sub = st.ReadSubnodeData(subnodeId, subnodes, sink);
        if (subBid != nullptr) *subBid = sub;
        size = sink.Size();
        overflow = sink.overflowed();
    }
    if (size == 0 || overflow) {
        std::error_code ec;
        fs::remove(path, ec);
        return 0;
    }
    return size;
}

bool ReadSubnodeBytes(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t limit,
                      std::vector<uint8_t>& out, uint64_t* subBid) {
    MemorySink sink(limit);
    const uint64_t sub = st.ReadSubnodeData(subnodeId, subnodes, sink);
    if (subBid != nullptr) *subBid = sub;
    out.clear();
    if (sink.overflowed() || sink.Size() == 0) return false;
    out.swap(sink.data());
    return true;
}

}  // namespace store
