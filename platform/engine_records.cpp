#include "platform/engine_records.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/temp_paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {

const wchar_t* const kAddressBookFolder = L"All AddressBook Contacts";

void PutWideField(std::span<uint8_t> block, size_t offset, size_t chars, const std::wstring& text) {
    // A field that would run past the block is skipped whole, so the block stays untouched. No
    // characters at all would leave no room for the NUL.
    if (chars == 0 || offset + chars * 2 > block.size()) return;
    const std::string units = WideToUtf16Le(text);
    // One unit is kept back for the NUL: a field of 4 characters takes at most 3 units of the
    // text.
    size_t keep = std::min(units.size() / 2, chars - 1);
    // A high surrogate without its partner would make the cut text invalid.
    if (keep > 0) {
        // The last kept unit is put together from its two bytes, low byte first. It is dropped
        // only when the text was really cut: with 4 characters and a surrogate pair in units 3 and
        // 4, keep goes from 3 to 2.
        const uint16_t last = static_cast<uint16_t>(static_cast<uint8_t>(units[2 * keep - 2]) |
                                                    (static_cast<uint8_t>(units[2 * keep - 1]) << 8));
        if (keep < units.size() / 2 && last >= 0xD800 && last <= 0xDBFF) --keep;
    }
    // Clearing the whole field first supplies the NUL and wipes any longer text the block held
    // there before.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(offset),
              block.begin() + static_cast<std::ptrdiff_t>(offset + chars * 2), uint8_t{0});
    std::memcpy(block.data() + offset, units.data(), keep * 2);
}

std::wstring GetWideField(std::span<const uint8_t> block, size_t offset, size_t chars) {
    if (offset >= block.size()) return {};
    // The field is clipped to what the block still holds, rounded down to whole units: 5 bytes
    // left give 4.
    const size_t bytes = std::min(chars * 2, (block.size() - offset) & ~size_t{1});
    // Steps by whole units and stops only when both bytes are zero, since an "A" is 41 00 and a
    // single zero byte ends nothing. A field without a NUL is read to its end.
    size_t n = 0;
    while (n + 1 < bytes && (block[offset + n] != 0 || block[offset + n + 1] != 0)) n += 2;
    return Utf16LeToWide(block.data() + offset, n);
}

