#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The code page 8-bit store strings are read in (the "thread's ANSI code
// page" of the original design). Default windows-1252.
void SetAnsiCodePage(const std::string& name);
const std::string& AnsiCodePage();

// 8-bit text in the ANSI code page to a wide string. Bytes the code page
// cannot map become U+FFFD; nothing is dropped silently.
std::wstring AnsiToWide(const char* data, size_t length);
inline std::wstring AnsiToWide(const std::string& s) { return AnsiToWide(s.data(), s.size()); }

// UTF-16LE bytes (no terminator needed) to a wide string; stops at length.
std::wstring Utf16LeToWide(const uint8_t* data, size_t byteLength);
std::string WideToUtf16Le(const std::wstring& text);

std::string WideToUtf8(const std::wstring& text);

// Paths from and to wide text: through UTF-8 on POSIX systems, so that
// names from a store never depend on the process's locale (the library's
// own conversion throws under the "C" locale); untouched on Windows, where
// paths are wide.
std::filesystem::path PathFromWide(const std::wstring& text);
std::wstring PathToWide(const std::filesystem::path& path);
std::wstring Utf8ToWide(const std::string& text);

// Writes text as UTF-16LE code units without a byte-order mark, replacing
// any file of that name.
bool WriteUtf16File(const std::filesystem::path& path, const std::wstring& text);

}  // namespace platform
