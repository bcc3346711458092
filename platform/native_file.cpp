/*
 * Wraps an open file in NativeFile, which holds one system handle and a size kept in memory, and
 * adds helpers for stdio streams, error text and local time, with separate code for Windows and
 * POSIX. Each open closes what was held before; OpenRead and OpenRewrite then pass the raw handle
 * to TakeIfRegular, which either keeps it or closes it. Reads and writes name their own offset, so
 * they do not depend on a file position, and they loop over short transfers. Close leaves an
 * earlier error text in place unless closing itself fails, so the first reason can still be read
 * afterwards.
 */
#include "platform/native_file.h"

#include "platform/text.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace platform {

std::string PathToUtf8(const fs::path& path) {
#ifdef _WIN32
    return WideToUtf8(path.wstring());
#else
    // The path's bytes go out as they are; nothing checks that they are valid UTF-8.
    return path.string();
#endif
}

#ifdef _WIN32

namespace {
std::wstring WindowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through this argument, hence the cast of a pointer's address. The text must go back through
    // LocalFree.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code without a system text still says something: 123456 would become "error 123456".
    std::wstring out = n > 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text != nullptr) LocalFree(text);
    // System texts end in a full stop and a line break; "Access is denied.\r\n" becomes "Access is
    // denied", fit to stand inside a longer message.
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L'.' || out.back() == L' '))
        out.pop_back();
    return out;
}
}  // namespace

std::wstring LastSystemErrorText() { return WindowsErrorText(GetLastError()); }

NativeFile::~NativeFile() { Close(); }

void NativeFile::NoteError() { error_ = LastSystemErrorText(); }

bool NativeFile::IsOpen() const { return handle_ != nullptr; }

FileOpen NativeFile::OpenRead(const fs::path& path, bool exclusive) {
    Close();
    // Share mode 0 keeps others from opening the file until it is closed, and makes this open fail
    // if someone has it open already. The shared mode lets others read and write but not delete or
    // rename it.
    const DWORD share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Kept before the text is made, since the calls that make it can change the last error and
        // the code is still needed to choose the result.
        const DWORD code = GetLastError();
        error_ = WindowsErrorText(code);
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? FileOpen::Locked : FileOpen::Failed;
    }
    return TakeIfRegular(h, false);
}

// Owns `handle` from the call on: it is either stored or closed, so callers must not close it
// after a refusal.
FileOpen NativeFile::TakeIfRegular(void* handle, bool refuseLinks) {
    HANDLE h = static_cast<HANDLE>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // When links are refused, a handle whose attributes cannot be read is refused as well.
    // OpenRead passes false, as its open follows links and the handle is already the target's.
    const bool link = refuseLinks && (!GetFileInformationByHandle(h, &info) ||
                                      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0);
    if (link || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        error_ = L"not a plain file";
        return FileOpen::NotRegular;
    }
    handle_ = h;
    size_ = static_cast<uint64_t>(size.QuadPart);
    return FileOpen::Ok;
}

// `other` must be another object, because Close runs before its handle is read. The size is copied
// once; later writes through one object do not update the other's.
FileOpen NativeFile::OpenDuplicateOf(const NativeFile& other) {
    Close();
    HANDLE h = nullptr;
    if (other.handle_ == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(other.handle_), GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        NoteError();
        return FileOpen::Failed;
    }
    handle_ = h;
    size_ = other.size_;
    return FileOpen::Ok;
}

FileOpen NativeFile::CreateNew(const fs::path& path, bool privateToUser) {
    (void)privateToUser;  // the private folders carry the access list; files inherit it
    Close();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error_ = WindowsErrorText(code);
        // Exists lets the caller tell a taken name, for which another name may do, from a real
        // failure.
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? FileOpen::Exists : FileOpen::Failed;
    }
    handle_ = h;
    size_ = 0;
    return FileOpen::Ok;
}

FileOpen NativeFile::OpenRewrite(const fs::path& path, bool privateToUser) {
    (void)privateToUser;  // the private folders carry the access list; files inherit it
    Close();
    // OPEN_ALWAYS keeps the old content, so after this open size_ is the old length, and bytes
    // past the new end stay until SetLength cuts them.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        NoteError();
        return FileOpen::Failed;
    }
    // Opened as the link itself, if it is one: refused, never written through.
    return TakeIfRegular(h, true);
}

