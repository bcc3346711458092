#include "export/engine_link.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/engine_records.h"
#include "platform/temp_paths.h"
#include "platform/text.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform;

namespace export_ {

const wchar_t* const kEngineMissingText = L"Unable to open outlook engine";
const wchar_t* const kEngineUnreachableText = L"Can not comunicate with service";

namespace {

using Clock = std::chrono::steady_clock;

// The longest pause between two looks for the engine or for its exit.
constexpr std::chrono::milliseconds kLookPauseCap{5};

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

C1PelkoOutlookComunicator::~C1PelkoOutlookComunicator() { CloseEngine(); }

fs::path C1PelkoOutlookComunicator::EnginePath() {
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size()) return {};
    self.resize(n);
    return fs::path(self).parent_path() / L"morvane-engine.exe";
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "morvane-engine";
#endif
}

// The engine is looked for as soon as it may be there: each wait bounds how
// long to look, and an engine that comes up quickly does not cost it in full.
bool C1PelkoOutlookComunicator::WaitForEngine(std::chrono::milliseconds d) {
    if (sleep) {
        sleep(d);
        return TryConnect();
    }
    const Clock::time_point deadline = Clock::now() + d;
    // A look costs a few microseconds and the engine is usually up within
    // a few tens of milliseconds: look often, so as not to sleep long past
    // the moment it starts listening.
    auto pause = 1ms;
    for (;;) {
        if (TryConnect()) return true;
        if (ChildGone() || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, std::chrono::milliseconds(MsLeft(deadline))));
        pause = std::min(pause + 1ms, kLookPauseCap);
    }
}

#ifdef _WIN32
bool C1PelkoOutlookComunicator::ChildGone() {
    if (pid_ <= 0) return true;
    if (process_ == nullptr || WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) {
        if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
        process_ = nullptr;
        pid_ = 0;
        return true;
    }
    return false;
}

bool C1PelkoOutlookComunicator::TryConnect() {
    // Only the engine we started answers: the pipe is the user's own, and
    // the process serving it is our child.
    const LinkHandle link = ConnectEnginePipe(socketPath_, static_cast<uint32_t>(pid_));
    if (link == kNoLink) return false;
    fd_ = link;
    return true;
}

#else
bool C1PelkoOutlookComunicator::ChildGone() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = 0;
        return true;
    }
    return false;
}

bool C1PelkoOutlookComunicator::TryConnect() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = socketPath_.native();
    std::copy(p.begin(), p.end(), addr.sun_path);
    pid_t peer = 0;
    // Only the engine we started answers: our user, our child.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        !PeerIsUser(fd, ::getuid(), &peer) || peer != pid_) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

#endif

