/*
 * Appends little-endian integers to growing byte vectors and turns wide strings into UTF-16LE,
 * while the PutLe names brought in from store are used to overwrite bytes that already exist.
 */
#pragma once

// Byte helpers for the writer's structures (little-endian, UTF-16LE).

#include <cstdint>
#include <string>
#include <vector>

#include "store/types.h"

namespace engine::pst {

using store::PutLe16;
using store::PutLe32;
using store::PutLe64;

inline void Append16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void Append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void Append64(std::vector<uint8_t>& v, uint64_t x) {
    for (int i = 0; i < 8; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline std::vector<uint8_t> U32Bytes(uint32_t x) {
    std::vector<uint8_t> v;
    Append32(v, x);
    return v;
}
inline std::vector<uint8_t> U64Bytes(uint64_t x) {
    std::vector<uint8_t> v;
    Append64(v, x);
    return v;
}
// UTF-16LE without terminator.
inline std::vector<uint8_t> Utf16Bytes(const std::wstring& s) {
    std::vector<uint8_t> v;
    for (wchar_t c : s) {
        uint32_t cp = static_cast<uint32_t>(c);
        // Only a wchar_t wider than 16 bits gets here, and it becomes a surrogate pair: 0x1F600
        // leaves 0xF600, giving 0xD83D then 0xDE00. With 16-bit wchar_t, existing surrogates pass
        // through the other branch unchanged.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            Append16(v, static_cast<uint16_t>(0xD800 | (cp >> 10)));
            Append16(v, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            Append16(v, static_cast<uint16_t>(cp));
        }
    }
    return v;
}

}  // namespace engine::pst
