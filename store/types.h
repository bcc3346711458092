#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace store {

constexpr size_t kMaxBlockSize = 65536;

// The subnodes of one node: subnode id, data block id, subnode block id,
// appended together.
struct SubnodeList {
    std::vector<uint64_t> nid;
    std::vector<uint64_t> dataBid;
    std::vector<uint64_t> subBid;

    void Append(uint64_t n, uint64_t d, uint64_t s) {
        nid.push_back(n);
        dataBid.push_back(d);
        subBid.push_back(s);
    }
    size_t size() const { return nid.size(); }
    bool empty() const { return nid.empty(); }
    void clear() {
        nid.clear();
        dataBid.clear();
        subBid.clear();
    }
};

// Start offset and size of each block within the joined data of a node.
struct BlockStartList {
    std::vector<uint32_t> start;
    std::vector<uint32_t> size;

    void Append(uint32_t s, uint32_t n) {
        start.push_back(s);
        size.push_back(n);
    }
    void clear() {
        start.clear();
        size.clear();
    }
};

// Every folder node the index walk found, one row per folder.
struct FolderNodes {
    std::vector<uint64_t> nid;
    std::vector<uint64_t> dataBid;
    std::vector<uint64_t> subBid;
    std::vector<uint64_t> parentNid;

    void Append(uint64_t n, uint64_t d, uint64_t s, uint64_t p) {
        nid.push_back(n);
        dataBid.push_back(d);
        subBid.push_back(s);
        parentNid.push_back(p);
    }
    size_t size() const { return nid.size(); }
    void clear() {
        nid.clear();
        dataBid.clear();
        subBid.clear();
        parentNid.clear();
    }
};

// Where block readers put what they produce.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Append(const uint8_t* data, size_t length) = 0;
    virtual uint64_t Size() const = 0;
    // The size a data tree says its whole value has, before its first
    // block is appended; from the file, so only a hint.
    virtual void Expect(uint64_t total) { (void)total; }
};

// What a memory sink sets aside on a tree's word alone, at most: a damaged
// tree may claim any size.
constexpr uint64_t kMaxExpectedBytes = uint64_t{16} << 20;

class MemorySink final : public ByteSink {
public:
    explicit MemorySink(uint64_t limit = UINT64_MAX) : limit_(limit) {}
    bool Append(const uint8_t* data, size_t length) override {
        if (data_.size() + length > limit_) {
            overflow_ = true;
            return false;
        }
        data_.insert(data_.end(), data, data + length);
        return true;
    }
    uint64_t Size() const override { return data_.size(); }
    void Expect(uint64_t total) override {
        if (data_.empty() && total <= limit_ && total <= kMaxExpectedBytes) data_.reserve(static_cast<size_t>(total));
    }
    std::vector<uint8_t>& data() { return data_; }
    bool overflowed() const { return overflow_; }

private:
    std::vector<uint8_t> data_;
    uint64_t limit_;
    bool overflow_ = false;
};

// A value file: appends to the end of a file it creates (or truncates).
// Failures of the work files (value files) this thread wrote: how many, and
// the system's reason for the last. A save reads them around each item, so
// that an item whose values could not all be written is never called saved.
struct WorkFileFailures {
    uint64_t count = 0;
    std::wstring lastError;
};
WorkFileFailures& ThreadWorkFileFailures();

class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::filesystem::path& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool ok() const { return file_ != nullptr; }
    bool Append(const uint8_t* data, size_t length) override;
    uint64_t Size() const override { return size_; }
    void Close();

private:
    void Failed();
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    bool failed_ = false;
};

// Little-endian reads from raw bytes; callers check bounds first.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// And the writes the writer and the tests' store builder make.
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace store