// Returns how much was read. A short count means the end of the file or an error, and the two are
// not told apart.
size_t NativeFile::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    if (handle_ == nullptr) return 0;
    size_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < n) {
        OVERLAPPED at{};
        const uint64_t pos = offset + total;
        // The position is split into two 32-bit halves: 5368709120 (5 GiB) gives high 1 and low
        // 1073741824.
        at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        // The system's count is 32 bits wide, so a larger request goes in pieces of at most 1 GiB;
        // 3 GiB takes at least three rounds.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(n - total, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), out + total, want, &got, &at) || got == 0) break;
        total += got;
    }
    return total;
}

bool NativeFile::WriteAt(uint64_t offset, const void* data, size_t n) {
    if (handle_ == nullptr) return false;
    size_t total = 0;
    auto* in = static_cast<const unsigned char*>(data);
    while (total < n) {
        OVERLAPPED at{};
        const uint64_t pos = offset + total;
        at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        const DWORD want = static_cast<DWORD>(std::min<size_t>(n - total, 1u << 30));
        DWORD put = 0;
        // A write that succeeds but takes nothing also counts as a failure, or the loop would
        // never end.
        if (!WriteFile(static_cast<HANDLE>(handle_), in + total, want, &put, &at) || put == 0) {
            NoteError();
            return false;
        }
        total += put;
    }
    // The size only grows here: 100 bytes at offset 50 of a 120-byte file make it 150, while 100
    // bytes at offset 0 leave it at 120.
    if (offset + n > size_) size_ = offset + n;
    return true;
}

bool NativeFile::SetLength(uint64_t length) {
    LARGE_INTEGER at{};
    // SetEndOfFile cuts at the file pointer, so the pointer is moved first. Moving it does not
    // disturb ReadAt or WriteAt, which pass their own offsets.
    at.QuadPart = static_cast<LONGLONG>(length);
    if (handle_ == nullptr || !SetFilePointerEx(static_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(static_cast<HANDLE>(handle_))) {
        NoteError();
        return false;
    }
    size_ = length;
    return true;
}

// These three are hints about caching and write-back; doing nothing changes no file content.
void NativeFile::AdviseSequential() const {}
void NativeFile::StartWriteback(uint64_t, uint64_t) const {}
void NativeFile::DropWritten(uint64_t, uint64_t) const {}

bool NativeFile::Flush() {
    // FlushFileBuffers needs write access, so this fails on a file opened with OpenRead.
    if (handle_ == nullptr || !FlushFileBuffers(static_cast<HANDLE>(handle_))) {
        NoteError();
        return false;
    }
    return true;
}

bool NativeFile::Close() {
    bool ok = true;
    if (handle_ != nullptr) {
        ok = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
        if (!ok) NoteError();
    }
    // Cleared even when closing failed, so the destructor does not close the same handle value
    // again.
    handle_ = nullptr;
    size_ = 0;
    return ok;
}

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) {
    return _wfopen(path.c_str(), Utf8ToWide(mode).c_str());
}

// Unsupported means nothing was written, and the caller has to make the file another way.
WholeFile WriteWholeNewFile(const fs::path&, const void*, size_t, std::wstring*) { return WholeFile::Unsupported; }

