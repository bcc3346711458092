#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/native_file.h"

namespace store {

// A minimal read-only file. It is opened exclusively (share mode 0 on
// Windows, a non-blocking exclusive lock elsewhere) so that a store another
// program holds (Outlook, a second copy of us) fails to open rather than
// being read while it changes.
class CFile641 {
public:
    enum class OpenResult { Ok, Failed, Locked };

    CFile641() = default;
    virtual ~CFile641();
    CFile641(const CFile641&) = delete;
    CFile641& operator=(const CFile641&) = delete;

    OpenResult Open(const std::filesystem::path& path);
    // The file `other` has open, through a handle of its own (for another
    // thread), sharing its lock.
    bool OpenDuplicateOf(const CFile641& other);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }

    // Reads up to n bytes at the current position; 0 on failure.
    size_t Read(void* buffer, size_t n);
    // Sets the position from the file start; returns it, or -1.
    int64_t Seek(uint64_t position);
    uint64_t GetSize() const { return file_.Size(); }

    // Reads up to n bytes at `offset` without moving the position; returns
    // how many were read (fewer at the end of the file, 0 on failure).
    size_t ReadAt(uint64_t offset, void* buffer, size_t n) const;

    // Tells the system the file will be read from start to end, so that it
    // reads ahead further.
    void AdviseSequential() const;

private:
    platform::NativeFile file_;
    uint64_t position_ = 0;
};

}  // namespace store
