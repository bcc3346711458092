#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/native_file.h"

namespace scan {

// An append-only list of fixed-size records kept in a temporary file behind
// a 64 KB write buffer, read back in order in 64 KB chunks. The page scan
// fills millions of these; memory holds only the two buffers.
//
// A list is filled completely, then rewound and read. When its file cannot
// be created, written or read, the list turns failed(): Append refuses
// further records (returns false) and errorText() says what went wrong, so
// the owner can stop and tell the user instead of losing records quietly.
class CVardentVirtualLinkList {
public:
    static constexpr size_t kBufferSize = 65536;

    // The file goes into the private temporary folder.
    CVardentVirtualLinkList(uint16_t recordSize, std::wstring listName);
    // The file goes into `folder`; an empty folder makes a failed list.
    CVardentVirtualLinkList(uint16_t recordSize, std::wstring listName, const std::filesystem::path& folder);
    virtual ~CVardentVirtualLinkList();

    CVardentVirtualLinkList(const CVardentVirtualLinkList&) = delete;
    CVardentVirtualLinkList& operator=(const CVardentVirtualLinkList&) = delete;

    // Adds one record of recordSize() bytes. False, with nothing added, when
    // the list has failed.
    bool Append(const void* record);
    // Restarts reading at the first record.
    void Rewind();
    // Copies the next record (recordSize() bytes) to `record`; false at the end.
    bool Next(void* record);
    // Whether any record equals `value` (recordSize() bytes) byte for byte.
    // Does not disturb the position of Next.
    bool Contains(const void* value);

    // Copies record `index` (0-based, in append order) to `record` without
    // disturbing Next. Reading indexes in increasing order reads each chunk
    // of the file once. False past the end or when the file cannot be read.
    bool RecordAt(uint64_t index, void* record);
    // Calls visit(records, count, firstIndex) for the records in append
    // order, a chunk at a time, until it returns false. Does not disturb
    // Next. False when the file cannot be read.
    template <class Visit>
    bool ForEachChunk(Visit visit) {
        if (recordSize_ == 0) return false;
        for (uint64_t offset = 0; offset < fileLength_; offset += chunkBytes_) {
            if (!LoadCachedChunk(offset)) return false;
            if (!visit(static_cast<const uint8_t*>(cacheBuffer_.get()), chunkBytes_ / recordSize_, offset / recordSize_))
                return true;
        }
        if (writeFill_ > 0) visit(static_cast<const uint8_t*>(writeBuffer_.get()), writeFill_ / recordSize_, fileLength_ / recordSize_);
        return true;
    }

    // Typed helpers for lists of plain values whose size is the record size.
    template <class T>
    bool AppendValue(const T& value) {
        if (sizeof(T) != recordSize_) return false;
        // The page scan appends millions of records: a record that fits the
        // buffer is copied here, with its size known to the compiler.
        if (!failed_ && writeFill_ + sizeof(T) <= writeCapacity_) {
            std::memcpy(writeBuffer_.get() + writeFill_, &value, sizeof(T));
            writeFill_ += sizeof(T);
            ++appendedCount_;
            return true;
        }
        return Append(&value);
    }
    template <class T>
    bool NextValue(T& value) {
        return sizeof(T) == recordSize_ && Next(&value);
    }
    template <class T>
    bool ContainsValue(const T& value) {
        return sizeof(T) == recordSize_ && Contains(&value);
    }

    uint64_t Count() const { return appendedCount_; }
    uint64_t ReadCount() const { return readCount_; }
    uint16_t recordSize() const { return recordSize_; }
    const std::wstring& listName() const { return listName_; }
    const std::filesystem::path& filePath() const { return filePath_; }

    bool failed() const { return failed_; }
    const std::wstring& errorText() const { return errorText_; }

private:
    void Fail(const std::wstring& what, int error);
    bool FlushWriteBuffer();
    bool ReadChunkAt(uint64_t offset, uint8_t* into);
    bool LoadCachedChunk(uint64_t offset);

    uint16_t recordSize_;
    std::wstring listName_;
    std::filesystem::path filePath_;
    platform::NativeFile file_;

    // The buffers are left uninitialised: a page of them costs only when a
    // record first reaches it, so a list that stays short stays cheap.
    std::unique_ptr<uint8_t[]> writeBuffer_;
    size_t writeCapacity_ = kBufferSize;
    size_t writeFill_ = 0;
    size_t chunkBytes_ = 0;     // bytes of whole records in one full buffer
    uint64_t fileLength_ = 0;   // bytes flushed so far; always whole chunks
    uint64_t appendedCount_ = 0;

    std::unique_ptr<uint8_t[]> readBuffer_;
    size_t readChunkSize_ = 0;  // bytes valid in readBuffer_
    uint64_t chunksRead_ = 0;
    size_t readPos_ = 0;
    bool tail_ = false;
    bool atEnd_ = false;
    uint64_t readCount_ = 0;

    // One flushed chunk kept for RecordAt and ForEachChunk; flushed chunks
    // never change, so it stays valid while records are appended.
    std::unique_ptr<uint8_t[]> cacheBuffer_;
    uint64_t cacheOffset_ = UINT64_MAX;

    bool failed_ = false;
    std::wstring errorText_;
};

}  // namespace scan
