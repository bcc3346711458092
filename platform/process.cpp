#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <thread>

#include "platform/text.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace platform {

void KeepHeapForLargeItems() {
#ifdef __GLIBC__
    // By default glibc maps every buffer over 128 KB afresh and unmaps it
    // when freed, and gives the top of the heap back once 128 KB of it is
    // free, so each item pays a fault per 4 KB page for memory it had a
    // moment ago. Buffers up to 32 MB now come from the heap and stay.
    constexpr size_t kPad = size_t{64} << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kPad));
    mallopt(M_TOP_PAD, static_cast<int>(kPad));
    // Grow the heap once by the pad and ask for huge pages on it: a page
    // fault then brings in 2 MB instead of 4 KB. Only address space is
    // taken; pages count once touched.
    // (Through a volatile pointer: a compiler may drop a malloc freed at once.)
    void* volatile grow = std::malloc(1 << 20);
    std::free(grow);
#ifdef MADV_HUGEPAGE
    if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        unsigned long from = 0, to = 0;
        while (std::fgets(line, sizeof line, maps) != nullptr) {
            if (std::strstr(line, "[heap]") != nullptr && std::sscanf(line, "%lx-%lx", &from, &to) == 2) break;
            from = to = 0;
        }
        std::fclose(maps);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
#endif
}

ChildProcess::~ChildProcess() {
    if (!Gone()) Kill();
}

void ChildProcess::TakeFrom(ChildProcess& other) {
    if (&other == this) return;
    if (!Gone()) Kill();
    pid_ = other.pid_;
    handle_ = other.handle_;
    exitText_ = std::move(other.exitText_);
    other.pid_ = 0;
    other.handle_ = nullptr;
    other.exitText_.clear();
}

#ifdef _WIN32

fs::path OwnProgramFolder() {
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size()) return {};
    self.resize(n);
    return fs::path(self).parent_path();
}

fs::path ProgramFileName(const std::string& stem) { return Utf8ToWide(stem) + L".exe"; }

bool IsRunnableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    std::vector<std::string> out;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide != nullptr) {
        for (int i = 0; i < n; ++i) out.push_back(WideToUtf8(wide[i]));
        LocalFree(wide);
    }
    if (out.empty())
        for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

void UseBinaryUtf8Output() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

std::string TakeEnvironmentSecret(const char* name) {
    std::string value;
    if (const char* v = std::getenv(name); v != nullptr) value = v;
    _putenv_s(name, "");
    return value;
}

void IgnoreBrokenPipes() {}  // Windows sockets report a closed peer as an error already

bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret) {
    secret.clear();
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::wstring typed;
    wchar_t buf[256];
    DWORD got = 0;
    while (ReadConsoleW(in, buf, 256, &got, nullptr) && got > 0) {
        typed.append(buf, got);
        if (typed.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(in, mode);
    CloseHandle(in);
    std::fputs("\n", stderr);
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    secret = WideToUtf8(typed);
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return !secret.empty();
}

namespace {

// One argument as the C runtime's parser reads it back: quoted when it
// holds blanks or quotes, inner quotes escaped, and the backslashes before
// a quote doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            q.append(slashes + 1, L'\\');  // with those already written: 2n+1
            slashes = 0;
        } else {
            slashes = 0;
        }
        q += c;
    }
    q.append(slashes, L'\\');  // before the closing quote
    return q + L"\"";
}

}  // namespace

bool ChildProcess::Start(const fs::path& program, const std::wstring& argument) {
    if (!Gone()) Kill();
    // No console of its own and none of our handles.
    std::wstring commandLine = QuoteArgument(program.wstring()) + L" " + QuoteArgument(argument);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    exitText_.clear();
    return true;
}

void ChildProcess::NoteExit(int status) { exitText_ = L"it exited with code " + std::to_wstring(status); }

bool ChildProcess::Gone() {
    if (handle_ == nullptr) {
        pid_ = 0;
        return true;
    }
    if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (GetExitCodeProcess(static_cast<HANDLE>(handle_), &code)) NoteExit(static_cast<int>(code));
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    pid_ = 0;
    return true;
}

bool ChildProcess::WaitGone(std::chrono::milliseconds limit) {
    if (handle_ != nullptr)
        WaitForSingleObject(static_cast<HANDLE>(handle_),
                            static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, 0x7FFFFFFF)));
    return Gone();
}

void ChildProcess::Kill() {
    if (handle_ != nullptr) {
        TerminateProcess(static_cast<HANDLE>(handle_), 1);
        WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
    pid_ = 0;
}

#else  // POSIX

fs::path OwnProgramFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
}

fs::path ProgramFileName(const std::string& stem) { return stem; }

bool IsRunnableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void UseBinaryUtf8Output() {}

std::string TakeEnvironmentSecret(const char* name) {
    std::string value;
    if (const char* v = std::getenv(name); v != nullptr) {
        value = v;
        // The environment block itself is overwritten, not only unlinked.
        for (char* p = const_cast<char*>(v); *p != 0; ++p) *p = 'x';
        ::unsetenv(name);
    }
    return value;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret) {
    secret.clear();
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    const bool terminal = ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') secret.push_back(c);
    if (terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return !secret.empty();
}

bool ChildProcess::Start(const fs::path& program, const std::wstring& argument) {
    if (!Gone()) Kill();
    const std::string arg = WideToUtf8(argument);
    const std::string path = program.native();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = static_cast<uint32_t>(pid);
    exitText_.clear();
    return true;
}

void ChildProcess::NoteExit(int status) {
    if (WIFEXITED(status)) {
        exitText_ = L"it exited with code " + std::to_wstring(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        exitText_ = L"it was killed by signal " + std::to_wstring(sig) +
                    (name != nullptr ? L" (" + Utf8ToWide(name) + L")" : std::wstring());
    }
}

bool ChildProcess::Gone() {
    if (pid_ == 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid_) || (r < 0 && errno == ECHILD)) {
        if (r == static_cast<pid_t>(pid_)) NoteExit(status);
        pid_ = 0;
        return true;
    }
    return false;
}

bool ChildProcess::WaitGone(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
#ifdef SYS_pidfd_open
    // A descriptor that becomes readable when the process exits: woken at
    // that moment rather than at the next of a series of naps.
    const int pidfd = pid_ != 0 ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0)) : -1;
    if (pidfd >= 0) {
        while (!Gone()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{pidfd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30))) < 0 && errno != EINTR) break;
        }
        ::close(pidfd);
        return Gone();
    }
#endif
    auto pause = std::chrono::milliseconds(1);
    while (!Gone() && Clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause + std::chrono::milliseconds(1), std::chrono::milliseconds(5));
    }
    return Gone();
}

void ChildProcess::Kill() {
    if (pid_ == 0) return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

#endif

}  // namespace platform