bool C1PelkoOutlookComunicator::ConnectEngine(const std::wstring& storeFolder, const std::wstring& storeName) {
    // An engine left from an earlier connect is finished first: one engine
    // per link.
    if (pid_ > 0 || fd_ != kNoLink) EndEngine(true);
    connected = false;
    errorText.clear();
    currentPstSize = 0;

    const fs::path engine = enginePath.empty() ? EnginePath() : enginePath;
    std::error_code ec;
#ifdef _WIN32
    if (engine.empty() || !fs::is_regular_file(engine, ec)) {
#else
    if (engine.empty() || !fs::is_regular_file(engine, ec) || ::access(engine.c_str(), X_OK) != 0) {
#endif
        errorText = kEngineMissingText;
        return false;
    }
    windowName = L"<GUID>" + platform::NewGuidText();
    socketPath_ = EngineSocketPath(windowName);
    if (socketPath_.empty()) {
        errorText = kEngineUnreachableText;
        windowName.clear();
        return false;
    }

#ifdef _WIN32
    // Started directly, with the window name as its one argument, no
    // console of its own and none of our handles: the store we hold
    // exclusively stays ours.
    std::wstring commandLine = L"\"" + engine.wstring() + L"\" " + windowName;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(engine.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
        errorText = kEngineMissingText;
        windowName.clear();
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    const pid_t pid = static_cast<pid_t>(pi.dwProcessId);
#else
    // Started directly, no shell, with the window name as its one argument.
    // It gets none of our descriptors: the store we hold locked stays ours.
    const std::string name = platform::WideToUtf8(windowName);
    const std::string program = engine.native();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(name.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A group of its own: Ctrl-C at a terminal stops our save, which then
    // closes the engine in order, instead of killing the engine mid-file.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errorText = kEngineMissingText;
        windowName.clear();
        return false;
    }
#endif
    pid_ = pid;

    bool found = WaitForEngine(startWait);
    for (int i = 0; !found && i < connectRetries && !ChildGone(); ++i) found = WaitForEngine(retryWait);
    if (!found) {
        EndEngine(false);
        errorText = kEngineUnreachableText;
        return false;
    }
    connected = SendRecord(kRecordConnect, ConnectRecord(storeFolder, storeName));
    return connected;
}

bool C1PelkoOutlookComunicator::CreateEngineFolder(const std::wstring& relativePath, int classCode) {
    return SendRecord(kRecordCreateFolder, FolderRecord(EngineFolderPath(relativePath), classCode));
}

bool C1PelkoOutlookComunicator::SaveEngineItem(const fs::path& itemFolder, const fs::path& target) {
    return BeginSaveEngineItem(itemFolder, target) && FinishSaveEngineItem();
}

bool C1PelkoOutlookComunicator::BeginSaveEngineItem(const fs::path& itemFolder, const fs::path& target) {
    if (pending_) AwaitResult();
    if (!WriteRecord(kRecordSaveItem, ItemRecord(platform::PathToWide(itemFolder), platform::PathToWide(target))))
        return false;
    pending_ = true;
    return true;
}

bool C1PelkoOutlookComunicator::FinishSaveEngineItem() { return pending_ && AwaitResult(); }

bool C1PelkoOutlookComunicator::SendRecord(uint32_t dwData, const std::vector<uint8_t>& block) {
    // Records are answered in order: an outstanding one first.
    if (pending_) AwaitResult();
    if (!WriteRecord(dwData, block)) return false;
    pending_ = true;
    return AwaitResult();
}

bool C1PelkoOutlookComunicator::Broken() {
    // The stream cannot be trusted after a half exchange: the engine goes,
    // and later records fail at once.
    pending_ = false;
    EndEngine(false);
    errorText = kEngineUnreachableText;
    return false;
}

bool C1PelkoOutlookComunicator::WriteRecord(uint32_t dwData, const std::vector<uint8_t>& block) {
    if (fd_ == kNoLink) {
        if (errorText.empty()) errorText = kEngineUnreachableText;
        return false;
    }
    const Clock::time_point deadline = Clock::now() + replyTimeout;
    if (WriteFrame(fd_, Frame{FrameKind::Record, dwData, block}, MsLeft(deadline)) != IoStatus::Ok) return Broken();
    return true;
}

// The answer to the outstanding record. Its time runs from when we start
// waiting: the engine has had at least that long since the record went.
bool C1PelkoOutlookComunicator::AwaitResult() {
    if (!pending_ || fd_ == kNoLink) {
        pending_ = false;
        if (errorText.empty()) errorText = kEngineUnreachableText;
        return false;
    }
    const Clock::time_point deadline = Clock::now() + replyTimeout;
    for (;;) {
        Frame f;
        if (ReadFrame(fd_, f, MsLeft(deadline)) != IoStatus::Ok) return Broken();
        if (f.kind == FrameKind::Result) {
            pending_ = false;
            if (f.dwData != 0) return true;
            if (!f.block.empty()) errorText = platform::Utf16LeToWide(f.block.data(), f.block.size());
            return false;
        }
        if (f.kind != FrameKind::Record) return Broken();
        // One of the engine's reports; the answer is still to come.
        KeepReport(f.dwData, f.block);
    }
}

void C1PelkoOutlookComunicator::KeepReport(uint32_t dwData, const std::vector<uint8_t>& block) {
    // Reports of another size are not ours to read, as the frame always did.
    if (dwData == kReportPstSize && block.size() == kPstSizeReportSize) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{block[static_cast<size_t>(i)]} << (8 * i);
        currentPstSize = v;
    } else if (dwData == kReportSavedPst && block.size() == kSavedPstReportSize) {
        savedPstFiles.push_back(GetWideField(block, 0, 300));
        savedStoreNames.push_back(GetWideField(block, 600, 300));
    }
    if (onReport) onReport(dwData, block);
}

void C1PelkoOutlookComunicator::EndEngine(bool polite) {
    // An item still being written is waited for (and its reports kept):
    // closing under it would lose it.
    if (polite && pending_ && fd_ != kNoLink) AwaitResult();
    pending_ = false;
    if (fd_ != kNoLink) {
        if (polite) {
            // The engine finishes its file on the close record and reports
            // it before answering.
            const Clock::time_point deadline = Clock::now() + replyTimeout;
            if (WriteFrame(fd_, Frame{FrameKind::Close, 0, {}}, MsLeft(deadline)) == IoStatus::Ok) {
                for (;;) {
                    Frame f;
                    if (ReadFrame(fd_, f, MsLeft(deadline)) != IoStatus::Ok || f.kind != FrameKind::Record) break;
                    KeepReport(f.dwData, f.block);
                }
            }
        }
        CloseLink(fd_);
        fd_ = kNoLink;
    }
    if (pid_ > 0) {
        if (polite) {
            const Clock::time_point deadline = Clock::now() + exitTimeout;
            // It exits right after its answer: look often.
            auto pause = 1ms;
            while (!ChildGone() && Clock::now() < deadline) {
                std::this_thread::sleep_for(pause);
                pause = std::min(pause + 1ms, kLookPauseCap);
            }
        }
        if (pid_ > 0) {
#ifdef _WIN32
            TerminateProcess(static_cast<HANDLE>(process_), 1);
            WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
            CloseHandle(static_cast<HANDLE>(process_));
            process_ = nullptr;
#else
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
#endif
            pid_ = 0;
        }
    }
#ifdef _WIN32
    socketPath_.clear();  // a pipe goes with its last handle
#endif
    if (!socketPath_.empty()) {
        // The engine removes its socket once connected; one that never got
        // that far leaves it behind.
        std::error_code ec;
        fs::remove(socketPath_, ec);
        socketPath_.clear();
    }
    connected = false;
}

void C1PelkoOutlookComunicator::CloseEngine() {
    if (!windowName.empty() || pid_ > 0 || fd_ != kNoLink) EndEngine(true);
    windowName.clear();
    connected = false;
}

}  // namespace export_