std::FILE* CreateNewStdioFile(const fs::path& path) {
    // The C library here knows no "x" mode: create the file new first.
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool LocalTime(std::time_t t, std::tm& out) {
    if (localtime_s(&out, &t) == 0) return true;
    // The C library stops at the year 3000; the system's own calendar goes
    // to 30827, as far as a FILETIME reaches, so dates such as 9999-12-31
    // (Outlook's "none") still show.
    constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
    // Times before 1970 come here too, as localtime_s refuses them. Below the lower bound the sum
    // would be negative; at the upper one it is 922337203685 seconds, whose ticks still fit a
    // signed 64-bit number.
    if (t < -kEpochDiff || t > 910692730085LL) return false;
    // A FILETIME counts steps of 100 nanoseconds from 1601, ten million to the second; t = 0
    // becomes 116444736000000000.
    const uint64_t ticks = static_cast<uint64_t>(t + kEpochDiff) * 10000000ULL;
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    out = std::tm{};
    out.tm_year = local.wYear - 1900;
    out.tm_mon = local.wMonth - 1;
    out.tm_mday = local.wDay;
    out.tm_hour = local.wHour;
    out.tm_min = local.wMinute;
    out.tm_sec = local.wSecond;
    out.tm_wday = local.wDayOfWeek;
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int y = local.wYear;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Counted from 0, with the leap day added from March on: 1 March 2024 gives 59 + 1 - 1 + 1 =
    // 60.
    out.tm_yday = kDaysBefore[out.tm_mon] + out.tm_mday - 1 + (leap && out.tm_mon > 1 ? 1 : 0);
    // Negative means it is not known whether daylight saving time applies.
    out.tm_isdst = -1;
    return true;
}

int StdioDescriptor(std::FILE* file) { return _fileno(file); }

// Without _O_BINARY the C library would turn CR LF into LF and take a Ctrl-Z byte for the end of
// the file.
int ReadOnlyBinaryFlags() { return _O_RDONLY | _O_BINARY; }

long UtcOffsetSeconds(std::time_t t, const std::tm& local) {
    // The local time read as if it were UTC, less the moment itself. Worked
    // out by hand: _mkgmtime stops at the year 3000, as localtime_s does.
    const long long y = local.tm_year + 1900LL - (local.tm_mon < 2 ? 1 : 0);
    // Division rounds toward zero, so negative years are shifted to round down: year -1 gives -400
    // / 400 = -1, which keeps yoe between 0 and 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long m = local.tm_mon + 1;
    // Years are counted from March, which puts the leap day last: 1 March is day 0 and 1 January
    // is day 306.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves day 0 to 1 January 1970. That date has era 4,
    // yoe 369 and doe 135080: 584388 + 135080 - 719468 = 0.
    const long long days = era * 146097 + doe - 719468;
    const long long asUtc = days * 86400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    // Positive east of Greenwich: a local time of 01:00 on 1 January 1970 for t = 0 gives 3600.
    // `local` must be the local time of this same `t`.
    return static_cast<long>(asUtc - static_cast<long long>(t));
}

#else  // POSIX

std::wstring LastSystemErrorText() { return Utf8ToWide(std::strerror(errno)); }

WholeFile WriteWholeNewFile(const fs::path& target, const void* data, size_t n, std::wstring* error) {
#ifdef O_TMPFILE
    // A file with no name in the target's folder, given its name by a link
    // once written: a save cut short leaves nothing, and a name that is
    // taken is never written over.
    fs::path folder = target.parent_path();
    // A bare file name has no parent part, and open needs a folder, so the current one is named.
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return WholeFile::Unsupported;
    const auto* in = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, in + done, n - done, static_cast<off_t>(done));
        // A signal before anything was written is no failure; the same bytes are tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that takes nothing is a full disk that says nothing.
            if (error != nullptr) *error = Utf8ToWide(std::strerror(w < 0 ? errno : ENOSPC));
            ::close(fd);
            return WholeFile::Failed;
        }
        done += static_cast<size_t>(w);
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a link to the open file; AT_SYMLINK_FOLLOW makes linkat name the file
    // itself and not that entry. An existing target makes it fail with EEXIST.
    const int linked = ::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    // Saved because close can change errno before the result is chosen below.
    const int why = errno;
    if (::close(fd) != 0 && linked == 0) {
        // Written data lost at close: the name goes again.
        if (error != nullptr) *error = Utf8ToWide(std::strerror(errno));
        ::unlink(target.c_str());
        return WholeFile::Failed;
    }
    if (linked == 0) return WholeFile::Done;
    // Without a link the unnamed file vanished at close, so after Unsupported the caller can start
    // afresh by another way.
    return why == EEXIST ? WholeFile::Exists : WholeFile::Unsupported;
#else
    (void)target;
    (void)data;
    (void)n;
    (void)error;
    return WholeFile::Unsupported;
#endif
}

NativeFile::~NativeFile() { Close(); }

void NativeFile::NoteError() { error_ = LastSystemErrorText(); }

bool NativeFile::IsOpen() const { return fd_ >= 0; }

FileOpen NativeFile::OpenRead(const fs::path& path, bool exclusive) {
    Close();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe;
    // TakeIfRegular then refuses the pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        NoteError();
        return FileOpen::Failed;
    }
    const FileOpen taken = TakeIfRegular(fd);
    if (taken != FileOpen::Ok) return taken;
    // flock is advisory: it holds off only programs that take the lock too. LOCK_NB makes a held
    // lock fail at once instead of waiting.
    if (exclusive && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        NoteError();
        ::close(fd_);
        // TakeIfRegular has already stored the descriptor, so a failed lock must undo that, or the
        // object would seem open.
        fd_ = -1;
        size_ = 0;
        return FileOpen::Locked;
    }
    return FileOpen::Ok;
}

