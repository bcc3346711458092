#include "platform/temp_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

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

bool MakePrivateFolder(const fs::path& p) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // One left open by an earlier version is closed.
    return (st.st_mode & 077) == 0 || ::chmod(p.c_str(), 0700) == 0;
}

std::wstring NewGuidText() {
    static std::mt19937_64 rng{std::random_device{}()};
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

bool RemoveTreeContents(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return true;
    // Listed first, removed after: removing entries while iterating the
    // folder may skip some.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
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
