#include "store/inflate.h"

#include <zlib.h>

#ifdef MORVANE_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include <memory>
#endif

namespace store {

namespace {

#ifdef MORVANE_HAVE_LIBDEFLATE
// A whole, sound stream in one call. False (and nothing written) for a
// stream libdeflate refuses: damaged, cut, or larger than `limit`; zlib then
// takes it, as it can give the part that inflated before the fault.
bool InflateWhole(const uint8_t* data, size_t length, size_t limit, std::vector<uint8_t>& out) {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
    thread_local std::vector<uint8_t> room;
    // Blocks are at most 64 KB; anything asking for more goes to zlib.
    if (!decompressor || limit > (size_t{1} << 20)) return false;
    if (room.size() < limit) room.resize(limit);
    size_t used = 0, produced = 0;
    // Bytes after the stream's end are left alone, as zlib leaves them.
    if (libdeflate_zlib_decompress_ex(decompressor.get(), data, length, room.data(), limit, &used, &produced) !=
        LIBDEFLATE_SUCCESS)
        return false;
    out.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(produced));
    return true;
}
#endif

}  // namespace

std::vector<uint8_t> InflateBlock(const uint8_t* data, size_t length, size_t limit, bool* overLimit) {
    if (overLimit) *overLimit = false;
    std::vector<uint8_t> out;
#ifdef MORVANE_HAVE_LIBDEFLATE
    if (InflateWhole(data, length, limit, out)) return out;
#endif
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return out;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(length);
    uint8_t window[4000];
    for (;;) {
        zs.next_out = window;
        zs.avail_out = sizeof window;
        const int rc = inflate(&zs, Z_SYNC_FLUSH);
        const size_t produced = sizeof window - zs.avail_out;
        if (out.size() + produced > limit) {
            out.clear();
            if (overLimit) *overLimit = true;
            break;
        }
        out.insert(out.end(), window, window + produced);
        if (rc != Z_OK || produced == 0) break;  // end, error, or no progress
    }
    inflateEnd(&zs);
    return out;
}

}  // namespace store