FileOpen NativeFile::OpenDuplicateOf(const NativeFile& other) {
    Close();
    // The duplicate shares the open file, and with it the lock.
    const int fd = other.fd_ < 0 ? -1 : ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        NoteError();
        return FileOpen::Failed;
    }
    fd_ = fd;
    size_ = other.size_;
    return FileOpen::Ok;
}

FileOpen NativeFile::TakeIfRegular(int fd) {
    struct stat st {};
    // Asks the open descriptor and not the path, so what was checked is the very file used later,
    // even if the name changes hands.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = L"not a plain file";
        return FileOpen::NotRegular;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return FileOpen::Ok;
}

FileOpen NativeFile::CreateNew(const fs::path& path, bool privateToUser) {
    Close();
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateToUser ? 0600 : 0644);
    if (fd < 0) {
        // Taken before NoteError, since making the text may change errno.
        const bool exists = errno == EEXIST;
        NoteError();
        return exists ? FileOpen::Exists : FileOpen::Failed;
    }
    fd_ = fd;
    size_ = 0;
    return FileOpen::Ok;
}

FileOpen NativeFile::OpenRewrite(const fs::path& path, bool privateToUser) {
    Close();
    // Without O_TRUNC the old bytes stay and size_ starts at their length. The mode counts only
    // when the file is created here; an existing one keeps its own. A link fails in the open
    // itself, so it gives Failed and not NotRegular.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, privateToUser ? 0600 : 0644);
    if (fd < 0) {
        NoteError();
        return FileOpen::Failed;
    }
    return TakeIfRegular(fd);
}

size_t NativeFile::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    if (fd_ < 0) return 0;
    size_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < n) {
        const ssize_t r = ::pread(fd_, out + total, n - total, static_cast<off_t>(offset + total));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += static_cast<size_t>(r);
    }
    return total;
}

bool NativeFile::WriteAt(uint64_t offset, const void* data, size_t n) {
    if (fd_ < 0) return false;
    size_t total = 0;
    auto* in = static_cast<const unsigned char*>(data);
    while (total < n) {
        const ssize_t w = ::pwrite(fd_, in + total, n - total, static_cast<off_t>(offset + total));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of zero bytes sets no errno, so a full disk is named here, or NoteError
            // would report some older error.
            if (w == 0) errno = ENOSPC;
            NoteError();
            return false;
        }
        total += static_cast<size_t>(w);
    }
    if (offset + n > size_) size_ = offset + n;
    return true;
}

bool NativeFile::SetLength(uint64_t length) {
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        NoteError();
        return false;
    }
    size_ = length;
    return true;
}

void NativeFile::AdviseSequential() const {
    // A length of 0 means to the end of the file.
    if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void NativeFile::StartWriteback(uint64_t offset, uint64_t n) const {
#ifdef __linux__
    // The write-back is started but not waited for. Zero bytes must be kept out, because
    // sync_file_range takes 0 as everything to the end of the file.
    if (fd_ >= 0 && n > 0)
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)n;
#endif
}

void NativeFile::DropWritten(uint64_t offset, uint64_t n) const {
    // Zero would mean the whole rest of the file to both calls below. On Linux the range is
    // written out and waited for first, because POSIX_FADV_DONTNEED does not drop pages that are
    // still unwritten.
    if (fd_ < 0 || n == 0) return;
#ifdef __linux__
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(n),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#endif
    ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
}

bool NativeFile::Flush() {
    if (fd_ < 0 || ::fsync(fd_) != 0) {
        NoteError();
        return false;
    }
    return true;
}

bool NativeFile::Close() {
    bool ok = true;
    if (fd_ >= 0) {
        ok = ::close(fd_) == 0;
        if (!ok) NoteError();
    }
    // Forgotten even after a failed close: Linux has released the number by then, and a second
    // close could hit a file opened since.
    fd_ = -1;
    size_ = 0;
    return ok;
}

std::FILE* OpenStdioFile(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// The "x" makes fopen fail when the name exists, so nothing is overwritten.
std::FILE* CreateNewStdioFile(const fs::path& path) { return std::fopen(path.c_str(), "wbx"); }

int StdioDescriptor(std::FILE* file) { return ::fileno(file); }

int ReadOnlyBinaryFlags() { return O_RDONLY; }

// Relies on tm_gmtoff, which localtime_r fills in; a tm put together by hand would not have it.
long UtcOffsetSeconds(std::time_t, const std::tm& local) { return local.tm_gmtoff; }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool LocalTime(std::time_t t, std::tm& out) { return ::localtime_r(&t, &out) != nullptr; }

#endif

}  // namespace platform
