#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/types.h"

namespace store {

struct HeapInfo {
    bool valid = false;
    uint8_t clientSig = 0;
    uint16_t ibHnpm = 0;
    std::vector<uint16_t> allocStarts;  // rgibAlloc values not above ibHnpm
};

struct PcRecord {
    uint16_t id;
    uint16_t type;
    uint32_t value;
};

// Checks a heap-on-node block and reads its page map.
HeapInfo OpenHeap(const uint8_t* data, size_t size);

// Resolves a heap id to [start, end) within `data`. A success with
// start == end == 0 means no data.
bool ResolveHid(const uint8_t* data, size_t size, uint16_t ibHnpm, uint32_t hid, const BlockStartList* starts,
                size_t& start, size_t& end);

// The (id, type, value) records of a property context; empty when the data
// is not one.
std::vector<PcRecord> ReadPcRecords(const uint8_t* data, size_t size, const BlockStartList* starts = nullptr);

}  // namespace store
