#include "platform/temp_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/engine_records.h"

namespace fs = std::filesystem;

namespace platform {

namespace {
uint32_t ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(::getpid());
#endif
}
}  // namespace

#ifdef _WIN32

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    std::wstring out;
    if (size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
            out = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return out;
}

namespace {
// Owner: the user; access: the user alone, passed on to everything created
// inside, nothing inherited from the folder above.
std::wstring PrivateSddl() {
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) return {};
    return L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
}

bool IsPlainDirectory(const fs::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Creates `p` with the user-only access list, or, when it is there, checks
// that it is a real folder (no junction or link) and puts that access list
// on it again, as chmod 0700 does elsewhere.
bool MakePrivate(const fs::path& p) {
    const std::wstring sddl = PrivateSddl();
    if (sddl.empty()) return false;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    bool ok = false;
    if (CreateDirectoryW(p.c_str(), &sa)) {
        ok = IsPlainDirectory(p);
    } else if (GetLastError() == ERROR_ALREADY_EXISTS && IsPlainDirectory(p)) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present &&
             SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    LocalFree(sd);
    return ok;
}
}  // namespace

fs::path PrivateTempFolder() {
    // Windows gives every user a temporary path of their own; our folder in
    // it is closed to everyone else all the same.
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH + 1) return {};
    const fs::path p = fs::path(std::wstring(buf, n)) / L"morvane";
    if (!MakePrivate(p)) return {};
    return p;
}

bool MakePrivateFolder(const fs::path& p) { return MakePrivate(p); }

bool ProcessIsRunning(uint32_t pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

#else

fs::path PrivateTempFolder() {
    // Always a folder of our own inside $TMPDIR (else /tmp), never $TMPDIR
    // itself: that is often a shared folder such as /tmp, where the work
    // files, the record lists and the engine's socket would be open to
    // others.
    fs::path base("/tmp");
    if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env == '/') {
        std::error_code ec;
        if (fs::is_directory(env, ec)) base = env;
    }
    fs::path p = base / ("morvane-" + std::to_string(::getuid()));
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else may have planted the folder or a link in its place: use it
    // only when it is a real directory owned by us and closed to others.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) return {};
    return p;
}

bool ProcessIsRunning(uint32_t pid) {
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool MakePrivateFolder(const fs::path& p) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // One left open by an earlier version is closed.
    return (st.st_mode & 077) == 0 || ::chmod(p.c_str(), 0700) == 0;
}

#endif

std::wstring NewGuidText() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        uint64_t v = rng();
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
    wchar_t buf[40];
    std::swprintf(buf, 40, L"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return buf;
}

fs::path ProcessTempFolder() {
    const fs::path base = PrivateTempFolder();
    if (base.empty()) return {};
    const fs::path p = base / ("run-" + std::to_string(ProcessId()));
    return MakePrivateFolder(p) ? p : fs::path{};
}

namespace {

// The process id in a leftover's name ("<pid>-<n>", "run-<pid>",
// "open-<pid>"), 0 when the name is none of ours.
uint32_t OwnerOf(const std::string& name, const std::string& prefix, char end) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    uint64_t pid = 0;
    size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 0xFFFFFFFFu; ++i) pid = pid * 10 + (name[i] - '0');
    if (i == prefix.size() || pid == 0 || pid > 0xFFFFFFFFu) return 0;
    if (end == '\0' ? i != name.size() : (i >= name.size() || name[i] != end)) return 0;
    return static_cast<uint32_t>(pid);
}

bool RemoveEntry(const fs::path& p) {
    std::error_code ec;
    // remove_all removes a link as a link and never follows one.
    fs::remove_all(p, ec);
    return !ec;
}

}  // namespace

size_t RemoveLeftoversOfEndedRuns() {
    const fs::path base = PrivateTempFolder();
    if (base.empty()) return 0;
    size_t removed = 0;
    std::vector<fs::path> gone;
    auto scan = [&](const fs::path& folder, auto owner) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const uint32_t pid = owner(it->path().filename().string());
            if (pid != 0 && pid != ProcessId() && !ProcessIsRunning(pid)) gone.push_back(it->path());
        }
    };
    scan(base, [](const std::string& n) {
        if (uint32_t pid = OwnerOf(n, "run-", '\0')) return pid;
        return OwnerOf(n, "open-", '\0');
    });
    const fs::path work = base / "tempjj32125";
    if (fs::is_directory(fs::symlink_status(work))) scan(work, [](const std::string& n) { return OwnerOf(n, "", '-'); });
    for (const fs::path& p : gone) removed += RemoveEntry(p);
    removed += RemoveDeadEngineSockets(base);
    return removed;
}

bool RemoveTreeContents(const fs::path& folder, const std::vector<fs::path>& keep) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return true;
    // Listed first, removed after: removing entries while iterating the
    // folder may skip some.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (std::find(keep.begin(), keep.end(), it->path().filename()) == keep.end()) entries.push_back(it->path());
    bool ok = !ec;
    for (const fs::path& p : entries) {
        std::error_code ec2;
        // remove_all does not follow links; a link is removed as a link.
        fs::remove_all(p, ec2);
        if (ec2) ok = false;
    }
    return ok;
}

}  // namespace platform
