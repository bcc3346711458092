#pragma once

// The page scan's innermost loop: every aligned unit of a page is tested
// for a block trailer ending it. Almost no unit holds one, so the test that
// throws most units out comes first and costs two byte loads: the trailer's
// cb must be 1 to 8192 on 512-byte pages (a 4 KB unit needs a positive
// 64-bit id instead). Only the survivors are read whole. One loop per
// variant, with the widths fixed at compile time.
#include <cstddef>
#include <cstdint>

#include "store/layout.h"
#include "store/types.h"

namespace scan {

// A unit whose trailer could end a block: its id, the block's first byte
// and the stored size, the trailer's signature and CRC.
struct TrailerCandidate {
    uint64_t bid;
    uint64_t start;
    uint16_t cb;
    uint16_t wSig;
    uint32_t crc;
};

// Calls found(candidate) for each unit of the page at file offset `offset`
// that passes the size and place tests of a block trailer, in unit order.
template <store::layout::Variant V, class Found>
inline void ScanPageTrailers(const uint8_t* page, uint64_t offset, Found&& found) {
    namespace layout = store::layout;
    constexpr size_t kPage = layout::PageSize(V);
    constexpr uint64_t kAlign = layout::BlockAlignment(V);
    constexpr uint64_t kTrailer = layout::BlockTrailerSize(V);
    constexpr bool kFourK = V == layout::Variant::FourK;
    for (size_t u = 0; u < kPage; u += kAlign) {
        const uint8_t* unitEnd = page + u + kAlign;
        const uint8_t* t = unitEnd - kTrailer;
        const uint16_t cb = static_cast<uint16_t>(t[0] | (t[1] << 8));
        if (cb == 0) continue;
        if constexpr (!kFourK) {
            if (cb > 8192) continue;
        } else {
            if (static_cast<int64_t>(layout::ReadBlockTrailer(V, unitEnd).bid) <= 0) continue;
        }
        const uint64_t end = offset + u + kAlign;
        if (end <= cb) continue;
        const uint64_t span = (cb + kTrailer + kAlign - 1) / kAlign * kAlign;
        if (span > end) continue;
        const layout::BlockTrailer bt = layout::ReadBlockTrailer(V, unitEnd);
        found(TrailerCandidate{bt.bid, end - span, cb, bt.wSig, bt.crc});
    }
}

}  // namespace scan