// Writes low byte first whatever the machine's own order: 1125 is 0x465 and becomes 65 04 00 00. A
// value that does not fit is left out.
void PutUint32(std::span<uint8_t> block, size_t offset, uint32_t v) {
    if (offset + 4 > block.size()) return;
    for (int i = 0; i < 4; ++i) block[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetUint32(std::span<const uint8_t> block, size_t offset) {
    // A block too short reads as 0, which a caller cannot tell from a stored 0, so the length has
    // to be checked where that matters.
    if (offset + 4 > block.size()) return 0;
    uint32_t v = 0;
    // The byte is widened before the shift; as a promoted int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    for (int i = 0; i < 4; ++i) v |= uint32_t{block[offset + static_cast<size_t>(i)]} << (8 * i);
    return v;
}

std::vector<uint8_t> ConnectRecord(const std::wstring& storeFolder, const std::wstring& storeName) {
    // The two 500-character fields at 1040 and 2040 and the last two bytes
    // stay zero: the engine has never used them.
    std::vector<uint8_t> b(kConnectRecordSize, 0);
    PutWideField(b, 0, kStoreFolderChars, storeFolder);
    // 260 characters of two bytes each put this field at 520 and end it at 1040.
    PutWideField(b, 520, kStoreNameChars, storeName);
    return b;
}

std::vector<uint8_t> FolderRecord(const std::wstring& relativePath, int32_t classCode) {
    std::vector<uint8_t> b(kFolderRecordSize, 0);
    PutWideField(b, 0, kFolderPathChars, relativePath);
    // The path's 5000 characters fill bytes 0 to 9999, so the code takes the last four of 10004. A
    // negative code travels as its two's complement, -1 as FF FF FF FF.
    PutUint32(b, 10000, static_cast<uint32_t>(classCode));
    return b;
}

std::vector<uint8_t> ItemRecord(const std::wstring& workFolder, const std::wstring& target) {
    std::vector<uint8_t> b(kItemRecordSize, 0);
    PutWideField(b, 0, kItemPathChars, workFolder);
    // Both paths have 300 characters, so they start at 0 and 600 and the integer follows at 1200.
    PutWideField(b, 600, kItemPathChars, target);
    PutUint32(b, 1200, 3);
    return b;
}

std::vector<uint8_t> FolderPropertiesRecord(const std::wstring& folder) {
    std::vector<uint8_t> b(kFolderPropertiesRecordSize, 0);
    PutWideField(b, 0, kItemPathChars, folder);
    PutUint32(b, 600, 1);
    return b;
}

// The size needs all eight bytes, low byte first, because a store can pass 4 GB: 5 GiB is
// 0x140000000 and becomes 00 00 00 40 01 00 00 00.
std::vector<uint8_t> PstSizeReport(uint64_t size) {
    std::vector<uint8_t> b(kPstSizeReportSize);
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

std::vector<uint8_t> SavedPstReport(const std::wstring& file, const std::wstring& storeName) {
    std::vector<uint8_t> b(kSavedPstReportSize, 0);
    PutWideField(b, 0, 300, file);
    // The two fields end at 1200; the record's last four bytes stay zero.
    PutWideField(b, 600, 300, storeName);
    return b;
}

std::wstring EngineFolderPath(const std::wstring& relativePath) {
    const std::wstring book = kAddressBookFolder;
    // The comparison is case-sensitive and looks at the start of the path only; a path shorter
    // than the folder's name never matches and is returned as it came.
    if (relativePath.compare(0, book.size(), book) == 0) return book + L"\\";
    return relativePath;
}

#ifdef _WIN32

namespace {

using Clock = std::chrono::steady_clock;

// Turns the shared deadline into the time left for one wait. A deadline already passed gives 0,
// which still picks up an operation that has finished, and the cap of 1 << 30 ms keeps the value
// clear of INFINITE.
DWORD RemainingMs(bool limited, Clock::time_point deadline) {
    if (!limited) return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 1 << 30));
}

HANDLE H(LinkHandle link) { return reinterpret_cast<HANDLE>(link); }

// One overlapped read or write on the pipe, waited for until the deadline;
// cancelled and waited out on a timeout so the buffer is free again.
IoStatus Transfer(LinkHandle link, bool write, uint8_t* data, DWORD size, DWORD& done, bool limited,
                  Clock::time_point deadline) {
    OVERLAPPED ov{};
    // A manual-reset event stays signalled once the operation ends, so both the wait below and
    // GetOverlappedResult can see it.
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return IoStatus::Failed;
    done = 0;
    // No byte count is asked for here; GetOverlappedResult gives it for operations that finish at
    // once and for pending ones alike.
    BOOL ok = write ? WriteFile(H(link), data, size, nullptr, &ov) : ReadFile(H(link), data, size, nullptr, &ov);
    IoStatus status = IoStatus::Ok;
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        const DWORD e = GetLastError();
        // These three errors mean the other end has gone, which callers get as Closed rather than
        // Failed.
        status = e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED ? IoStatus::Closed
                                                                                               : IoStatus::Failed;
    } else {
        const DWORD w = WaitForSingleObject(ov.hEvent, RemainingMs(limited, deadline));
        if (w != WAIT_OBJECT_0) {
            // CancelIo only requests the cancellation. The system may still use the buffer and ov,
            // which is on this stack, until the waiting GetOverlappedResult call returns.
            CancelIo(H(link));
            status = w == WAIT_TIMEOUT ? IoStatus::TimedOut : IoStatus::Failed;
        }
        // The status test keeps a timeout from being overwritten by the error that the cancelled
        // operation then reports.
        if (!GetOverlappedResult(H(link), &ov, &done, TRUE) && status == IoStatus::Ok) {
            const DWORD e = GetLastError();
            status = e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED
                         ? IoStatus::Closed
                         : IoStatus::Failed;
        }
    }
    CloseHandle(ov.hEvent);
    // Zero bytes moved counts as Closed. Without this the loops in WriteAll and ReadAll could turn
    // forever without progress.
    if (status == IoStatus::Ok && done == 0 && size > 0) status = IoStatus::Closed;
    return status;
}

IoStatus WriteAll(LinkHandle link, const uint8_t* data, size_t size, bool limited, Clock::time_point deadline) {
    while (size > 0) {
        DWORD done = 0;
        // Pieces of at most 1 MiB keep the count within a DWORD. All pieces share one deadline, so
        // the limit covers the whole transfer and not each piece.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
        if (IoStatus s = Transfer(link, true, const_cast<uint8_t*>(data), want, done, limited, deadline);
            s != IoStatus::Ok)
            return s;
        data += done;
        size -= done;
    }
    return IoStatus::Ok;
}

IoStatus ReadAll(LinkHandle link, uint8_t* data, size_t size, bool limited, Clock::time_point deadline) {
    while (size > 0) {
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
        if (IoStatus s = Transfer(link, false, data, want, done, limited, deadline); s != IoStatus::Ok) return s;
        data += done;
        size -= done;
    }
    return IoStatus::Ok;
}

}  // namespace

