#pragma once

#include <cstddef>

namespace platform {

// `text` without the leading and trailing characters `blank` is true for.
template <class Text, class Blank>
Text TrimmedBy(const Text& text, Blank blank) {
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

}  // namespace platform
