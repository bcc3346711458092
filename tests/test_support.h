#pragma once

// Shared helpers for the tests: where the sample files are, scratch folders,
// whole-file reads and writes, a scoped time zone, and running the
// command-line tool.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>
#include <time.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/native_file.h"
#include "platform/temp_paths.h"

namespace testing_support {

inline std::filesystem::path FixturesDir() { return std::filesystem::path(MORVANE_FIXTURES_DIR); }
inline std::filesystem::path StorePath(const std::string& name) { return FixturesDir() / "stores" / name; }

inline std::vector<std::string> AllStoreNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FixturesDir() / "stores"))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of its own inside the private temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        static int n = 0;
        path_ = platform::PrivateTempFolder() /
                ("test-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(++n));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets TZ for the life of the object and puts back what was there.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        Set(tz);
    }
    ~ScopedTimeZone() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void Set(const char* tz) {
#ifdef _WIN32
        ::_putenv_s("TZ", tz != nullptr ? tz : "");
        ::_tzset();
#else
        if (tz != nullptr)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    std::optional<std::string> old_;
};

// Sets an environment variable (for the programs started meanwhile, such
// as the engine) and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        Set(value.c_str());
    }
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

// The build machine's Python, the validators and the readers used as
// oracles are Linux programs: the Windows build's tests cannot start them
// (under Wine, cmd.exe answers 9009, "not recognized").
#ifdef _WIN32
constexpr bool kHostToolsRun = false;
#else
constexpr bool kHostToolsRun = true;
#endif
#define MORVANE_SKIP_WITHOUT_HOST_TOOLS()                                                        \
    if (!testing_support::kHostToolsRun)                                                         \
    GTEST_SKIP() << "runs the build machine's Linux tools (Python, validators, oracles), which " \
                    "a Windows program cannot start"

// True where this process may make symbolic links: Wine has none, and
// Windows gives them to privileged users alone.
inline bool LinksCanBeMade() {
    static const bool can = [] {
        const std::filesystem::path dir = platform::PrivateTempFolder() /
                                          ("link-probe-" + std::to_string(platform::CurrentProcessId()));
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir, ec);
        std::filesystem::create_symlink(dir / "target", dir / "link", ec);
        const bool made = !ec;
        std::filesystem::remove_all(dir, ec);
        return made;
    }();
    return can;
}
#define MORVANE_SKIP_WITHOUT_LINKS() \
    if (!testing_support::LinksCanBeMade()) GTEST_SKIP() << "symbolic links cannot be made here"

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line; stdout and stderr are captured separately.
inline CommandResult RunCommand(const std::string& commandLine) {
    CommandResult r;
    ScratchDir dir;
    const auto errPath = dir / "stderr.txt";
#ifdef _WIN32
    // cmd.exe: the whole line in one more pair of quotes, as cmd /c wants.
    const std::string full = "\"" + commandLine + " 2>\"" + platform::PathToUtf8(errPath) + "\"\"";
    FILE* p = ::_popen(full.c_str(), "rb");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.exitCode = ::_pclose(p);
#else
    const std::string full = commandLine + " 2>'" + errPath.string() + "'";
    FILE* p = ::popen(full.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    const auto err = ReadFileBytes(errPath);
    r.err.assign(err.begin(), err.end());
    return r;
}

inline std::string Quote(const std::string& s) {
#ifdef _WIN32
    // cmd.exe and the C runtime's argument parsing: double quotes, inner
    // ones escaped with a backslash.
    std::string w = "\"";
    for (char c : s) {
        if (c == '"') w += '\\';
        w += c;
    }
    return w + "\"";
#endif
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace testing_support
