#include "handoff/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace handoff {

namespace {

std::wstring N(uint64_t v) { return std::to_wstring(v); }

// True when `inner` is `outer` itself or lies below it (both real paths).
bool Inside(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

// A C library descriptor (GMime's file stream takes one), opened read-only
// with the path kept wide on Windows; never waits on a FIFO elsewhere.
#ifdef _WIN32
int OpenForReading(const fs::path& p) { return ::_wopen(p.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
bool PlainFileSize(int fd, uint64_t& size) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}
#else
int OpenForReading(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }
bool PlainFileSize(int fd, uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}
#endif

}  // namespace

OpenResult OpenInside(const fs::path& folder, const fs::path& realFolder, const fs::path& file, uint64_t limit,
                      int& fd, uint64_t& size, std::wstring& why) {
    fd = -1;
    size = 0;
    std::error_code ec;
    if (realFolder.empty()) {
        why = L"the folder \"" + platform::PathToWide(folder) + L"\" cannot be read";
        return OpenResult::Refused;
    }
    const fs::file_status link = fs::symlink_status(file, ec);
    if (ec || !fs::exists(link)) return OpenResult::Missing;
    // A plain file named directly in the folder is where the folder really
    // is: only a link needs resolving (a dozen system calls an item). The
    // open below (O_NOFOLLOW) refuses a link put in its place meanwhile;
    // Windows has no such open, so there every file is resolved.
#ifdef _WIN32
    const bool plainInFolder = false;
#else
    const bool plainInFolder = fs::is_regular_file(link) && file.parent_path() == folder;
#endif
    const fs::path real = plainInFolder ? realFolder / file.filename() : fs::canonical(file, ec);
    if (ec) {
        why = L"\"" + platform::PathToWide(file) + L"\" leads nowhere";
        return OpenResult::Refused;
    }
    if (!Inside(realFolder, real) || real == realFolder) {
        why = L"\"" + platform::PathToWide(file) + L"\" leads outside its folder";
        return OpenResult::Refused;
    }
    fd = OpenForReading(real);
    if (fd < 0) {
        why = L"\"" + platform::PathToWide(file) + L"\" cannot be opened";
        return OpenResult::Refused;
    }
    if (!PlainFileSize(fd, size)) {
        ::close(fd);
        fd = -1;
        why = L"\"" + platform::PathToWide(file) + L"\" is not a plain file";
        return OpenResult::Refused;
    }
    if (size > limit) {
        ::close(fd);
        fd = -1;
        why = L"\"" + platform::PathToWide(file) + L"\" is too large (" + N(size) + L" bytes)";
        return OpenResult::Refused;
    }
    return OpenResult::Opened;
}

bool ReadExact(int fd, uint8_t* into, size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, into, std::min<size_t>(n, size_t{1} << 24));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool ReadWholeFd(int fd, uint64_t size, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(size));
    return size == 0 || ReadExact(fd, out.data(), out.size());
}

FdCloser::~FdCloser() {
    if (fd >= 0) ::close(fd);
}

BufferedFile::BufferedFile(int fd) : fd_(fd), buf_(kBlock) {}

bool BufferedFile::Read(uint8_t* into, size_t n) {
    while (n > 0) {
        if (at_ == end_) {
            // A large value goes straight to its place.
            if (n >= kBlock) {
                if (!ReadExact(fd_, into, n)) return false;
                position_ += n;
                return true;
            }
            if (!Fill()) return false;
        }
        const size_t take = std::min(n, end_ - at_);
        std::memcpy(into, buf_.data() + at_, take);
        at_ += take;
        into += take;
        n -= take;
        position_ += take;
    }
    return true;
}

bool BufferedFile::Skip(uint64_t n) {
    const uint64_t buffered = end_ - at_;
    if (n <= buffered) {
        at_ += static_cast<size_t>(n);
        position_ += n;
        return true;
    }
    const uint64_t target = position_ + n;
#ifdef _WIN32
    if (::_lseeki64(fd_, static_cast<__int64>(target), SEEK_SET) < 0) return false;
#else
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return false;
#endif
    at_ = end_ = 0;
    position_ = target;
    return true;
}

bool BufferedFile::Fill() {
    for (;;) {
        const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at_ = 0;
        end_ = static_cast<size_t>(got);
        return true;
    }
}

}  // namespace handoff