void CloseLink(LinkHandle link) {
    // kNoLink is accepted and ignored; as a handle value, -1 also stands for the current process.
    if (link != kNoLink) CloseHandle(H(link));
}

IoStatus WaitReadable(LinkHandle link, int timeoutMs) {
    // A pipe cannot be waited on for data without starting a read, so it is
    // looked at, briefly sleeping in between.
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    DWORD pause = 1;
    for (;;) {
        DWORD available = 0;
        // A failed peek is Ok as well: the read that follows meets the same condition and reports
        // it.
        if (!PeekNamedPipe(H(link), nullptr, 0, nullptr, &available, nullptr) || available > 0) return IoStatus::Ok;
        // Tested after the peek, so a timeout of 0 still looks once.
        if (limited && Clock::now() >= deadline) return IoStatus::TimedOut;
        Sleep(pause);
        // The sleeps run 1, 2, 4, 8, 16 and then 20 ms: quick for a prompt answer, cheap for a
        // long wait.
        pause = std::min<DWORD>(pause * 2, 20);
    }
}

LinkHandle CreateEnginePipe(const fs::path& name) {
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) return kNoLink;
    // The P keeps inherited entries out, and the single entry grants full access to this user's
    // SID. Nobody else is listed, so nobody else is admitted.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return kNoLink;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail when the name is already in use, instead
    // of joining a pipe that another process made.
    HANDLE h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                65536, 65536, 0, &sa);
    // The descriptor was allocated by the conversion and is needed only during the create call, so
    // it is freed whether or not that succeeded.
    LocalFree(sd);
    return h == INVALID_HANDLE_VALUE ? kNoLink : reinterpret_cast<LinkHandle>(h);
}

bool AwaitEngineClient(LinkHandle pipe, int timeoutMs) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return false;
    bool connected = false;
    if (ConnectNamedPipe(H(pipe), &ov)) {
        // ConnectNamedPipe reports a client that came between the pipe's creation and this call as
        // the error ERROR_PIPE_CONNECTED, so the next branch counts as success too.
        connected = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
        connected = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
            WAIT_OBJECT_0) {
            DWORD unused = 0;
            connected = GetOverlappedResult(H(pipe), &ov, &unused, FALSE) != 0;
        } else {
            // The pending connect refers to ov on this stack, so it is cancelled and waited out
            // before returning.
            CancelIo(H(pipe));
            DWORD unused = 0;
            GetOverlappedResult(H(pipe), &ov, &unused, TRUE);
        }
    }
    CloseHandle(ov.hEvent);
    return connected;
}

LinkHandle ConnectEnginePipe(const fs::path& name, uint32_t serverPid) {
    // Identification only: the engine may not act as us with our token.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoLink;
    ULONG pid = 0;
    // A name does not prove who serves it, so the server's process id is compared before any byte
    // is sent.
    if (!GetNamedPipeServerProcessId(h, &pid) || pid != serverPid) {
        CloseHandle(h);
        return kNoLink;
    }
    return reinterpret_cast<LinkHandle>(h);
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// The same as on Windows, but poll takes -1 for no limit.
int RemainingMs(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd; Ok, TimedOut or Failed.
IoStatus WaitFor(int fd, short events, bool limited, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, RemainingMs(limited, deadline));
        if (r > 0) return IoStatus::Ok;  // readable, writable, or hung up: the call that follows tells
        if (r == 0) return IoStatus::TimedOut;
        // A signal only interrupts the wait. The next turn works out the time left afresh, so
        // signals cannot stretch the deadline.
        if (errno != EINTR) return IoStatus::Failed;
    }
}

