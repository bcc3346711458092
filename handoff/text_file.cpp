/*
 * Turns an item's facts into line-based text and reads them back from UTF-16LE bytes. The writer
 * and the parser share one fixed line order, so a change to either needs the same change in the
 * other. The writer returns wide text and leaves the encoding to its caller.
 */
#include "handoff/text_file.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "handoff/conventions.h"
#include "platform/text.h"

namespace handoff {

std::wstring PropertyText(const ItemFacts& item) {
    wchar_t number[32];
    std::wstring t = item.typeName + L"\r\n";
    t += (item.rtfBodyFile.empty() ? std::wstring(L"NO") : platform::PathToWide(item.rtfBodyFile)) + L"\r\n";
    std::swprintf(number, 32, L"%" PRId64, item.deliveryTime);
    t += number;
    t += L"\r\n";
    t += (item.messageClass.empty() ? std::wstring(L"IPM.Note") : item.messageClass) + L"\r\n";
    std::swprintf(number, 32, L"%d", static_cast<int>(item.messageFlags));
    t += number;
    t += L"\r\n";
    // Goes through int32_t so that a value with the top bit set is written as negative: 0xFFFFFFFF
    // becomes "-1", which the parser's cast to uint32_t turns back into 0xFFFFFFFF.
    std::swprintf(number, 32, L"%ld", static_cast<long>(static_cast<int32_t>(item.iconIndex)));
    t += number;
    t += L"\r\n";
    std::swprintf(number, 32, L"%ld", static_cast<long>(static_cast<int32_t>(item.importance)));
    t += number;
    t += L"\r\n";
    t += item.renderedText;
    return t;
}

namespace {

// Accepts only a whole decimal number: from_chars takes a leading minus but no plus sign or
// spaces, and empty text, trailing characters or a value beyond 64 bits give false.
bool ParseNumber(const std::wstring& text, int64_t& out) {
    std::string narrow;
    for (wchar_t c : text) {
        if (c > 0x7F) return false;
        narrow += static_cast<char>(c);
    }
    const char* b = narrow.data();
    const char* e = b + narrow.size();
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

}  // namespace

bool ParsePropertyText(const std::vector<uint8_t>& bytes, ItemFacts& facts, std::wstring& error) {
    const std::wstring file = L"The item text file \"" + platform::Utf8ToWide(kTextFileName) + L"\"";
    if (bytes.size() % 2 != 0) {
        error = file + L" has an odd number of bytes; it is not UTF-16 text.";
        return false;
    }
    const std::wstring text = platform::Utf16LeToWide(bytes.data(), bytes.size());
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Stops after seven line ends, so any CR LF inside the rendered text stays part of it.
    while (lines.size() < 7) {
        const size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) {
            error = file + L" holds " + std::to_wstring(lines.size()) + L" complete lines; 7 are needed.";
            return false;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // From here on `facts` changes even if a number below fails to parse; the earlier failures
    // leave it untouched.
    facts.typeName = lines[0];
    facts.rtfBodyFile = lines[1] == L"NO" ? std::filesystem::path() : platform::PathFromWide(lines[1]);
    int64_t values[4] = {};
    const wchar_t* names[4] = {L"delivery time", L"message flags", L"icon index", L"importance"};
    // Skips lines[3], the message class, which is text.
    const std::wstring* texts[4] = {&lines[2], &lines[4], &lines[5], &lines[6]};
    for (int i = 0; i < 4; ++i) {
        if (!ParseNumber(*texts[i], values[i])) {
            error = file + L" has no number for the " + names[i] + L".";
            return false;
        }
    }
    facts.deliveryTime = values[0];
    facts.messageClass = lines[3];
    facts.messageFlags = static_cast<uint32_t>(values[1]);
    facts.iconIndex = static_cast<uint32_t>(values[2]);
    facts.importance = static_cast<uint32_t>(values[3]);
    facts.renderedText = text.substr(start);
    return true;
}

}  // namespace handoff
