/*
 * Integers are laid out least significant byte first whatever the host's byte order; their bytes
 * go to Prop from the caller, while Str converts its text to UTF-16LE and calls Prop itself.
 */
#pragma once
// Small builders of engine properties for tests that write stores with the
// PST writer.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/pst/pst_writer.h"
#include "platform/text.h"

namespace testing_support {

// U32(0x00000E06) gives the bytes 06 0E 00 00.
inline std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline std::vector<uint8_t> U64(uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    return b;
}
inline engine::Property Prop(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}
inline engine::Property Str(uint16_t id, const std::wstring& s) {
    const std::string b = platform::WideToUtf16Le(s);
    return Prop(id, 0x001F, std::vector<uint8_t>(b.begin(), b.end()));
}

}  // namespace testing_support
