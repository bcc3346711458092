#include "platform/text.h"

#include <fstream>

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace platform {

namespace {
// Returned by reference, so a reference obtained from AnsiCodePage shows later changes of the name
// too.
std::string& CodePageName() {
    static std::string name = "WINDOWS-1252";
    return name;
}

// Above U+FFFF a two-byte wchar_t needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
// upper bits give 0xD83D and lower ten bits 0xDE00.
void AppendCodePoint(std::wstring& out, uint32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}
}  // namespace

void SetAnsiCodePage(const std::string& name) { CodePageName() = name; }
const std::string& AnsiCodePage() { return CodePageName(); }

std::wstring AnsiToWide(const char* data, size_t length) {
    std::wstring out;
    if (length == 0) return out;
    // Naming the byte order keeps iconv from putting a byte-order mark first. Opening a descriptor
    // per call picks up the current code page and carries over no shift state.
    iconv_t cd = iconv_open("UTF-32LE", CodePageName().c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Unknown code page: fall back to Latin-1, which maps every byte.
        for (size_t i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(data[i]));
        return out;
    }
    // Room for one code point per input byte; should a code page yield more, the E2BIG branch
    // below handles it.
    std::vector<char> buf(4 * length + 16);
    char* in = const_cast<char*>(data);
    size_t inLeft = length;
    while (inLeft > 0) {
        char* o = buf.data();
        size_t oLeft = buf.size();
        // Advances `in` and `inLeft` past what it converted, so the next pass resumes there.
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        size_t produced = buf.size() - oLeft;
        // Runs before the error check because iconv also leaves output behind when it fails;
        // appending it first keeps a replacement mark in its right place.
        for (size_t i = 0; i + 4 <= produced; i += 4) {
            uint32_t cp = static_cast<unsigned char>(buf[i]) | (static_cast<unsigned char>(buf[i + 1]) << 8) |
                          (static_cast<unsigned char>(buf[i + 2]) << 16) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(buf[i + 3])) << 24);
            AppendCodePoint(out, cp);
        }
        if (r == static_cast<size_t>(-1)) {
            // The buffer was full and has just been emptied, so no input byte is skipped.
            if (errno == E2BIG) continue;
            // An unmappable or cut byte: mark it and go on with the next.
            out.push_back(L'\xFFFD');
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

std::wstring Utf16LeToWide(const uint8_t* data, size_t byteLength) {
    // Sized once and filled in place: store strings are converted by the
    // thousand, and a push per character costs more than the conversion.
    const size_t units = byteLength / 2;
    std::wstring out(units, L'\0');
    size_t o = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
        if constexpr (sizeof(wchar_t) == 4) {
            if (u >= 0xD800 && u < 0xE000) {
                if (u < 0xDC00 && i + 1 < units) {
                    const uint32_t lo = data[2 * i + 2] | (data[2 * i + 3] << 8);
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        out[o++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                        ++i;
                        continue;
                    }
                }
                u = 0xFFFD;  // lone surrogate
            }
        }
        out[o++] = static_cast<wchar_t>(u);
    }
    out.resize(o);
    return out;
}

std::string WideToUtf16Le(const std::wstring& text) {
    size_t units = text.size();
    for (wchar_t wc : text)
        if (static_cast<uint32_t>(wc) >= 0x10000) ++units;
    std::string out(units * 2, '\0');
    size_t o = 0;
    auto put = [&out, &o](uint32_t u) {
        out[o++] = static_cast<char>(u & 0xFF);
        out[o++] = static_cast<char>((u >> 8) & 0xFF);
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    // Most text is ASCII: copied as it is up to the first other character,
    // then encoded character by character.
    const size_t n = text.size();
    std::string out(n, '\0');
    size_t ascii = 0;
    while (ascii < n && static_cast<uint32_t>(text[ascii]) < 0x80) {
        out[ascii] = static_cast<char>(text[ascii]);
        ++ascii;
    }
    if (ascii == n) return out;
    out.resize(ascii);
    out.reserve(n + (n - ascii) * 2);
    for (size_t i = ascii; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
                uint32_t lo = static_cast<uint32_t>(text[i + 1]);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    const size_t n = text.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        uint32_t c = byte(i);
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            extra = 3;
        } else {
            out.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        bool bad = false;
        for (size_t k = 1; k <= extra; ++k) {
            // The length test comes first, so a sequence cut off by the end of the text is never
            // read past it.
            if (i + k >= n || (byte(i + k) & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        if (bad) {
            out.push_back(L'\xFFFD');
            // Skips the lead byte alone, so the bytes after it are decoded afresh: E2 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        i += extra + 1;
        AppendCodePoint(out, c);
    }
    return out;
}

#ifdef _WIN32
// Windows paths are wide already: no conversion at all.
std::filesystem::path PathFromWide(const std::wstring& text) { return std::filesystem::path(text); }
std::wstring PathToWide(const std::filesystem::path& path) { return path.wstring(); }
#else
std::filesystem::path PathFromWide(const std::wstring& text) { return std::filesystem::path(WideToUtf8(text)); }
std::wstring PathToWide(const std::filesystem::path& path) { return Utf8ToWide(path.string()); }
#endif

bool WriteUtf16File(const std::filesystem::path& path, const std::wstring& text) {
    std::error_code ec;
    // A failure here is ignored, since opening the file decides the result. Removing first also
    // replaces a symbolic link itself instead of writing to its target.
    std::filesystem::remove(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string bytes = WideToUtf16Le(text);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace platform
