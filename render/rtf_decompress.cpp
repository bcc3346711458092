#include "render/rtf_decompress.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/native_file.h"

namespace fs = std::filesystem;

namespace render {

namespace {

constexpr size_t kDictionarySize = 4096;
constexpr size_t kDictionaryMask = kDictionarySize - 1;

// The dictionary every LZFu stream starts from.
constexpr char kInitialDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kInitialDictionarySize = sizeof(kInitialDictionary) - 1;
static_assert(kInitialDictionarySize == 207);

// Collects output and hands it to the sink in large pieces; remembers the
// first refusal so the decoder can stop early.
class OutputBuffer {
public:
    explicit OutputBuffer(store::ByteSink& sink) : sink_(sink) {}

    bool Put(uint8_t b) {
        buffer_[fill_++] = b;
        if (fill_ == buffer_.size()) return Flush();
        return ok_;
    }
    bool Put(const uint8_t* data, size_t length) {
        if (!Flush()) return false;
        if (length != 0 && !sink_.Append(data, length)) ok_ = false;
        return ok_;
    }
    bool Flush() {
        if (ok_ && fill_ != 0 && !sink_.Append(buffer_.data(), fill_)) ok_ = false;
        fill_ = 0;
        return ok_;
    }

private:
    store::ByteSink& sink_;
    std::array<uint8_t, 16384> buffer_{};
    size_t fill_ = 0;
    bool ok_ = true;
};

void DecodeLzfu(const uint8_t* data, size_t end, OutputBuffer& out) {
    uint8_t dict[kDictionarySize] = {};
    std::memcpy(dict, kInitialDictionary, kInitialDictionarySize);
    size_t writePos = kInitialDictionarySize;
    size_t pos = kRtfHeaderSize;

    while (pos < end) {
        const uint8_t control = data[pos++];
        for (int bit = 0; bit < 8 && pos < end; ++bit) {
            if ((control & (1u << bit)) == 0) {
                const uint8_t b = data[pos++];
                dict[writePos] = b;
                writePos = (writePos + 1) & kDictionaryMask;
                if (!out.Put(b)) return;
                continue;
            }
            // A reference needs two bytes; half of one at the end means the
            // value was cut, and nothing sensible can follow it.
            if (end - pos < 2) return;
            const unsigned ref = (static_cast<unsigned>(data[pos]) << 8) | data[pos + 1];
            pos += 2;
            const size_t offset = ref >> 4;
            const size_t length = (ref & 0x0F) + 2;
            if (offset == writePos) return;  // end of stream
            // Byte by byte: the run may read what it is writing.
            for (size_t k = 0; k < length; ++k) {
                const uint8_t b = dict[(offset + k) & kDictionaryMask];
                dict[writePos] = b;
                writePos = (writePos + 1) & kDictionaryMask;
                if (!out.Put(b)) return;
            }
        }
    }
}

// A file written through stdio whose close is checked too: a failed final
// flush must not pass for a complete body.
class CheckedFileSink final : public store::ByteSink {
public:
    explicit CheckedFileSink(const fs::path& path) : file_(platform::OpenStdioFile(path, "wb")) {}
    ~CheckedFileSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    CheckedFileSink(const CheckedFileSink&) = delete;
    CheckedFileSink& operator=(const CheckedFileSink&) = delete;

    bool ok() const { return file_ != nullptr; }
    bool Append(const uint8_t* data, size_t length) override {
        if (file_ == nullptr) return false;
        const size_t written = std::fwrite(data, 1, length, file_);
        size_ += written;
        return written == length;
    }
    uint64_t Size() const override { return size_; }
    bool Close() {
        if (file_ == nullptr) return false;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed;
    }

private:
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace

bool IsRtfCompressedValue(const uint8_t* data, size_t length) {
    if (data == nullptr || length < kRtfHeaderSize) return false;
    const uint32_t compType = store::Le32(data + 8);
    return compType == kRtfCompressedMagic || compType == kRtfUncompressedMagic;
}

bool DecompressRtf(const uint8_t* data, size_t length, store::ByteSink& sink) {
    if (!IsRtfCompressedValue(data, length)) return false;
    // COMPSIZE counts from after itself; it is widened first so a huge value
    // cannot wrap round to a small end.
    const uint64_t declaredEnd = static_cast<uint64_t>(store::Le32(data)) + 4;
    const size_t end = static_cast<size_t>(std::min<uint64_t>(declaredEnd, length));

    OutputBuffer out(sink);
    if (store::Le32(data + 8) == kRtfUncompressedMagic) {
        if (end > kRtfHeaderSize) out.Put(data + kRtfHeaderSize, end - kRtfHeaderSize);
    } else {
        DecodeLzfu(data, end, out);
    }
    return out.Flush();
}

bool DecompressRtf(const uint8_t* data, size_t length, const fs::path& outputPath) {
    if (!IsRtfCompressedValue(data, length)) return false;
    CheckedFileSink file(outputPath);
    if (!file.ok()) return false;
    const bool decoded = DecompressRtf(data, length, file);
    const bool closed = file.Close();
    if (decoded && closed) return true;
    // Half a body would be shown as if it were the whole one.
    std::error_code ec;
    fs::remove(outputPath, ec);
    return false;
}

bool DecompressRtf(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    store::MemorySink sink;
    if (!DecompressRtf(data, length, sink)) return false;
    out = std::move(sink.data());
    return true;
}

bool WriteRtfBody(const store::PropertyList& properties, uint16_t propertyId, const fs::path& outputPath) {
    const store::PropertyRecord* record = properties.FindProperty(propertyId);
    if (record == nullptr || record->type != store::kPtypBinary) return false;
    const auto value = properties.GetBytes(propertyId);
    if (!value || value->empty()) return false;
    return DecompressRtf(value->data(), value->size(), outputPath);
}

}  // namespace render
