#pragma once

// "11comtextjj.t", the item's header facts, both ways: lines joined by CR
// LF, UTF-16LE without a byte-order mark:
//   1 the type name ("EMAIL", "JOURNAL", "TASK", "CALENDER", "CONTACT");
//   2 the RTF body file's path, or "NO";
//   3 the delivery time (a FILETIME, decimal; 0 when none);
//   4 the message class, or "IPM.Note" when it has none;
//   5 the message flags, 6 the icon index, 7 the importance (decimal);
//   8 the rendered text of a non-mail item, with no line break after it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace handoff {

struct ItemFacts {
    std::wstring typeName = L"EMAIL";
    std::filesystem::path rtfBodyFile;  // empty: "NO"
    int64_t deliveryTime = 0;
    std::wstring messageClass;
    uint32_t messageFlags = 0;
    uint32_t iconIndex = 0;
    uint32_t importance = 0;
    std::wstring renderedText;
};

// The file's text.
std::wstring PropertyText(const ItemFacts& facts);

// Reads the file's bytes back: the seven lines before the rendered text
// must be there and the numbers numbers; false with `error` otherwise.
bool ParsePropertyText(const std::vector<uint8_t>& bytes, ItemFacts& facts, std::wstring& error);

}  // namespace handoff
