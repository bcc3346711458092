#include "scan/virtual_link_list.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/temp_paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace scan {

CVardentVirtualLinkList::CVardentVirtualLinkList(uint16_t recordSize, std::wstring listName)
    : CVardentVirtualLinkList(recordSize, std::move(listName), platform::ProcessTempFolder()) {}

CVardentVirtualLinkList::CVardentVirtualLinkList(uint16_t recordSize, std::wstring listName, const fs::path& folder)
    : recordSize_(recordSize), listName_(std::move(listName)) {
    writeBuffer_.reset(new uint8_t[writeCapacity_]);
    readBuffer_.reset(new uint8_t[kBufferSize]);
    if (recordSize_ == 0) {
        Fail(L"has a record size of 0", 0);
        return;
    }
    // Only whole records go into a chunk, so a record never straddles two.
    chunkBytes_ = static_cast<size_t>(recordSize_) * (kBufferSize / recordSize_);
    // Rewind copies chunkBytes_, so it has to come after the line that sets it. With a record size
    // of 100, 655 records fit, chunkBytes_ is 65500 and the last 36 bytes of each buffer stay
    // unused.
    Rewind();

    if (folder.empty()) {
        Fail(L"has no private temporary folder for its file", 0);
        return;
    }
    // The name is ours alone: a fresh GUID, and created new so that nothing
    // already there (a planted link included) is opened or later deleted.
    filePath_ = folder / platform::PathFromWide(platform::NewGuidText());
    if (file_.CreateNew(filePath_, /*privateToUser=*/true) != platform::FileOpen::Ok)
        Fail(L"could not create its temporary file " + platform::PathToWide(filePath_) + L": " + file_.ErrorText(),
             0);
}

CVardentVirtualLinkList::~CVardentVirtualLinkList() {
    if (file_.IsOpen()) {
        // Closed before the removal, as Windows normally refuses to delete an open file. The
        // error_code form keeps a failed removal from throwing out of the destructor.
        file_.Close();
        std::error_code ec;
        fs::remove(filePath_, ec);
    }
}

void CVardentVirtualLinkList::Fail(const std::wstring& what, int error) {
    if (failed_) return;  // the first cause is the one worth telling
    failed_ = true;
    errorText_ = L"The record list \"" + listName_ + L"\" " + what;
    if (error != 0) errorText_ += L": " + platform::Utf8ToWide(std::strerror(error));
    errorText_ += L".";
}

// Append calls this when no further record fits, so the buffer then holds exactly chunkBytes_
// bytes. Flushing earlier would leave a short chunk in the file and break the offsets the readers
// compute. On failure writeFill_ and fileLength_ stay as they were, so the buffered records remain
// readable.
bool CVardentVirtualLinkList::FlushWriteBuffer() {
    if (writeFill_ == 0) return true;
    if (!file_.WriteAt(fileLength_, writeBuffer_.get(), writeFill_)) {
        // Taken before SetLength uses the same file object, so the message tells of the write.
        const std::wstring why = file_.ErrorText();
        // Drop the partial chunk so the file stays whole chunks only; when
        // even that fails, fileLength_ still marks what is valid.
        file_.SetLength(fileLength_);
        Fail(L"could not write its temporary file " + platform::PathToWide(filePath_) + L": " + why, 0);
        return false;
    }
    fileLength_ += writeFill_;
    writeFill_ = 0;
    return true;
}

bool CVardentVirtualLinkList::ReadChunkAt(uint64_t offset, uint8_t* into) {
    // The file holds whole chunks only, so a short read is an error and not the end of the data.
    if (file_.ReadAt(offset, into, chunkBytes_) != chunkBytes_) {
        Fail(L"could not read its temporary file " + platform::PathToWide(filePath_), EIO);
        return false;
    }
    return true;
}

// AppendValue in the header does the same copy and count itself when the record fits, so a change
// to this bookkeeping belongs in both places.
bool CVardentVirtualLinkList::Append(const void* record) {
    if (failed_ || record == nullptr) return false;
    if (writeFill_ + recordSize_ > writeCapacity_ && !FlushWriteBuffer()) return false;
    std::memcpy(writeBuffer_.get() + writeFill_, record, recordSize_);
    writeFill_ += recordSize_;
    ++appendedCount_;
    return true;
}

