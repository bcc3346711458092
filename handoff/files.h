#pragma once

// Reading the hand-off's files safely: only plain files, only inside the
// folder they belong to, never larger than their limit, and read in large
// pieces.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace handoff {

enum class OpenResult { Opened, Missing, Refused };

// Opens `file` (inside `folder`) for reading: a regular file no larger
// than `limit` whose real location (symbolic links resolved) is inside the
// folder's real location `realFolder`, resolved once per item by the
// caller (empty: it could not be). `why` says what was refused.
OpenResult OpenInside(const std::filesystem::path& folder, const std::filesystem::path& realFolder,
                      const std::filesystem::path& file, uint64_t limit, int& fd, uint64_t& size, std::wstring& why);

// Reads exactly `n` bytes; false on an error or an early end.
bool ReadExact(int fd, uint8_t* into, size_t n);
// The whole `size` bytes of a file into `out`.
bool ReadWholeFd(int fd, uint64_t size, std::vector<uint8_t>& out);

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser();
};

// Hands out a file's bytes in the sizes asked for from reads of a block at
// a time: the property files are many small fields, and a read each would
// cost a system call each.
class BufferedFile {
public:
    explicit BufferedFile(int fd);
    bool Read(uint8_t* into, size_t n);
    // Passes over `n` bytes without reading them (a large value the engine
    // streams from the file later).
    bool Skip(uint64_t n);
    // Where the next byte read comes from.
    uint64_t Position() const { return position_; }

private:
    static constexpr size_t kBlock = size_t{1} << 16;
    bool Fill();
    int fd_;
    std::vector<uint8_t> buf_;
    size_t at_ = 0, end_ = 0;
    uint64_t position_ = 0;
};

}  // namespace handoff
