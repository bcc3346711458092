#include "handoff/conventions.h"

#include <cctype>
#include <mutex>

#include "platform/text.h"
#include "platform/trim.h"

namespace handoff {

void InitGmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

namespace {

std::wstring W(const char* utf8) { return utf8 ? platform::Utf8ToWide(utf8) : std::wstring(); }

void Collect(InternetAddressList* list, std::vector<MailAddress>& out, bool nameOnlyToo, int depth) {
    if (list == nullptr || depth > 4) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.push_back({W(internet_address_get_name(a)),
                           W(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))});
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            if (IsNameOnlyRecipient(a)) {
                const std::wstring name = W(internet_address_get_name(a));
                if (nameOnlyToo && !name.empty()) out.push_back({name, L""});
                continue;
            }
            Collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, nameOnlyToo, depth + 1);
        }
    }
}

}  // namespace

void CollectMailboxes(InternetAddressList* list, std::vector<MailAddress>& out, bool nameOnlyToo) {
    Collect(list, out, nameOnlyToo, 0);
}

InternetAddress* NameOnlyRecipient(const std::string& utf8Name) { return internet_address_group_new(utf8Name.c_str()); }

bool IsNameOnlyRecipient(InternetAddress* address) {
    if (address == nullptr || !INTERNET_ADDRESS_IS_GROUP(address)) return false;
    return internet_address_list_length(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address))) == 0;
}

std::string ContentIdHeaderValue(const std::string& id) {
    std::string core = platform::TrimmedBy(id, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    if (core.size() >= 2 && core.front() == '<' && core.back() == '>') core = core.substr(1, core.size() - 2);
    std::string out = "<";
    static const char* const kHex = "0123456789ABCDEF";
    for (unsigned char c : core) {
        if (c > 0x20 && c < 0x7F && c != '<' && c != '>' && c != '"' && c != '(' && c != ')' && c != '\\' &&
            c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + ">";
}

std::string ContentIdFromHeaderValue(const char* value) {
    std::string out;
    if (value == nullptr) return out;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; value[i] != '\0'; ++i) {
        if (value[i] == '%' && value[i + 1] != '\0' && value[i + 2] != '\0' && hex(value[i + 1]) >= 0 &&
            hex(value[i + 2]) >= 0) {
            out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

bool IsRtfDocument(std::string_view text, size_t* start) {
    size_t lead = 0;
    while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
    if (text.compare(lead, 5, "{\\rtf") != 0) return false;
    if (start != nullptr) *start = lead;
    return true;
}

}  // namespace handoff
