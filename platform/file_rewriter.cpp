#include "platform/file_rewriter.h"

#include <cstring>
#include <system_error>

namespace platform {

namespace {
// Writes go out in pieces of this size; a value larger than that goes
// straight from the caller's memory.
constexpr size_t kBufferBytes = 256 * 1024;
}  // namespace

FileRewriter::FileRewriter(std::filesystem::path path, bool privateToUser) : path_(std::move(path)) {
    ok_ = opened_ = file_.OpenRewrite(path_, privateToUser) == FileOpen::Ok;
    if (!ok_) {
        error_ = file_.ErrorText();
        // Whatever stands under the name (an older item's file that cannot
        // be opened, or no plain file at all) must not be read as this one.
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(path_, ec))) std::filesystem::remove(path_, ec);
    }
}

FileRewriter::~FileRewriter() {
    if (!finished_) Fail();
}

void FileRewriter::Fail() {
    if (error_.empty()) error_ = file_.ErrorText();
    ok_ = false;
    finished_ = true;
    if (!opened_) return;
    opened_ = false;
    file_.Close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

bool FileRewriter::FlushBuffer() {
    if (buffer_.empty()) return true;
    if (!file_.WriteAt(written_, buffer_.data(), buffer_.size())) return false;
    written_ += buffer_.size();
    buffer_.clear();
    return true;
}

void FileRewriter::Append(const void* data, size_t n) {
    if (!ok_ || n == 0) return;
    if (buffer_.size() + n <= kBufferBytes) {
        // Grown as it fills: most hand-off files are a few kilobytes, and a
        // buffer of the whole size for each would cost a mapping of its own.
        buffer_.append(static_cast<const char*>(data), n);
        return;
    }
    if (!FlushBuffer()) {
        Fail();
        return;
    }
    if (n >= kBufferBytes) {
        if (!file_.WriteAt(written_, data, n)) {
            Fail();
            return;
        }
        written_ += n;
        return;
    }
    buffer_.append(static_cast<const char*>(data), n);
}

bool FileRewriter::Finish() {
    if (finished_) return ok_;
    // Cut only when the old content was longer: setting a length, even the
    // same one, costs the file system a good deal more than nothing.
    if (!ok_ || !FlushBuffer() || (file_.Size() > written_ && !file_.SetLength(written_)) || !file_.Close()) {
        Fail();
        return false;
    }
    finished_ = true;
    opened_ = false;
    return true;
}

bool RewriteFile(const std::filesystem::path& path, const void* bytes, size_t n, bool privateToUser,
                 std::wstring* error) {
    FileRewriter out(path, privateToUser);
    out.Append(bytes, n);
    const bool ok = out.Finish();
    if (!ok && error != nullptr) *error = out.ErrorText();
    return ok;
}

}  // namespace platform