void CVardentVirtualLinkList::Rewind() {
    readChunkSize_ = chunkBytes_;
    chunksRead_ = 0;
    readPos_ = 0;
    tail_ = false;
    atEnd_ = false;
    readCount_ = 0;
}

bool CVardentVirtualLinkList::Next(void* record) {
    if (atEnd_ || record == nullptr || recordSize_ == 0) return false;
    // A position of 0 means the read buffer is used up or was never filled, so the next chunk is
    // fetched first.
    if (readPos_ == 0) {
        const uint64_t offset = chunksRead_ * chunkBytes_;
        if (offset < fileLength_) {
            if (!ReadChunkAt(offset, readBuffer_.get())) {
                atEnd_ = true;
                return false;
            }
            readChunkSize_ = chunkBytes_;
            ++chunksRead_;
        } else {
            // The records not yet flushed come last.
            if (tail_ || writeFill_ == 0) return false;
            // The tail is a copy made at this moment: records appended afterwards are not seen
            // until Rewind.
            std::memcpy(readBuffer_.get(), writeBuffer_.get(), writeFill_);
            readChunkSize_ = writeFill_;
            tail_ = true;
        }
    }
    std::memcpy(record, readBuffer_.get() + readPos_, recordSize_);
    readPos_ += recordSize_;
    ++readCount_;
    if (readPos_ >= readChunkSize_) {
        if (tail_) atEnd_ = true;
        readPos_ = 0;
    }
    return true;
}

bool CVardentVirtualLinkList::LoadCachedChunk(uint64_t offset) {
    if (offset == cacheOffset_) return true;
    if (!cacheBuffer_) cacheBuffer_.reset(new uint8_t[kBufferSize]);
    // Forgotten before the read, because a failed read may leave the buffer half overwritten under
    // the old offset.
    cacheOffset_ = UINT64_MAX;
    if (!ReadChunkAt(offset, cacheBuffer_.get())) return false;
    cacheOffset_ = offset;
    return true;
}

bool CVardentVirtualLinkList::RecordAt(uint64_t index, void* record) {
    if (record == nullptr || recordSize_ == 0 || index >= appendedCount_) return false;
    // With 100-byte records and 131000 bytes flushed, index 700 lies at 70000, in the chunk at
    // 65500, 4500 bytes in. Index 1350 lies at 135000, which is 4000 bytes into the write buffer.
    const uint64_t at = index * recordSize_;
    if (at >= fileLength_) {
        const uint64_t inBuffer = at - fileLength_;
        if (inBuffer + recordSize_ > writeFill_) return false;
        std::memcpy(record, writeBuffer_.get() + inBuffer, recordSize_);
        return true;
    }
    const uint64_t chunk = at / chunkBytes_ * chunkBytes_;
    if (!LoadCachedChunk(chunk)) return false;
    std::memcpy(record, cacheBuffer_.get() + (at - chunk), recordSize_);
    return true;
}

// Searches the unflushed records first, since they cost no file access, then every chunk in turn.
// False can also mean that a chunk could not be read; failed() tells the two apart.
bool CVardentVirtualLinkList::Contains(const void* value) {
    if (value == nullptr || recordSize_ == 0) return false;
    for (size_t p = 0; p + recordSize_ <= writeFill_; p += recordSize_) {
        if (std::memcmp(writeBuffer_.get() + p, value, recordSize_) == 0) return true;
    }
    if (fileLength_ == 0) return false;
    // The cached chunk, not the read buffer, so a read in progress through
    // Next is left as it is.
    for (uint64_t offset = 0; offset < fileLength_; offset += chunkBytes_) {
        if (!LoadCachedChunk(offset)) return false;
        for (size_t p = 0; p + recordSize_ <= chunkBytes_; p += recordSize_) {
            if (std::memcmp(cacheBuffer_.get() + p, value, recordSize_) == 0) return true;
        }
    }
    return false;
}

}  // namespace scan
