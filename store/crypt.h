#pragma once

#include <cstddef>
#include <cstdint>

namespace store {

enum : int { kCryptNone = 0, kCryptPermute = 1, kCryptCyclic = 2 };

// Undoes (decode = true) or applies the block encoding in place. Returns 0,
// or -1 when the buffer is null or the method is neither permute nor cyclic
// (the buffer is then left as it is). The cyclic key is the block id's low
// half with bit 0 cleared; the cyclic routine is its own inverse.
int DecodeBlock(uint8_t* buffer, size_t length, uint32_t key, bool decode, int method);

// The permute encoding alone: whole vectors at a time where the processor
// has the instructions for it and `allowVector` is set, else one byte at a
// time from the table (kept to check the other).
void PermuteBlock(uint8_t* buffer, size_t length, bool decode, bool allowVector);
// The cyclic encoding alone (its own inverse), the same way.
void CyclicBlock(uint8_t* buffer, size_t length, uint32_t key, bool allowVector);

// The store's CRC: reflected CRC-32 over zlib's table, no inversions.
uint32_t ComputeCrc(const uint8_t* data, size_t length, uint32_t crc = 0);
// The same CRC one byte at a time from the table; kept to check the above.
uint32_t ComputeCrcBytewise(const uint8_t* data, size_t length, uint32_t crc = 0);

// The block trailer's signature for a block at file offset ib.
uint16_t BlockSignature(uint64_t ib, uint64_t bid);

}  // namespace store