IoStatus WriteAll(int fd, const uint8_t* data, size_t size, bool limited, Clock::time_point deadline) {
    while (size > 0) {
        if (IoStatus s = WaitFor(fd, POLLOUT, limited, deadline); s != IoStatus::Ok) return s;
        // MSG_NOSIGNAL turns a vanished reader into EPIPE instead of a SIGPIPE, and MSG_DONTWAIT
        // makes a full socket return at once, so only the poll above waits and the deadline holds.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return errno == EPIPE || errno == ECONNRESET ? IoStatus::Closed : IoStatus::Failed;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return IoStatus::Ok;
}

IoStatus ReadAll(int fd, uint8_t* data, size_t size, bool limited, Clock::time_point deadline) {
    while (size > 0) {
        if (IoStatus s = WaitFor(fd, POLLIN, limited, deadline); s != IoStatus::Ok) return s;
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        // size is above zero here, so a result of 0 can only mean that the other end has closed.
        if (n == 0) return IoStatus::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Failed;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return IoStatus::Ok;
}

}  // namespace

void CloseLink(LinkHandle link) {
    if (link >= 0) ::close(link);
}

IoStatus WaitReadable(LinkHandle link, int timeoutMs) {
    for (;;) {
        // poll reports a hang-up or an error even though only POLLIN is asked for, so a lost peer
        // ends the wait too.
        pollfd p{link, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return IoStatus::Ok;
        if (r == 0) return IoStatus::TimedOut;
        if (errno != EINTR) return IoStatus::Failed;
    }
}

bool PeerIsUser(int fd, uid_t uid, pid_t* pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer. pid is filled in even when the user
    // turns out to be another one, so only a true result makes it meaningful.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (pid != nullptr) *pid = cred.pid;
    return cred.uid == uid;
}

#endif

// A frame is its kind, dwData and the block's size, then the block.
IoStatus WriteFrame(LinkHandle fd, const Frame& frame, int timeoutMs) {
    if (frame.block.size() > kMaxFrameBlock) return IoStatus::BadFrame;
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Header and block go into one buffer: a folder record of 10004 bytes is sent as 10016.
    std::vector<uint8_t> bytes(12 + frame.block.size());
    PutUint32(bytes, 0, static_cast<uint32_t>(frame.kind));
    PutUint32(bytes, 4, frame.dwData);
    PutUint32(bytes, 8, static_cast<uint32_t>(frame.block.size()));
    if (!frame.block.empty()) std::memcpy(bytes.data() + 12, frame.block.data(), frame.block.size());
    return WriteAll(fd, bytes.data(), bytes.size(), limited, deadline);
}

IoStatus WriteFrames(LinkHandle fd, const std::vector<Frame>& frames, int timeoutMs) {
    size_t total = 0;
    for (const Frame& f : frames) {
        // Every size is checked before anything is sent, so BadFrame means the link has not been
        // touched.
        if (f.block.size() > kMaxFrameBlock) return IoStatus::BadFrame;
        total += 12 + f.block.size();
    }
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::vector<uint8_t> bytes(total);
    size_t at = 0;
    for (const Frame& f : frames) {
        PutUint32(bytes, at, static_cast<uint32_t>(f.kind));
        PutUint32(bytes, at + 4, f.dwData);
        PutUint32(bytes, at + 8, static_cast<uint32_t>(f.block.size()));
        if (!f.block.empty()) std::memcpy(bytes.data() + at + 12, f.block.data(), f.block.size());
        // With blocks of 8 and 1204 bytes the second header starts at 20 and the total is 1236.
        at += 12 + f.block.size();
    }
    return WriteAll(fd, bytes.data(), bytes.size(), limited, deadline);
}

IoStatus ReadFrame(LinkHandle fd, Frame& frame, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    // One deadline covers header and block together.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    uint8_t head[12];
    if (IoStatus s = ReadAll(fd, head, sizeof head, limited, deadline); s != IoStatus::Ok) return s;
    const uint32_t kind = GetUint32(head, 0);
    const uint32_t size = GetUint32(head, 8);
    // Checked before the block is allocated, so a bad header cannot ask for up to 4 GB, and the
    // cast below meets only declared kinds.
    if (kind < 1 || kind > 3 || size > kMaxFrameBlock) return IoStatus::BadFrame;
    frame.kind = static_cast<FrameKind>(kind);
    frame.dwData = GetUint32(head, 4);
    frame.block.assign(size, 0);
    // An empty block returns Ok without reading. The frame is already changed by now, so its
    // contents count only when the result is Ok.
    return ReadAll(fd, frame.block.data(), size, limited, deadline);
}

bool IsEngineWindowName(const std::wstring& name) {
    const std::wstring prefix = L"<GUID>";
    // 38 is 32 hex digits, 4 hyphens and 2 braces; with the six characters of the literal prefix a
    // name has 44.
    if (name.size() != prefix.size() + 38 || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::wstring g = name.substr(prefix.size());
    for (size_t i = 0; i < g.size(); ++i) {
        const wchar_t c = g[i];
        if (i == 0) {
            if (c != L'{') return false;
        } else if (i == 37) {
            if (c != L'}') return false;
        } else if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') return false;
        } else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

#ifdef _WIN32
LinkHandle ConnectToEngine(const fs::path& path, uint32_t enginePid) { return ConnectEnginePipe(path, enginePid); }

void RemoveEngineLinkName(const fs::path&) {}

size_t RemoveDeadEngineSockets(const fs::path&) { return 0; }
#else
size_t RemoveDeadEngineSockets(const fs::path& folder) {
    size_t removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = Utf8ToWide(it->path().filename().string());
        std::error_code kind;
        if (!IsEngineWindowName(name) || !fs::is_socket(fs::symlink_status(it->path(), kind))) continue;
        const auto age = now - fs::last_write_time(it->path(), kind);
        if (kind || age < std::chrono::minutes(2)) continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool listening = ConnectUnixSocket(fd, it->path());
        const int why = errno;
        ::close(fd);
        if (!listening && why == ECONNREFUSED) removed += fs::remove(it->path(), kind) ? 1 : 0;
    }
    return removed;
}

namespace {

// Calls `use` with the socket address of `path`: the path itself when it
// fits, else the name inside a descriptor of its folder.
template <typename Use>
bool WithUnixAddress(const fs::path& path, Use use) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    if (p.size() < sizeof addr.sun_path) {
        std::copy(p.begin(), p.end(), addr.sun_path);
        return use(addr);
    }
    const std::string name = path.filename().native();
    const int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const std::string via = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    bool ok = false;
    if (via.size() < sizeof addr.sun_path) {
        std::copy(via.begin(), via.end(), addr.sun_path);
        ok = use(addr);
    } else {
        errno = ENAMETOOLONG;
    }
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return ok;
}

}  // namespace

bool BindUnixSocket(int fd, const fs::path& path) {
    return WithUnixAddress(path, [fd](const sockaddr_un& a) {
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    });
}

bool ConnectUnixSocket(int fd, const fs::path& path) {
    return WithUnixAddress(path, [fd](const sockaddr_un& a) {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    });
}

LinkHandle ConnectToEngine(const fs::path& path, uint32_t enginePid) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoLink;
    pid_t peer = 0;
    if (!ConnectUnixSocket(fd, path) || !PeerIsUser(fd, ::getuid(), &peer) || static_cast<uint32_t>(peer) != enginePid) {
        ::close(fd);
        return kNoLink;
    }
    return fd;
}

void RemoveEngineLinkName(const fs::path& path) {
    std::error_code ec;
    // The error code form does not throw, and a file that is already gone is no error.
    fs::remove(path, ec);
}
#endif

fs::path EngineSocketPath(const std::wstring& windowName) {
    if (!IsEngineWindowName(windowName)) return {};
#ifdef _WIN32
    // Pipes live in one namespace for the whole machine: the user's SID in
    // the name keeps two users' engines apart; the access list keeps them
    // out of each other's.
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) return {};
    return fs::path(L"\\\\.\\pipe\\morvane-" + sid + L"-" + windowName);
#else
    const fs::path folder = PrivateTempFolder();
    if (folder.empty()) return {};
    return folder / WideToUtf8(windowName);
#endif
}

}  // namespace platform
