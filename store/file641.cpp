#include "store/file641.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

CFile641::~CFile641() { Close(); }

CFile641::OpenResult CFile641::Open(const std::filesystem::path& path) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenResult::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return OpenResult::Locked;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    position_ = 0;
    return OpenResult::Ok;
}

void CFile641::Close() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    fd_ = -1;
    size_ = 0;
    position_ = 0;
}

size_t CFile641::Read(void* buffer, size_t n) {
    size_t got = ReadAt(position_, buffer, n);
    position_ += got;
    return got;
}

int64_t CFile641::Seek(uint64_t position) {
    if (fd_ < 0 || position > static_cast<uint64_t>(INT64_MAX)) return -1;
    position_ = position;
    return static_cast<int64_t>(position);
}

size_t CFile641::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    if (fd_ < 0 || offset >= size_) return 0;
    size_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < n) {
        ssize_t r = ::pread(fd_, out + total, n - total, static_cast<off_t>(offset + total));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        total += static_cast<size_t>(r);
    }
    return total;
}

void CFile641::AdviseSequential() const {
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace store
