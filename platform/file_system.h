#pragma once

// Folder and file operations that must not follow links and must keep
// paths wide on Windows: what the mail store writer and the engine need
// beyond std::filesystem (which follows links in places and on Windows
// treats junctions as folders).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

enum class EntryKind { Missing, File, Directory, Link, Other };

// What stands at `p` itself, never what a link points to. On Windows any
// reparse point (symbolic link, junction, mount point) is a Link.
struct EntryInfo {
    EntryKind kind = EntryKind::Missing;
    uint64_t size = 0;
};
EntryInfo EntryAt(const std::filesystem::path& p);

enum class MakeFolderResult { Made, Existed, Failed };
// Makes one folder, closed to other users (mode 0700; on Windows the
// access list of the folder it is made in). `error` tells why on Failed.
MakeFolderResult MakeFolder(const std::filesystem::path& p, std::wstring& error);

// True when the user may make files in folder `p`; `error` tells why not.
bool CanWriteInFolder(const std::filesystem::path& p, std::wstring& error);

// Moves `from` to `to` without ever replacing anything at `to`.
bool MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to`, replacing a file there (atomically where the
// system can).
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes one file (or a link, never what it points to).
bool RemoveFile(const std::filesystem::path& p);

// Puts what was written into one folder on the disk before a save says it
// is saved: opened when the folder's first file is about to be written, so
// that a write-back failure met after that is reported by Flush. On Linux
// the folder's whole file system is synced (one call, not one per file) and
// the folder itself, for the names in it. Windows has no such call: there
// each file is flushed as it is written (kFlushEachFile) and Flush does the
// folder alone.
class FolderFlush {
public:
    FolderFlush() = default;
    ~FolderFlush();
    FolderFlush(const FolderFlush&) = delete;
    FolderFlush& operator=(const FolderFlush&) = delete;
    // False (with the system's reason) when the folder cannot be opened.
    bool Open(const std::filesystem::path& folder, std::wstring& error);
    bool IsOpen() const;
    // True when everything written in the folder since Open is on the disk.
    bool Flush(std::wstring& error);
    // The folder's own names alone, for a folder whose files another's
    // Flush (kFlushSyncsFileSystem) has put on the disk.
    bool FlushNames(std::wstring& error);
    void Close();

private:
#ifdef _WIN32
    std::filesystem::path folder_;
    bool open_ = false;
#else
    int fd_ = -1;
#endif
};
#ifdef _WIN32
inline constexpr bool kFlushEachFile = true;
#else
inline constexpr bool kFlushEachFile = false;
#endif
// Whether a folder's Flush puts the whole file system on the disk, and
// with it what was written into the other folders.
inline constexpr bool kFlushSyncsFileSystem = !kFlushEachFile;
// Flushes one file already written (and closed) to the disk.
bool FlushFileAt(const std::filesystem::path& file, std::wstring& error);

// The machine's name, as UTF-8; "localhost" when it has none.
std::string ComputerName();

// An environment variable holding a path, read wide on Windows; empty when
// unset or empty.
std::filesystem::path EnvironmentPath(const char* name);
// The user's home folder ($HOME; %USERPROFILE% on Windows); empty when unknown.
std::filesystem::path HomeFolder();

// Windows file names cannot hold ':'.
#ifdef _WIN32
inline constexpr bool kColonInFileNames = false;
#else
inline constexpr bool kColonInFileNames = true;
#endif

// A scratch file open for reading and writing, gone when closed. Made in
// the user's private temporary folder on Windows, where the C library's
// tmpfile() would write to the root of the drive.
std::FILE* OpenScratchFile();
// fseek to a 64-bit offset (long is 32 bits on Windows).
bool SeekFile(std::FILE* f, uint64_t offset);

// Calls `handler` (from a signal or console thread: it may only set a
// flag) when the user presses Ctrl-C.
void OnInterrupt(void (*handler)());

}  // namespace platform
