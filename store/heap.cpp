/*
 * Finds allocations inside a heap held in one byte buffer and reads property records from them.
 * ReadPcRecords opens the heap, checks that the first allocation is a BTH header, lets ResolveHid
 * turn the root id into a byte range and cuts that range into records. Offsets are checked against
 * the buffer's size before they are followed.
 */
#include "store/heap.h"

#include "store/layout.h"

namespace store {

HeapInfo OpenHeap(const uint8_t* data, size_t size) {
    HeapInfo h;
    if (data == nullptr || size < 16 || data[layout::kHeapSignatureAt] != layout::kHeapSignature) return h;
    const uint16_t ibHnpm = Le16(data);
    if (size < static_cast<size_t>(ibHnpm) + 4) return h;
    const uint16_t cAlloc = Le16(data + ibHnpm);
    // The map holds cAlloc + 1 offsets after its two counts, the last one closing the final
    // allocation, hence 4 + 2 * (cAlloc + 1) bytes.
    if (size < static_cast<size_t>(ibHnpm) + 2 * static_cast<size_t>(cAlloc) + 6) return h;
    h.clientSig = data[layout::kHeapClientAt];
    h.ibHnpm = ibHnpm;
    for (size_t i = 0; i <= cAlloc; ++i) {
        const uint16_t v = Le16(data + ibHnpm + 4 + 2 * i);
        if (v <= ibHnpm) h.allocStarts.push_back(v);
    }
    h.valid = true;
    return h;
}

bool ResolveHid(const uint8_t* data, size_t size, uint16_t ibHnpm, uint32_t hid, const BlockStartList* starts,
                size_t& start, size_t& end) {
    start = end = 0;
    const uint32_t k = hid >> 16;
    // Twice the 1-based allocation index, used as a byte distance into the page map: hid 0x40
    // gives 4, so the start is read at ibHnpm + 6 and the end at ibHnpm + 8.
    const size_t d = (hid >> 4) & 0xFFF;
    if (d == 0) return false;
    if (k == 0) {
        // The page map entry must lie wholly in the data (the end offset is
        // two bytes at +4).
        if (static_cast<size_t>(ibHnpm) + d + 6 > size) return true;
        const size_t s = Le16(data + ibHnpm + d + 2);
        const size_t e = Le16(data + ibHnpm + d + 4);
        if (s >= e || s > size || e > size) return false;
        start = s;
        end = e;
        return true;
    }
    if (starts == nullptr || k >= starts->start.size()) return true;
    // A later block has its own page map, found through its first two bytes, and its offsets count
    // from the block's start.
    const size_t base = starts->start[k];
    if (base + 2 > size) return true;
    const size_t p = base + Le16(data + base) + d;
    if (p + 6 > size) return true;
    const size_t s = Le16(data + p + 2);
    const size_t e = Le16(data + p + 4);
    if (s >= e || base + s > size || base + e > size) return false;
    start = base + s;
    end = base + e;
    return true;
}

std::vector<PcRecord> ReadPcRecords(const uint8_t* data, size_t size, const BlockStartList* starts) {
    std::vector<PcRecord> out;
    const HeapInfo h = OpenHeap(data, size);
    if (!h.valid || h.clientSig != layout::kHeapClientProperties || h.allocStarts.size() <= 2) return out;
    // The BTH header is the first allocation, whatever hidUserRoot says.
    const size_t s = h.allocStarts[0];
    if (s + 8 >= size || s + 8 >= h.ibHnpm) return out;
    if (data[s] != layout::kHeapClientBth || data[s + 1] != 2 || data[s + 2] != 6) return out;
    const uint32_t hidRoot = Le32(data + s + 4);
    size_t rs = 0, re = 0;
    if (!ResolveHid(data, size, h.ibHnpm, hidRoot, starts, rs, re)) return out;
    // A record is a 2-byte key and a 6-byte value, so 20 bytes yield two records and an empty
    // range none.
    const size_t count = ((re - rs) & 0xFFFF) / 8;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = data + rs + 8 * i;
        out.push_back({Le16(r), Le16(r + 2), Le32(r + 4)});
    }
    return out;
}

}  // namespace store
