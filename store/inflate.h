#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace store {

// Inflates one zlib stream (zlib format, not raw deflate). A corrupt or cut
// stream yields what inflated before the fault; nothing is reported. Output
// beyond `limit` bytes makes the whole result empty and sets `overLimit`:
// the caller refuses such a block rather than cutting it.
std::vector<uint8_t> InflateBlock(const uint8_t* data, size_t length, size_t limit, bool* overLimit = nullptr);

}  // namespace store
