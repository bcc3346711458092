#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace mime {

// Turns the FILETIME values of the date entries of a saved item text into
// local dates ("%a %m/%d/%Y %H:%M %p"; empty when not a date after 1900).
std::wstring FormatItemDates(const std::wstring& itemText);

// The text unchanged when it holds anything but blanks, '#', '&', '.', '0'
// and ';' (judged by the low byte of each code unit), else empty.
std::wstring IsMeaningfulText(const std::wstring& text);

// Rewrites a contact, task, appointment or journal entry's message, as it
// is built, so that a mail client shows it: the type in front of the
// subject, the Date from the delivery time, and the item text as its body
// (in front of the body it has, when it has one). No file is written but
// "ExtraInformation.txt" in the work folder, which `workFolder` gives (and
// makes) only when that file is written; false when it could not be.
class MimeKit;
bool ApplyNonMailRewrite(MimeKit& kit, const std::function<std::filesystem::path()>& workFolder,
                         const std::wstring& itemText, uint64_t deliveryTime, const std::wstring& typeName);

}  // namespace mime
