/*
 * Turns account addresses into settings and back, and puts dates, strings and line ends into the
 * form IMAP expects, all without a connection. ParseImapUrl cuts an address at its first slash
 * into authority and folder, then the authority into user, host and port, with PercentDecode run
 * on the user and the folder. ImapDate formats the calendar fields that ImapUtcOf works out.
 * Nothing here keeps state between calls.
 */
#include "export/imap_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/text.h"

namespace export_ {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies plain characters and turns each %XX into one byte: "a%20b" gives "a b". An escape cut
// short by the end of the text, or with a digit that is not hex, fails the whole decode, and out
// then holds only the part before it.
bool PercentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        const int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

}  // namespace

std::string ImapAccountSettings::Url() const {
    std::string u = security == ImapSecurity::Tls ? "imaps://" : "imap://";
    if (!user.empty()) u += user + "@";
    // A host with a colon in it is an IPv6 address and needs brackets, or its colons would read as
    // the start of the port.
    u += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0) u += ":" + std::to_string(port);
    return u + "/" + platform::WideToUtf8(folder);
}

bool ParseImapUrl(const std::string& url, ImapAccountSettings& out, std::wstring& error) {
    out = ImapAccountSettings{};
    std::string rest;
    if (url.rfind("imaps://", 0) == 0) {
        out.security = ImapSecurity::Tls;
        rest = url.substr(8);
    } else if (url.rfind("imap://", 0) == 0) {
        out.security = ImapSecurity::StartTls;
        rest = url.substr(7);
    } else {
        error = L"An IMAP account is given as imaps://user@host[:port]/[folder] (or imap:// for STARTTLS).";
        return false;
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string user = authority.substr(0, at);
        // A password in the address would end up in the process listing and
        // the shell's history: it is never taken from there.
        if (user.find(':') != std::string::npos) {
            error = L"The address must not hold the password: give it in MORVANE_IMAP_PASSWORD or at the prompt.";
            return false;
        }
        if (!PercentDecode(user, out.user)) {
            error = L"The user name in the address is not well %-encoded.";
            return false;
        }
        authority = authority.substr(at + 1);
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = L"The server's address is not closed by ].";
            return false;
        }
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = L"Unexpected text after the server's address.";
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) {
        error = L"The address names no server.";
        return false;
    }
    if (!port.empty()) {
        // A character that is not a digit resets v to 0, so it meets the same error as port 0.
        // Stopping once v passes 65535 keeps a long run of digits from overflowing.
        unsigned long v = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                v = 0;
                break;
            }
            v = v * 10 + static_cast<unsigned long>(c - '0');
            if (v > 65535) break;
        }
        if (v == 0 || v > 65535) {
            error = L"The port must be a number from 1 to 65535.";
            return false;
        }
        out.port = static_cast<uint16_t>(v);
    }
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::string decoded;
    // The trip to wide text and back must give the same bytes; a sequence that is not UTF-8 does
    // not survive it and is refused.
    if (!PercentDecode(path, decoded) || platform::WideToUtf8(platform::Utf8ToWide(decoded)) != decoded) {
        error = L"The folder in the address is not well %-encoded UTF-8.";
        return false;
    }
    out.folder = platform::Utf8ToWide(decoded);
    return true;
}

ImapUtc ImapUtcOf(uint64_t fileTime) {
    // A FILETIME counts 100 ns steps from 1601, so dividing by 10000000 gives seconds, and
    // 11644473600 is the number of seconds from 1601 to 1970.
    const int64_t unix = std::max<int64_t>(static_cast<int64_t>(fileTime / 10000000ULL) - 11644473600LL, 0);
    ImapUtc u;
    int64_t days = unix / 86400;
    const int64_t secs = unix % 86400;
    u.hour = static_cast<int>(secs / 3600);
    u.minute = static_cast<int>(secs / 60 % 60);
    u.second = static_cast<int>(secs % 60);
    // Days since 1970 to the civil date (the proleptic Gregorian calendar).
    days += 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. For 1 January 1970 days is 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence
    // day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    u.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    u.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    u.year = static_cast<int>(yoe + era * 400 + (u.month <= 2 ? 1 : 0));
    return u;
}

// The month names are spelled out here because IMAP wants the English ones whatever the locale. A
// fileTime of 0 gives "01-Jan-1970 00:00:00 +0000".
std::string ImapDate(uint64_t fileTime) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const ImapUtc u = ImapUtcOf(fileTime);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d +0000", u.day, kMonths[u.month - 1], u.year, u.hour,
                  u.minute, u.second);
    return buf;
}

std::string ImapQuoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string WithCrLf(std::string bytes) {
    // The first pass counts the line feeds that lack a CR, so text already in order is returned as
    // it is and other text gets a buffer of the exact size. "a\nb\r\n" has one such line feed and
    // grows by one byte.
    size_t lone = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++lone;
    if (lone == 0) return bytes;
    std::string out;
    out.reserve(bytes.size() + lone);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

}  // namespace export_
