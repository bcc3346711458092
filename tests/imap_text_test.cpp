// The account's address, dates and names as the IMAP writer sends them.
#include <gtest/gtest.h>

#include "export/imap_client.h"
#include "export/imap_writer.h"

using namespace export_;

TEST(ImapText, AddressesAreReadWithTheirSecurityPortUserAndFolderAndNeverWithAPassword) {
    struct Case {
        const char* url;
        bool ok;
        ImapSecurity security;
        const char* host;
        uint16_t port;
        const char* user;
        const wchar_t* folder;
    };
    const Case cases[] = {
        {"imaps://ann@mail.example.org/", true, ImapSecurity::Tls, "mail.example.org", 0, "ann", L""},
        {"imaps://ann%40example.org@mail.example.org:1993/Old%20mail/2019/", true, ImapSecurity::Tls,
         "mail.example.org", 1993, "ann@example.org", L"Old mail/2019"},
        {"imap://bob@[::1]:143/Archiv%C3%A9", true, ImapSecurity::StartTls, "::1", 143, "bob", L"Archiv\u00e9"},
        {"imaps://ann:hunter2@mail.example.org/", false, ImapSecurity::Tls, "", 0, "", L""},
        {"http://ann@mail.example.org/", false, ImapSecurity::Tls, "", 0, "", L""},
        {"imaps://ann@/", false, ImapSecurity::Tls, "", 0, "", L""},
        {"imaps://ann@host:99999/", false, ImapSecurity::Tls, "", 0, "", L""},
        {"imaps://ann@host/%ZZ", false, ImapSecurity::Tls, "", 0, "", L""},
        {"imaps://ann@host/%FF", false, ImapSecurity::Tls, "", 0, "", L""},
    };
    for (const Case& c : cases) {
        ImapAccountSettings s;
        std::wstring error;
        ASSERT_EQ(ParseImapUrl(c.url, s, error), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.url;
            // A password given in the address is not repeated in the error.
            EXPECT_EQ(error.find(L"hunter2"), std::wstring::npos);
            continue;
        }
        EXPECT_EQ(s.security, c.security) << c.url;
        EXPECT_EQ(s.host, c.host) << c.url;
        EXPECT_EQ(s.port, c.port) << c.url;
        EXPECT_EQ(s.user, c.user) << c.url;
        EXPECT_EQ(s.folder, c.folder) << c.url;
    }
    ImapAccountSettings s;
    std::wstring error;
    ASSERT_TRUE(ParseImapUrl("imaps://ann@mail.example.org/", s, error));
    EXPECT_EQ(s.EffectivePort(), 993);
    s.security = ImapSecurity::StartTls;
    EXPECT_EQ(s.EffectivePort(), 143);
}

TEST(ImapText, InternalDatesAreUtcCalendarTimes) {
    struct Case {
        uint64_t unix;
        const char* text;
    };
    const Case cases[] = {
        {0, "01-Jan-1970 00:00:00 +0000"},
        {951782400, "29-Feb-2000 00:00:00 +0000"},
        {4133980799, "31-Dec-2100 23:59:59 +0000"},
        {988495200, "28-Apr-2001 22:00:00 +0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImapDate((c.unix + 11644473600ULL) * 10000000ULL + 1234567), c.text) << c.unix;
    // A time before 1970 (a damaged value) is no negative date.
    EXPECT_EQ(ImapDate(1), "01-Jan-1970 00:00:00 +0000");
}

TEST(ImapText, NamesKeepTheirCharactersButNeverTheDelimiter) {
    EXPECT_EQ(ImapEncodeName(L"Sent Items", '/'), "Sent Items");
    EXPECT_EQ(ImapEncodeName(L"a/b", '/'), "a&IhU-b");  // U+2215
    EXPECT_EQ(ImapEncodeName(L"a.b", '/'), "a.b");
    EXPECT_EQ(ImapEncodeName(L"a.b", '.'), "a&ICQ-b");  // U+2024
    EXPECT_EQ(ImapEncodeName(L"R&D", '/'), "R&-D");
    EXPECT_EQ(ImapEncodeName(L"\u00c9l\u00e9ments supprim\u00e9s", '/'), "&AMk-l&AOk-ments supprim&AOk-s");
    EXPECT_EQ(ImapEncodeName(L"", '/'), "_");
    EXPECT_EQ(ImapDisplayName("Top/&AMk-l&AOk-ments", '/'), L"\u00c9l\u00e9ments");
    EXPECT_EQ(ImapDisplayName("INBOX", '/'), L"INBOX");
}

TEST(ImapText, MessagesGoOutWithCrLfLineEnds) {
    EXPECT_EQ(WithCrLf("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(WithCrLf("\n"), "\r\n");
    EXPECT_EQ(WithCrLf("a\r\nb"), "a\r\nb");
    EXPECT_EQ(ImapQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
}
