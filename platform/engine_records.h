#pragma once

// The records that pass between the program and its companion engine, and
// the frames that carry them over the engine's local socket. Both sides use
// this one module so the layouts cannot drift apart.
//
// A record keeps the block layout the engine has always taken: fixed
// UTF-16LE fields, each NUL-terminated and cut to fit, little-endian
// integers. On the socket each one travels as a frame:
//   uint32 kind, uint32 dwData, uint32 cbData, then cbData bytes of block.
// kind 1 is a record (a request, or one of the engine's reports), kind 2 the
// result that ends a request (dwData carries the result; the block may hold
// the engine's error text in UTF-16LE), kind 3 asks the engine to close.
//
// The link is a Unix-domain socket in the private per-user folder on POSIX
// systems and a named pipe on Windows. Windows 10 has Unix-domain sockets
// too, but they give no peer credentials there (no SO_PEERCRED), older
// Windows and Wine lack them, while a pipe takes an access list that admits
// the user alone, refuses remote clients, and names the process at each end
// (GetNamedPipeServerProcessId), so the program knows it talks to the engine
// it started.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>
#ifdef _WIN32
#include <cstdint>
#endif

namespace platform {

constexpr uint32_t kRecordConnect = 1124;
constexpr uint32_t kRecordCreateFolder = 1125;
constexpr uint32_t kRecordSaveItem = 1126;
// Ours: the folder holding "FolderRecords.mrec", the own properties and the
// place of the folder the next folder record makes.
constexpr uint32_t kRecordFolderProperties = 1127;
constexpr uint32_t kReportPstSize = 3;
constexpr uint32_t kReportSavedPst = 4;
// Ours: the file a PST is being written into until it is finished (its
// final name followed by ".partial"), laid out as report 4.
constexpr uint32_t kReportPstBegun = 5;

constexpr size_t kConnectRecordSize = 3042;
constexpr size_t kFolderRecordSize = 10004;
constexpr size_t kItemRecordSize = 1204;
constexpr size_t kFolderPropertiesRecordSize = 604;
constexpr size_t kPstSizeReportSize = 8;
constexpr size_t kSavedPstReportSize = 1204;

// Field sizes in wide characters (two bytes each).
constexpr size_t kStoreFolderChars = 260;
constexpr size_t kStoreNameChars = 260;
constexpr size_t kFolderPathChars = 5000;
constexpr size_t kItemPathChars = 300;

// The one folder path the engine takes whole: every address book folder
// below it goes into it.
extern const wchar_t* const kAddressBookFolder;

// Writes `text` as UTF-16LE into the field of `chars` wide characters at
// `offset`, always NUL-terminated: a longer text is cut, never inside a
// surrogate pair. The rest of the field is zero.
void PutWideField(std::span<uint8_t> block, size_t offset, size_t chars, const std::wstring& text);
// The text of such a field, up to its first NUL or the field's end.
std::wstring GetWideField(std::span<const uint8_t> block, size_t offset, size_t chars);
void PutUint32(std::span<uint8_t> block, size_t offset, uint32_t v);
uint32_t GetUint32(std::span<const uint8_t> block, size_t offset);

std::vector<uint8_t> ConnectRecord(const std::wstring& storeFolder, const std::wstring& storeName);
std::vector<uint8_t> FolderRecord(const std::wstring& relativePath, int32_t classCode);
std::vector<uint8_t> ItemRecord(const std::wstring& workFolder, const std::wstring& target);
// 0: the folder (300 wide characters); 600: 32-bit 1.
std::vector<uint8_t> FolderPropertiesRecord(const std::wstring& folder);
std::vector<uint8_t> PstSizeReport(uint64_t size);
std::vector<uint8_t> SavedPstReport(const std::wstring& file, const std::wstring& storeName);

// The path as record 1125 carries it: an address book folder path is
// "All AddressBook Contacts\" alone.
std::wstring EngineFolderPath(const std::wstring& relativePath);

enum class FrameKind : uint32_t { Record = 1, Result = 2, Close = 3 };

struct Frame {
    FrameKind kind = FrameKind::Record;
    uint32_t dwData = 0;
    std::vector<uint8_t> block;
};

// The largest block either side accepts; the biggest record is 10004 bytes.
constexpr size_t kMaxFrameBlock = 65536;

enum class IoStatus { Ok, Closed, TimedOut, Failed, BadFrame };

// One end of the link: a socket descriptor, or on Windows the HANDLE of a
// named pipe opened for overlapped I/O.
#ifdef _WIN32
using LinkHandle = intptr_t;
constexpr LinkHandle kNoLink = -1;
#else
using LinkHandle = int;
constexpr LinkHandle kNoLink = -1;
#endif

// Sends or receives one whole frame within `timeoutMs` (negative: no limit).
// Never raises SIGPIPE.
IoStatus WriteFrame(LinkHandle link, const Frame& frame, int timeoutMs);
// Sends frames one after another as one write (the same bytes as a
// WriteFrame each), so the reader wakes once for all of them.
IoStatus WriteFrames(LinkHandle link, const std::vector<Frame>& frames, int timeoutMs);
IoStatus ReadFrame(LinkHandle link, Frame& frame, int timeoutMs);
void CloseLink(LinkHandle link);
// Waits until data arrives or the other end goes (Ok either way: the read
// that follows tells which), up to `timeoutMs` (negative: no limit).
IoStatus WaitReadable(LinkHandle link, int timeoutMs);

#ifdef _WIN32
// The engine's end: the pipe `name`, one instance, open to the current user
// alone and to no remote client. kNoLink when it cannot be made (or exists).
LinkHandle CreateEnginePipe(const std::filesystem::path& name);
// Waits up to `timeoutMs` for the program to connect.
bool AwaitEngineClient(LinkHandle pipe, int timeoutMs);
// The program's end: connects to the pipe `name` when the process serving
// it is `serverPid` (the engine we started); kNoLink otherwise.
LinkHandle ConnectEnginePipe(const std::filesystem::path& name, uint32_t serverPid);
#else
// True when the process at the other end of the connected local socket `fd`
// runs as `uid`. `pid`, when given, receives that process's id.
bool PeerIsUser(int fd, uid_t uid, pid_t* pid = nullptr);
// Binds the socket `fd` to `path`, or connects it there, however long the
// folder's path is: a socket address holds 107 bytes, so a longer path is
// reached through a descriptor of its folder (/proc/self/fd/N/name), which
// keeps the socket in the private folder. False with errno set.
bool BindUnixSocket(int fd, const std::filesystem::path& path);
bool ConnectUnixSocket(int fd, const std::filesystem::path& path);
#endif

// The program's end of the link to the engine `enginePid` listening at
// `path` (EngineSocketPath): kNoLink unless the process at the other end is
// that engine, run by this user.
LinkHandle ConnectToEngine(const std::filesystem::path& path, uint32_t enginePid);
// Removes what an engine that never got as far as connecting left of the
// link's name: its socket file. A pipe goes with its last handle.
void RemoveEngineLinkName(const std::filesystem::path& path);

// Removes the sockets in `folder` that engines which never got a
// connection left (an engine removes its own once connected): those nobody
// listens on and older than two minutes, so an engine starting now keeps
// its own. Returns how many went. Nothing to do for pipes.
size_t RemoveDeadEngineSockets(const std::filesystem::path& folder);

// "<GUID>" followed by a GUID in registry form, nothing else: the only
// names the engine takes, so a name can never lead out of its folder.
bool IsEngineWindowName(const std::wstring& name);

// The socket that the engine named `windowName` listens on, inside the
// private per-user folder, whatever the length of its path; empty when
// there is no such folder. On Windows the pipe's name,
// \\.\pipe\morvane-<user SID>-<window name>.
std::filesystem::path EngineSocketPath(const std::wstring& windowName);

}  // namespace platform
