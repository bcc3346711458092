#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/native_file.h"

namespace platform {

// Writes a file from its start over whatever it held, in few large writes,
// and cuts it to what was written. A file written anew for every item (the
// engine's hand-off files) then keeps the system's cache pages from one item
// to the next: removing and creating it would have them freed and fresh
// ones cleared, which costs more than writing the bytes.
//
// All or nothing for the reader that comes after: when any step fails the
// file is removed, so no mixture of this item's bytes and the last one's is
// ever left under the name.
class FileRewriter {
public:
    explicit FileRewriter(std::filesystem::path path, bool privateToUser = true);
    ~FileRewriter();
    FileRewriter(const FileRewriter&) = delete;
    FileRewriter& operator=(const FileRewriter&) = delete;

    void Append(const void* data, size_t n);
    void Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }
    // Writes what is buffered, cuts the file to its new length and closes
    // it. False (and the file gone) when anything failed on the way.
    bool Finish();
    // The system's reason for the first step that failed.
    const std::wstring& ErrorText() const { return error_; }

private:
    bool FlushBuffer();
    void Fail();
    std::wstring error_;

    std::filesystem::path path_;
    NativeFile file_;
    std::string buffer_;
    uint64_t written_ = 0;
    bool ok_ = false;
    bool opened_ = false;
    bool finished_ = false;
};

// The whole of `bytes` as the file's content, through a FileRewriter; on
// failure `error` (when given) has the system's reason.
bool RewriteFile(const std::filesystem::path& path, const void* bytes, size_t n, bool privateToUser = true,
                 std::wstring* error = nullptr);
inline bool RewriteFile(const std::filesystem::path& path, const std::string& bytes, bool privateToUser = true,
                        std::wstring* error = nullptr) {
    return RewriteFile(path, bytes.data(), bytes.size(), privateToUser, error);
}

}  // namespace platform
