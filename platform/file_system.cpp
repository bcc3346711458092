/*
 * Checks, makes, moves, removes and flushes files and folders by path, with one body of code over
 * Win32 calls and one over POSIX calls. Calls that take an `error` string mostly fill it from
 * LastSystemErrorText, which reads the system's last error code, so it has to run before another
 * system call can change that code. FolderFlush keeps state between calls: Open must succeed
 * before Flush or FlushNames can return true, and Close or the destructor ends that. The interrupt
 * handler is one pointer shared by OnInterrupt and the system callback it installs.
 */
#include "platform/file_system.h"

#include "platform/native_file.h"
#include "platform/temp_paths.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {
// Null means there is nothing to call; both callbacks test for it. OnInterrupt sets it before
// installing the callback, so the first event already finds the handler.
void (*g_interrupt)() = nullptr;
}  // namespace

#ifdef _WIN32

// A failure of whatever sort, a denied one included, leaves the kind at Missing, so Missing does
// not prove the name is free.
EntryInfo EntryAt(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EntryInfo info;
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return info;
    // The order matters: a junction carries both the reparse point and the directory bit, and
    // testing for a directory first would report it as a plain folder.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        info.kind = EntryKind::Link;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = EntryKind::Directory;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        info.kind = EntryKind::Other;
    else {
        info.kind = EntryKind::File;
        // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The cast comes
        // first because shifting a 32-bit value by 32 would not work.
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return info;
}

MakeFolderResult MakeFolder(const fs::path& p, std::wstring& error) {
    // No security attributes: the folder takes the access list of the one
    // it is made in, as every folder the user makes does.
    if (CreateDirectoryW(p.c_str(), nullptr)) return MakeFolderResult::Made;
    // The system gives this code for a file of that name too, so Existed does not promise a
    // folder; EntryAt can tell.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return MakeFolderResult::Existed;
    error = LastSystemErrorText();
    return MakeFolderResult::Failed;
}

bool CanWriteInFolder(const fs::path& p, std::wstring& error) {
    // Opening the folder for adding files asks its access list the very
    // question; backup semantics is what lets CreateFileW open a folder.
    HANDLE h = CreateFileW(p.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastSystemErrorText();
        return false;
    }
    // Opening was the whole test; nothing was created in the folder.
    CloseHandle(h);
    return true;
}

bool MoveNoReplace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` is there.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_COPY_ALLOWED is left out here and in MoveNoReplace, so a file is not moved to another
// volume by copying; such a move fails.
bool MoveReplacing(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const fs::path& p) { return DeleteFileW(p.c_str()) != 0; }

FolderFlush::~FolderFlush() { Close(); }

// Holds no handle on Windows: it checks that a real folder, not a link, stands there and notes
// that it is open. Closing first means a failed Open leaves the object closed, whatever it held
// before.
bool FolderFlush::Open(const fs::path& folder, std::wstring& error) {
    Close();
    if (EntryAt(folder).kind != EntryKind::Directory) {
        error = L"not a folder";
        return false;
    }
    folder_ = folder;
    open_ = true;
    return true;
}

bool FolderFlush::IsOpen() const { return open_; }

// Makes no system call and leaves `error` alone, so false means just that no Open is in force.
bool FolderFlush::Flush(std::wstring& error) {
    (void)error;
    // Each file was flushed as it was written; the folder's entries are
    // written through by NTFS itself.
    return open_;
}

bool FolderFlush::FlushNames(std::wstring& error) { return Flush(error); }

void FolderFlush::Close() {
    open_ = false;
    folder_.clear();
}

bool FlushFileAt(const fs::path& file, std::wstring& error) {
    // FlushFileBuffers needs a handle with write access, hence GENERIC_WRITE though nothing is
    // written. The reparse flag opens a link itself, not its target.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastSystemErrorText();
        return false;
    }
    const bool ok = FlushFileBuffers(h) != 0;
    // Read before CloseHandle, which could change the last error.
    if (!ok) error = LastSystemErrorText();
    CloseHandle(h);
    return ok;
}

std::string ComputerName() {
    wchar_t name[256];
    DWORD n = 256;
    // `n` goes in as the room in the buffer and comes back as the length without the closing null,
    // which is what the string below is built from.
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n) || n == 0) return "localhost";
    return WideToUtf8(std::wstring(name, n));
}

fs::path EnvironmentPath(const char* name) {
    const wchar_t* v = _wgetenv(Utf8ToWide(name).c_str());
    return v != nullptr && *v != L'\0' ? fs::path(v) : fs::path{};
}

fs::path HomeFolder() { return EnvironmentPath("USERPROFILE"); }

std::FILE* OpenScratchFile() {
    const fs::path folder = PrivateTempFolder();
    if (folder.empty()) return nullptr;
    // Each attempt has a fresh name, and CREATE_NEW refuses one already taken. Only that refusal
    // is worth another try; other errors would come back the same, so they end the loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const fs::path p = folder / (NewGuidText() + L".tmp");
        HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        // From here the descriptor owns the handle, and after _fdopen the stream owns the
        // descriptor. Each failure therefore closes just the outermost owner: CloseHandle, then
        // _close.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "w+b");
        if (f == nullptr) _close(fd);
        return f;
    }
    return nullptr;
}

bool SeekFile(std::FILE* f, uint64_t offset) { return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0; }

namespace {
BOOL WINAPI OnConsoleEvent(DWORD kind) {
    // TRUE stops the system's default handling, which would end the process. Other events, such as
    // closing the console, get FALSE and go on to the next handler.
    if ((kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) && g_interrupt != nullptr) {
        g_interrupt();
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void OnInterrupt(void (*handler)()) {
    g_interrupt = handler;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

#else  // POSIX

EntryInfo EntryAt(const fs::path& p) {
    struct stat st {};
    EntryInfo info;
    if (::lstat(p.c_str(), &st) != 0) return info;
    // lstat describes the link itself, so this test can succeed; stat would describe the target.
    if (S_ISLNK(st.st_mode))
        info.kind = EntryKind::Link;
    else if (S_ISDIR(st.st_mode))
        info.kind = EntryKind::Directory;
    else if (S_ISREG(st.st_mode)) {
        info.kind = EntryKind::File;
        info.size = static_cast<uint64_t>(st.st_size);
    } else
        info.kind = EntryKind::Other;
    return info;
}

MakeFolderResult MakeFolder(const fs::path& p, std::wstring& error) {
    if (::mkdir(p.c_str(), 0700) == 0) return MakeFolderResult::Made;
    // EEXIST also comes back for a file or a link of that name, so Existed alone does not mean a
    // usable folder.
    if (errno == EEXIST) return MakeFolderResult::Existed;
    error = LastSystemErrorText();
    return MakeFolderResult::Failed;
}

bool CanWriteInFolder(const fs::path& p, std::wstring& error) {
    // Adding a name to a folder takes both write and search permission. access asks for the real
    // user, not the effective one.
    if (::access(p.c_str(), W_OK | X_OK) == 0) return true;
    error = LastSystemErrorText();
    return false;
}

bool MoveNoReplace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    // One step where the system has it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A taken name is the final answer. Other errors, such as a file system that does not know the
    // flag, go on to the hard link below.
    if (errno == EEXIST) return false;
#endif
    // A hard link never replaces what is there; a file system without
    // links gets a rename to a name nobody uses.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // lstat counts a dangling link as something there; stat would find nothing and let the rename
    // replace the link.
    struct stat st {};
    return ::lstat(to.c_str(), &st) != 0 && ::rename(from.c_str(), to.c_str()) == 0;
}

bool MoveReplacing(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const fs::path& p) { return ::unlink(p.c_str()) == 0; }

FolderFlush::~FolderFlush() { Close(); }

bool FolderFlush::Open(const fs::path& folder, std::wstring& error) {
    Close();
    // O_NOFOLLOW refuses a link in the last part of the path. Read-only is enough, as fsync and
    // syncfs need no write access.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        error = LastSystemErrorText();
        return false;
    }
    return true;
}

bool FolderFlush::IsOpen() const { return fd_ >= 0; }

bool FolderFlush::Flush(std::wstring& error) {
    if (fd_ < 0) {
        error = L"the folder is not open";
        return false;
    }
    // syncfs reports write-back errors met on the file system since this
    // descriptor was opened (Linux 5.8 on); the folder's own fsync puts its
    // new names on the disk.
    if (::syncfs(fd_) != 0 || ::fsync(fd_) != 0) {
        error = LastSystemErrorText();
        return false;
    }
    return true;
}

bool FolderFlush::FlushNames(std::wstring& error) {
    if (fd_ < 0) {
        error = L"the folder is not open";
        return false;
    }
    if (::fsync(fd_) != 0) {
        error = LastSystemErrorText();
        return false;
    }
    return true;
}

void FolderFlush::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the folder closed, so that a later Close, from Open or the destructor, does not close
    // a descriptor number since given to another file.
    fd_ = -1;
}

bool FlushFileAt(const fs::path& file, std::wstring& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = LastSystemErrorText();
        return false;
    }
    // fsync covers the file's data whichever descriptor wrote it, so a fresh read-only one serves
    // after the writer has closed its own.
    const bool ok = ::fsync(fd) == 0;
    if (!ok) error = LastSystemErrorText();
    ::close(fd);
    return ok;
}

std::string ComputerName() {
    char host[256] = {};
    // The last byte is held back from a zeroed buffer, so a name cut to fit still ends in a null.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
    return host;
}

fs::path EnvironmentPath(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? fs::path(v) : fs::path{};
}

fs::path HomeFolder() { return EnvironmentPath("HOME"); }

std::FILE* OpenScratchFile() { return std::tmpfile(); }

bool SeekFile(std::FILE* f, uint64_t offset) { return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0; }

namespace {
void OnSigint(int) {
    if (g_interrupt != nullptr) g_interrupt();
}
}  // namespace

void OnInterrupt(void (*handler)()) {
    g_interrupt = handler;
    // Zeroed flags leave out SA_RESTART, so a blocking call can return with EINTR after Ctrl-C;
    // NativeFile's read and write loops go round again on it.
    struct sigaction sa {};
    sa.sa_handler = &OnSigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

#endif

}  // namespace platform
