#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

// Reads a whole file into `out` (a std::string or a byte vector). False,
// with `out` unspecified, when the file cannot be opened or read or holds
// more than `limit` bytes.
template <class Bytes>
bool ReadWholeFile(const std::filesystem::path& path, uint64_t limit, Bytes& out) {
    if (path.empty()) return false;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > limit) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<size_t>(size));
    if (size == 0) return true;
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size)));
}

}  // namespace platform
