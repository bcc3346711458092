#include "platform/cores.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace platform {

namespace {

// A whole non-negative number of microseconds, or nothing.
std::optional<uint64_t> ParseMicros(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word) || word.empty() || word.size() > 18) return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9') return std::nullopt;
    return std::strtoull(word.c_str(), nullptr, 10);
}

std::optional<unsigned> CoresFromQuota(uint64_t quota, uint64_t period) {
    if (quota == 0 || period == 0) return std::nullopt;
    const uint64_t cores = (quota + period - 1) / period;
    return static_cast<unsigned>(std::min<uint64_t>(cores, 1u << 16));
}

#ifndef _WIN32
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::string text;
    std::getline(in, text, '\0');
    return text.size() > 4096 ? std::string() : text;
}

unsigned AffinityCores() {
    // Sized for machines past CPU_SETSIZE as well: grow the set until the
    // kernel takes it.
    for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const size_t bytes = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int n = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return n > 0 ? static_cast<unsigned>(n) : 1u;
        }
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1u;
}

// The quota of the control group this process runs in, and of each group
// above it (a parent's limit binds its children too): the smallest.
std::optional<unsigned> CgroupCores() {
    std::optional<unsigned> best;
    auto take = [&](std::optional<unsigned> n) {
        if (n && (!best || *n < *best)) best = n;
    };
    std::istringstream groups(ReadSmallFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(groups, line)) {
        // "ID:CONTROLLERS:PATH"; cgroup v2 is "0::PATH".
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) continue;
        const bool v2 = controllers.empty();
        bool cpu = false;
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
        if (!v2 && !cpu) continue;
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
        for (;;) {
            const std::string dir = root + (path == "/" ? "" : path);
            if (v2)
                take(CoresFromCpuMax(ReadSmallFile(dir + "/cpu.max")));
            else
                take(CoresFromCfsQuota(ReadSmallFile(dir + "/cpu.cfs_quota_us"),
                                       ReadSmallFile(dir + "/cpu.cfs_period_us")));
            if (path == "/" || path.empty()) break;
            const size_t slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return best;
}
#endif

}  // namespace

std::optional<unsigned> CoresFromCpuMax(const std::string& text) {
    std::istringstream in(text);
    std::string quota, period;
    if (!(in >> quota >> period) || quota == "max") return std::nullopt;
    const auto q = ParseMicros(quota), p = ParseMicros(period);
    if (!q || !p) return std::nullopt;
    return CoresFromQuota(*q, *p);
}

std::optional<unsigned> CoresFromCfsQuota(const std::string& quota, const std::string& period) {
    const auto q = ParseMicros(quota), p = ParseMicros(period);
    // "-1" (no limit) is no whole number and reads as nothing.
    if (!q || !p) return std::nullopt;
    return CoresFromQuota(*q, *p);
}

unsigned UsableCores() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    unsigned n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (DWORD_PTR m = process; m != 0; m &= m - 1) ++n;
    if (n == 0) n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1u;
#else
    unsigned n = AffinityCores();
    if (const auto quota = CgroupCores()) n = std::min(n, *quota);
    return std::max(n, 1u);
#endif
}

}  // namespace platform
