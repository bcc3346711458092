#include "store/file641.h"

namespace store {

CFile641::~CFile641() { Close(); }

CFile641::OpenResult CFile641::Open(const std::filesystem::path& path) {
    Close();
    switch (file_.OpenRead(path, /*exclusive=*/true)) {
        case platform::FileOpen::Ok:
            break;
        case platform::FileOpen::Locked:
            return OpenResult::Locked;
        default:
            return OpenResult::Failed;
    }
    position_ = 0;
    return OpenResult::Ok;
}

bool CFile641::OpenDuplicateOf(const CFile641& other) {
    Close();
    return file_.OpenDuplicateOf(other.file_) == platform::FileOpen::Ok;
}

void CFile641::Close() {
    file_.Close();
    position_ = 0;
}

size_t CFile641::Read(void* buffer, size_t n) {
    size_t got = ReadAt(position_, buffer, n);
    position_ += got;
    return got;
}

int64_t CFile641::Seek(uint64_t position) {
    if (!file_.IsOpen() || position > static_cast<uint64_t>(INT64_MAX)) return -1;
    position_ = position;
    return static_cast<int64_t>(position);
}

size_t CFile641::ReadAt(uint64_t offset, void* buffer, size_t n) const {
    if (!file_.IsOpen() || offset >= file_.Size()) return 0;
    return file_.ReadAt(offset, buffer, n);
}

void CFile641::AdviseSequential() const {
    file_.AdviseSequential();
}

}  // namespace store
