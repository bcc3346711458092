#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/types.h"

namespace store {

class PstStore;

// A file sink that refuses everything once `limit` bytes were written, so
// that a damaged data tree naming the same blocks again and again cannot
// fill the disk.
class LimitedFileSink final : public ByteSink {
public:
    LimitedFileSink(const std::filesystem::path& path, uint64_t limit) : file_(path), limit_(limit) {}
    bool ok() const { return file_.ok(); }
    bool overflowed() const { return overflow_; }
    bool Append(const uint8_t* data, size_t length) override;
    uint64_t Size() const override { return file_.Size(); }
    void Close() { file_.Close(); }

private:
    FileSink file_;
    uint64_t limit_;
    bool overflow_ = false;
};

// Copies the data of subnode `subnodeId` into a new file at `path`. Returns
// the bytes written; when nothing was written, or the value is larger than
// any we accept, the file is removed and 0 returned. `subBid` (optional)
// receives the subnode's own subnode block id.
uint64_t CopySubnodeToFile(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes,
                           const std::filesystem::path& path, uint64_t* subBid);

// Reads the data of subnode `subnodeId` into memory, at most `limit` bytes;
// false (and `out` empty) when there is none or it is larger.
bool ReadSubnodeBytes(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t limit,
                      std::vector<uint8_t>& out, uint64_t* subBid);

// The value held in subnode `subnodeId`: kept in `bytes` while it is at most
// `memoryLimit` bytes long, else copied into a new value file, named in
// `file`, once it grows past that (with `memoryLimit` 0 always a file).
// Returns its size; 0, with nothing kept, when there is no value or it is
// larger than any we accept.
uint64_t ReadSubnodeValue(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t memoryLimit,
                          std::vector<uint8_t>& bytes, std::filesystem::path& file, uint64_t* subBid);
// The same, held as a string of bytes.
uint64_t ReadSubnodeValue(PstStore& st, uint64_t subnodeId, const SubnodeList& subnodes, uint64_t memoryLimit,
                          std::string& bytes, std::filesystem::path& file, uint64_t* subBid);

}  // namespace store
