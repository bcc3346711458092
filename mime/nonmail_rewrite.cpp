#include "mime/nonmail_rewrite.h"

#include <ctime>
#include <fstream>
#include <vector>

#include "mime/mime_kit.h"
#include "platform/native_file.h"
#include "platform/text.h"
#include "store/property_list.h"

namespace fs = std::filesystem;

namespace mime {

namespace {

struct Entry {
    std::wstring name, value;
};

// The "<ITEM>name : value</ITEM>" entries of an item text.
std::vector<Entry> Entries(const std::wstring& text) {
    static const std::wstring open = L"<ITEM>", close = L"</ITEM>", sep = L" : ";
    std::vector<Entry> out;
    size_t at = 0;
    while ((at = text.find(open, at)) != std::wstring::npos) {
        const size_t start = at + open.size();
        const size_t end = text.find(close, start);
        if (end == std::wstring::npos) break;
        const std::wstring body = text.substr(start, end - start);
        // Only the first separator splits, so "PLACE : Room 5 : North" gives the name "PLACE" and
        // the value "Room 5 : North".
        const size_t s = body.find(sep);
        if (s == std::wstring::npos)
            out.push_back({body, L""});
        else
            out.push_back({body.substr(0, s), body.substr(s + sep.size())});
        at = end + close.size();
    }
    return out;
}

bool IsDateName(const std::wstring& n) {
    return n == L"START TIME" || n == L"END TIME" || n == L"START DATE" || n == L"DUE DATE" ||
           n == L"WEDDING_ANNIVERSARY" || n == L"BIRTHDAY";
}

std::wstring HtmlEscape(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Converts 100-nanosecond ticks since 1601 to Unix seconds: 116444736000000000 / 10000000 -
// 11644473600 is 0, the start of 1970 in UTC. Values above INT64_MAX are refused first, as the
// signed cast would turn them negative. On false, `out` is left untouched.
bool LocalTime(uint64_t filetime, SystemTime& out) {
    if (filetime > static_cast<uint64_t>(INT64_MAX)) return false;
    const time_t t = static_cast<time_t>(static_cast<int64_t>(filetime) / 10000000 - 11644473600LL);
    std::tm tm{};
    if (!platform::LocalTime(t, tm) || tm.tm_year + 1900 <= 1900 || tm.tm_year + 1900 > 9999) return false;
    out.year = static_cast<uint16_t>(tm.tm_year + 1900);
    out.month = static_cast<uint16_t>(tm.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out.day = static_cast<uint16_t>(tm.tm_mday);
    out.hour = static_cast<uint16_t>(tm.tm_hour);
    out.minute = static_cast<uint16_t>(tm.tm_min);
    out.second = static_cast<uint16_t>(tm.tm_sec);
    return true;
}

}  // namespace

std::wstring FormatItemDates(const std::wstring& itemText) {
    std::wstring out;
    for (Entry e : Entries(itemText)) {
        if (IsDateName(e.name)) {
            // The value is a FILETIME written as a decimal number.
            bool digits = !e.value.empty() && e.value.size() <= 20;
            for (wchar_t c : e.value) digits = digits && c >= L'0' && c <= L'9';
            // A value that is not a plain number becomes empty, but its entry is kept.
            e.value = digits ? store::FileTimeText(std::stoull(e.value), false) : std::wstring();
        }
        // The same markup is written back because ApplyNonMailRewrite runs Entries over this
        // result. Text between items is dropped.
        out += L"<ITEM>" + e.name + L" : " + e.value + L"</ITEM>\r\n";
    }
    return out;
}

std::wstring IsMeaningfulText(const std::wstring& text) {
    for (wchar_t c : text) {
        // One character outside this set is enough: "0.00" counts as blank, while "10" is returned
        // whole because of the '1'. Markup counts too, since '<' is not in the set.
        switch (static_cast<uint32_t>(c) & 0xFF) {
            case 0x01: case L'\t': case L'\n': case L'\r': case L' ': case L'#': case L'&': case L'.': case L'0':
            case L';':
                continue;
            default:
                return text;
        }
    }
    return {};
}

bool ApplyNonMailRewrite(MimeKit& kit, const std::function<fs::path()>& workFolder, const std::wstring& itemText,
                         uint64_t deliveryTime, const std::wstring& typeName) {
    const std::wstring text = FormatItemDates(itemText);
    kit.SetSubject(typeName + L":" + kit.GetSubject());

    SystemTime date;
    if (!LocalTime(deliveryTime, date))
        LocalTime((static_cast<uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL, date);
    kit.put_LocalDate(date);

    const std::wstring plain = IsMeaningfulText(kit.GetPlainTextBody());
    const std::wstring html = IsMeaningfulText(kit.GetHtmlBody());
    if (plain.empty() && html.empty()) {
        // One paragraph per item line. The HTML body escapes the values, so
        // that text such as "R&D <team>" shows as written.
        std::wstring converted, paragraphs;
        for (const Entry& e : Entries(text)) {
            converted += L"<p>" + e.name + L" : " + e.value + L"</p>\r\n";
            paragraphs += L"<p>" + HtmlEscape(e.name) + L" : " + HtmlEscape(e.value) + L"</p>\r\n";
        }
        const std::string htmlBytes = platform::WideToUtf8(L"<html><body>" + paragraphs + L"</body></html>");
        kit.SetMbHtmlBody(L"utf-8", reinterpret_cast<const uint8_t*>(htmlBytes.data()), htmlBytes.size());
        kit.AddPlainTextAlternativeBody(converted);
    } else {
        // The item already has a body (a meeting's invitation text, say).
        // Its start, end, place and the rest would be lost from the file,
        // so they go in front of that body; the text is also kept beside it.
        std::wstring stripped, paragraphs;
        for (const Entry& e : Entries(text)) {
            stripped += e.name + L" : " + e.value + L"\r\n";
            paragraphs += L"<p>" + HtmlEscape(e.name) + L" : " + HtmlEscape(e.value) + L"</p>\r\n";
        }
        const fs::path folder = workFolder ? workFolder() : fs::path();
        if (folder.empty()) return false;
        std::ofstream extra(folder / "ExtraInformation.txt", std::ios::trunc);
        if (!extra) return false;
        extra << platform::WideToUtf8(stripped);
        if (!html.empty()) {
            std::wstring body = kit.GetHtmlBody();
            size_t at = 0;
            for (size_t i = 0; i + 5 <= body.size(); ++i) {
                if (body[i] == L'<' && (body[i + 1] | 0x20) == L'b' && (body[i + 2] | 0x20) == L'o' &&
                    (body[i + 3] | 0x20) == L'd' && (body[i + 4] | 0x20) == L'y') {
                    const size_t close = body.find(L'>', i);
                    if (close != std::wstring::npos) at = close + 1;
                    break;
                }
            }
            body.insert(at, paragraphs);
            const std::string bytes = platform::WideToUtf8(body);
            kit.SetMbHtmlBody(L"utf-8", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
        if (!plain.empty()) kit.SetTextBody(stripped + L"\r\n" + kit.GetPlainTextBody(), L"text/plain");
    }

    return true;
}

}  // namespace mime
