#pragma once

// Files through the operating system's own calls, for the places where the
// standard library cannot say what we need: a store opened so that nobody
// else may have it open at the same time, a new file that must not replace
// anything already there (a planted link included), reads and writes at an
// offset. Paths stay wide on Windows all the way to CreateFileW.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace platform {

enum class FileOpen { Ok, Failed, Locked, NotRegular, Exists };

// Writes a whole new file that appears under `target` only once all of it
// is written, with no name of its own before (no temporary entry to make,
// rename and look up in the folder). Exists: `target` is taken, nothing was
// written there; Unsupported: the system cannot do it this way (the caller
// writes the file another way); Failed: the write failed, nothing appeared,
// and `error` (when given) has the system's reason.
enum class WholeFile { Done, Exists, Unsupported, Failed };
WholeFile WriteWholeNewFile(const std::filesystem::path& target, const void* data, size_t n,
                            std::wstring* error = nullptr);

class NativeFile {
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;

    // An existing plain file for reading. With `exclusive`, nobody else may
    // have it open while we do and nobody may open it after us: share mode 0
    // on Windows, a non-blocking exclusive lock elsewhere. Never waits (a
    // FIFO given by mistake does not hang).
    FileOpen OpenRead(const std::filesystem::path& path, bool exclusive);
    // A new file for reading and writing; fails (Exists) when anything of
    // that name is there already. `privateToUser`: closed to other users
    // (mode 0600; on Windows the folder's own access list applies).
    FileOpen CreateNew(const std::filesystem::path& path, bool privateToUser);
    // A plain file for writing over what it holds, made when missing: the
    // old bytes stay until written over or cut off with SetLength, so a file
    // written again and again keeps the system's cache pages instead of
    // having them freed and new ones cleared. A symbolic link in its place
    // is refused, as with CreateNew.
    FileOpen OpenRewrite(const std::filesystem::path& path, bool privateToUser);
    // A second handle on the file `other` has open, for reading from
    // another thread: it shares the first one's lock (and its size).
    FileOpen OpenDuplicateOf(const NativeFile& other);

    bool IsOpen() const;
    uint64_t Size() const { return size_; }
    // Up to n bytes at `offset`; fewer at the end of the file, 0 on failure.
    size_t ReadAt(uint64_t offset, void* buffer, size_t n) const;
    // All n bytes at `offset`, or false.
    bool WriteAt(uint64_t offset, const void* data, size_t n);
    bool SetLength(uint64_t length);
    bool Flush();
    // Tells the system the file will be read from start to end, so that it
    // reads further ahead (a hint; nothing happens where there is none).
    void AdviseSequential() const;
    // Starts writing `n` bytes at `offset` out to the disk without waiting
    // (a hint; nothing happens where there is none).
    void StartWriteback(uint64_t offset, uint64_t n) const;
    // Waits until `n` bytes at `offset` are written out (as StartWriteback
    // began) and lets the system drop them from its cache: a large file
    // written once then reuses the same few pages rather than filling the
    // cache (and clearing new pages) with bytes nobody reads again. Not a
    // flush: Flush still makes the file durable.
    void DropWritten(uint64_t offset, uint64_t n) const;
    // False when closing lost data.
    bool Close();

    // What the last failing call of this object met, in words.
    const std::wstring& ErrorText() const { return error_; }

private:
    void NoteError();
#ifdef _WIN32
    // Keeps `handle`, just opened, when it is a plain file on disk (and,
    // with `refuseLinks`, not a link or folder); else closes it.
    FileOpen TakeIfRegular(void* handle, bool refuseLinks);
    void* handle_ = nullptr;
#else
    // Keeps `fd`, just opened, when it is a plain file; else closes it.
    FileOpen TakeIfRegular(int fd);
    int fd_ = -1;
#endif
    uint64_t size_ = 0;
    std::wstring error_;
};

// fopen with a path that stays wide on Windows.
std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode);
// A new file for writing through stdio ("wbx"): null when anything of that
// name is there already.
std::FILE* CreateNewStdioFile(const std::filesystem::path& path);

// The descriptor under a stdio file, for libraries that write through one.
int StdioDescriptor(std::FILE* file);
// open() flags that read a file's bytes as they are (Windows' C library
// would otherwise turn line ends around).
int ReadOnlyBinaryFlags();

// The path as UTF-8 bytes, for libraries that take UTF-8 file names (GLib,
// GMime) and for messages.
std::string PathToUtf8(const std::filesystem::path& path);

uint32_t CurrentProcessId();

// The local time of `t`; false when it has none.
bool LocalTime(std::time_t t, std::tm& out);

// The offset from UTC, in seconds, of `local`, which LocalTime gave for `t`.
long UtcOffsetSeconds(std::time_t t, const std::tm& local);

// The text of the system's last error (errno, or GetLastError on Windows).
std::wstring LastSystemErrorText();

}  // namespace platform
