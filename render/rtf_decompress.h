#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "store/property_list.h"
#include "store/types.h"

namespace render {

// COMPTYPE values of a PidTagRtfCompressed value.
constexpr uint32_t kRtfCompressedMagic = 0x75465A4C;    // "LZFu"
constexpr uint32_t kRtfUncompressedMagic = 0x414C454D;  // "MELA"
constexpr size_t kRtfHeaderSize = 16;

// PidTagRtfCompressed, where an item keeps its rich-text body.
constexpr uint16_t kPidTagRtfCompressed = 0x1009;

// True when `data` is long enough for the header and carries a COMPTYPE we
// can decode. Nothing else about the value is checked.
bool IsRtfCompressedValue(const uint8_t* data, size_t length);

// Decodes a PidTagRtfCompressed value into `sink`. False, with nothing
// written, when the header is missing or of an unknown type; false also when
// the sink refuses bytes. CRC and RAWSIZE are not checked: a damaged value
// gives whatever its tokens produce. The output never exceeds 17 bytes per
// two input bytes, so it is bounded by the value's length.
bool DecompressRtf(const uint8_t* data, size_t length, store::ByteSink& sink);

// Same, into a file created (or truncated) at `outputPath`. No file is made
// when the header is refused; a file that could not be written completely is
// removed and the result is false.
bool DecompressRtf(const uint8_t* data, size_t length, const std::filesystem::path& outputPath);

// Same, into memory; `out` is replaced.
bool DecompressRtf(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

// Writes the RTF body held in property `propertyId` (PidTagRtfCompressed)
// of `properties` to `outputPath`. The first record with that id decides: it
// must be binary and not empty, else the result is false and nothing is
// written. The value comes from its value file when it has one.
bool WriteRtfBody(const store::PropertyList& properties, uint16_t propertyId, const std::filesystem::path& outputPath);

}  // namespace render
