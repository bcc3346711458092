/*
 * Copies the data of a subnode out of the store into a file, a memory buffer, or memory first and
 * a file once it grows. Each reader hands a sink to the store's ReadSubnodeData, which feeds it
 * blocks, then judges the result by the sink's size and its overflow or failure flag. A value that
 * is empty or flagged is dropped, its file removed. The subnode block id is passed on even then,
 * once the read has run.
 */
#include "store/value_sink.h"

#include <algorithm>
#include <memory>

#include "store/property_list.h"
#include "store/pst_store.h"

namespace fs = std::filesystem;

namespace store {

bool LimitedFileSink::Append(const uint8_t* data, size_t length) {
    // The refusal sticks: a later, smaller block that would still fit must not land after a gap.
    if (overflow_) return false;
    // A block is taken whole or not at all: with a limit of 100 and 90 bytes held, 10 more fit,
    // while 20 leave the size at 90.
    if (file_.Size() + length > limit_) {
        overflow_ = true;
        return false;
    }
    return file_.Append(data, length);
}

uint64_t CopySubnodeToFile(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, const fs::path& path,
                           uint64_t* subBid) {
    // Kept outside the inner block, which ends the sink's life before the file is removed.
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
    // Hands the buffer over without copying it.
    out.swap(sink.data());
    return true;
}

namespace {

// Gathers bytes in memory up to a limit and moves them to a value file when
// the value turns out larger.
template <typename Buffer>
class SpillSink final : public ByteSink {
public:
    SpillSink(PstStore& st, uint64_t memoryLimit) : st_(st), memoryLimit_(memoryLimit) {}
    // With a limit of 10 and 8 bytes held, a block of 4 opens the file, writes the 8, then the 4;
    // later blocks go straight to the file.
    bool Append(const uint8_t* data, size_t length) override {
        if (failed_) return false;
        if (file_ == nullptr && memory_.size() + length <= memoryLimit_) {
            using Unit = typename Buffer::value_type;
            const Unit* from = reinterpret_cast<const Unit*>(data);
            memory_.insert(memory_.end(), from, from + length);
            return true;
        }
        if (file_ == nullptr) {
            path_ = st_.NewValueFilePath();
            if (path_.empty()) return Fail();
            file_ = std::make_unique<LimitedFileSink>(path_, kMaxValueBytes);
            if (!file_->ok() ||
                (!memory_.empty() && !file_->Append(reinterpret_cast<const uint8_t*>(memory_.data()), memory_.size())))
                return Fail();
            // Swapping with a temporary gives the memory back, where clear() may keep the
            // capacity.
            Buffer().swap(memory_);
        }
        return file_->Append(data, length) || Fail();
    }
    // Can be nonzero after a failure, so callers must check failed() too.
    uint64_t Size() const override { return file_ != nullptr ? file_->Size() : memory_.size(); }
    void Expect(uint64_t total) override {
        if (file_ == nullptr && memory_.empty() && total <= memoryLimit_ && total <= kMaxExpectedBytes)
            memory_.reserve(static_cast<size_t>(total));
    }
    bool failed() const { return failed_; }
    Buffer& memory() { return memory_; }
    const fs::path& path() const { return path_; }
    void Close() {
        if (file_ != nullptr) file_->Close();
    }

private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    PstStore& st_;
    uint64_t memoryLimit_;
    Buffer memory_;
    std::unique_ptr<LimitedFileSink> file_;
    fs::path path_;
    bool failed_ = false;
};

template <typename Buffer>
uint64_t ReadValueInto(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t memoryLimit,
                       Buffer& bytes, fs::path& file, uint64_t* subBid) {
    bytes.clear();
    file.clear();
    if (memoryLimit == 0) {
        const fs::path path = st.NewValueFilePath();
        if (path.empty()) return 0;
        const uint64_t size = CopySubnodeToFile(st, subnodeId, subnodes, path, subBid);
        if (size > 0) file = path;
        return size;
    }
    // The cap keeps a large memoryLimit from admitting more in memory than a file may hold.
    SpillSink<Buffer> sink(st, std::min(memoryLimit, kMaxValueBytes));
    const uint64_t sub = st.ReadSubnodeData(subnodeId, subnodes, sink);
    if (subBid != nullptr) *subBid = sub;
    // The sink outlives this point, so the file is closed before it is removed or its path handed
    // out.
    sink.Close();
    const uint64_t size = sink.Size();
    if (size == 0 || sink.failed()) {
        std::error_code ec;
        if (!sink.path().empty()) fs::remove(sink.path(), ec);
        return 0;
    }
    // An empty path means the value never spilled.
    if (sink.path().empty())
        bytes.swap(sink.memory());
    else
        file = sink.path();
    return size;
}

}  // namespace

uint64_t ReadSubnodeValue(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t memoryLimit,
                          std::vector<uint8_t>& bytes, fs::path& file, uint64_t* subBid) {
    return ReadValueInto(st, subnodeId, subnodes, memoryLimit, bytes, file, subBid);
}

uint64_t ReadSubnodeValue(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t memoryLimit,
                          std::string& bytes, fs::path& file, uint64_t* subBid) {
    return ReadValueInto(st, subnodeId, subnodes, memoryLimit, bytes, file, subBid);
}

}  // namespace store
