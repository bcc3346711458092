#include "store/inflate.h"

#include <zlib.h>

namespace store {

std::vector<uint8_t> InflateBlock(const uint8_t* data, size_t length, size_t limit, bool* overLimit) {
    if (overLimit) *overLimit = false;
    std::vector<uint8_t> out;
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
