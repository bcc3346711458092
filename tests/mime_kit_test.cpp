// The email kit over GMime: loading and saving, the body and attachment
// operations, header fields, addresses and dates.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "mime/mime_kit.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

const char* const kMixed =
    "From: \"Ann Lee\" <ann@x.com>\r\n"
    "To: Bob <bob@y.com>, carl@z.com\r\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B1\"\r\n"
    "Content-Language: de-DE\r\n"
    "\r\n"
    "--B1\r\n"
    "Content-Type: multipart/related; boundary=\"B2\"\r\n"
    "\r\n"
    "--B2\r\n"
    "Content-Type: text/html; charset=iso-8859-1\r\n"
    "\r\n"
    "<p>Gr\xfc\xdf" "e</p>\r\n"
    "--B2\r\n"
    "Content-Type: image/png\r\n"
    "Content-ID: <img1>\r\n"
    "\r\n"
    "PNGDATA\r\n"
    "--B2--\r\n"
    "--B1\r\n"
    "Content-Type: application/pdf; name=a.pdf\r\n"
    "Content-Disposition: attachment; filename=a.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0=\r\n"
    "--B1--\r\n";

}  // namespace

TEST(MimeKit, LoadTakesTheMessageApartAndSaveWritesItBack) {
    ScratchDir dir;
    mime::MimeKit kit;
    ASSERT_TRUE(kit.LoadEmlBytes(kMixed));
    EXPECT_EQ(kit.GetSubject(), L"Gr\x00fc\x00df" L"e");
    EXPECT_EQ(kit.GetFrom(), L"\"Ann Lee\" <ann@x.com>");
    EXPECT_EQ(kit.GetCharset(), L"iso-8859-1");  // from the first text part when the root names none
    EXPECT_TRUE(kit.HasHtmlBody());
    EXPECT_FALSE(kit.HasPlainTextBody());
    ASSERT_EQ(kit.GetNumAttachments(), 1u);
    EXPECT_EQ(kit.GetAttachmentFilename(0), L"a.pdf");
    const auto pdf = kit.GetAttachmentData(0);
    EXPECT_EQ(std::string(pdf.begin(), pdf.end()), "%PDF-");
    const auto to = kit.GetRecipients(mime::RecipientKind::To);
    ASSERT_EQ(to.size(), 2u);
    EXPECT_EQ(to[0].name, L"Bob");
    EXPECT_EQ(to[1].address, L"carl@z.com");

    ASSERT_TRUE(kit.SaveEml(dir / "a.eml"));
    mime::MimeKit again;
    ASSERT_TRUE(again.LoadEml(dir / "a.eml"));
    EXPECT_EQ(again.GetSubject(), kit.GetSubject());
    EXPECT_EQ(again.GetHtmlBody(), kit.GetHtmlBody());
    EXPECT_EQ(again.GetAttachmentData(0), pdf);
    const std::string text = again.ToBytes();
    // The inline image stays with the HTML; the root's language field once.
    EXPECT_NE(text.find("multipart/related"), std::string::npos);
    EXPECT_NE(text.find("<img1>"), std::string::npos);
    EXPECT_EQ(text.find("Content-Language"), text.rfind("Content-Language"));
    EXPECT_NE(text.find("Content-Language"), std::string::npos);
    // Lines end in CR LF.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
}

TEST(MimeKit, DropAttachmentsKeepFirstRelatedPartAndRemoveHeaderField) {
    mime::MimeKit kit;
    ASSERT_TRUE(kit.LoadEmlBytes(kMixed));
    kit.DropAttachments();
    kit.KeepFirstRelatedPart();
    kit.RemoveHeaderField(L"Content-Language");
    kit.RemoveHeaderField(L"To");
    EXPECT_EQ(kit.GetNumAttachments(), 0u);
    const std::string text = kit.ToBytes();
    EXPECT_EQ(text.find("image/png"), std::string::npos);
    EXPECT_EQ(text.find("a.pdf"), std::string::npos);
    EXPECT_EQ(text.find("Content-Language"), std::string::npos);
    EXPECT_EQ(text.find("\nTo:"), std::string::npos);
    EXPECT_NE(text.find("text/html"), std::string::npos);
    EXPECT_TRUE(kit.GetRecipients(mime::RecipientKind::To).empty());
}

TEST(MimeKit, AFileThatIsNotThereOrHeadersOnly) {
    ScratchDir dir;
    mime::MimeKit kit;
    EXPECT_FALSE(kit.LoadEml(dir / "missing.eml"));
    EXPECT_EQ(kit.GetSubject(), L"");
    // Headers only: no body, whatever the header says the body was.
    ASSERT_TRUE(kit.LoadEmlBytes("Subject: s\r\nContent-Type: text/plain; charset=koi8-r\r\n"));
    EXPECT_EQ(kit.GetCharset(), L"koi8-r");
    EXPECT_FALSE(kit.HasPlainTextBody());
    EXPECT_EQ(kit.GetNumAttachments(), 0u);
    EXPECT_FALSE(kit.SaveEml(dir / "no" / "such" / "folder.eml"));
}

TEST(MimeKit, BodiesAlternativeAndCharsets) {
    mime::MimeKit kit;
    kit.AddPlainTextAlternativeBody(L"plain line 1\r\nline 2");
    const uint8_t html[] = "<b>bold</b>";
    kit.SetMbHtmlBody(L"utf-8", html, sizeof html - 1);
    std::string text = kit.ToBytes();
    EXPECT_NE(text.find("multipart/alternative"), std::string::npos);
    mime::MimeKit back;
    ASSERT_TRUE(back.LoadEmlBytes(text));
    EXPECT_EQ(back.GetHtmlBody(), L"<b>bold</b>");
    std::wstring plain = back.GetPlainTextBody();
    std::erase(plain, L'\r');
    EXPECT_EQ(plain, L"plain line 1\nline 2");

    // A text body in the charset asked for when it fits, in UTF-8 when not.
    struct Case {
        std::wstring charset, text, wantCharset;
    } cases[] = {
        {L"iso-8859-1", L"Gr\x00fc\x00df" L"e", L"iso-8859-1"},
        {L"iso-8859-1", L"\x20ac and \x4e2d", L"utf-8"},
        {L"", L"plain", L"us-ascii"},
        {L"no-such-charset", L"caf\x00e9", L"iso-8859-1"},
    };
    for (const Case& c : cases) {
        mime::MimeKit k;
        k.SetCharset(c.charset);
        k.SetTextBody(c.text, L"text/plain");
        mime::MimeKit r;
        ASSERT_TRUE(r.LoadEmlBytes(k.ToBytes()));
        std::wstring got = r.GetPlainTextBody();
        while (!got.empty() && (got.back() == L'\n' || got.back() == L'\r')) got.pop_back();
        EXPECT_EQ(got, c.text) << U8(c.charset);
        EXPECT_EQ(r.GetCharset(), c.wantCharset) << U8(c.charset);
    }
}

// A text body's part (its charset, transfer encoding and bytes) is what
// GMime's own text setter makes of the same text, for plain ASCII as for
// the rest: text cut at a NUL, empty text, a line too long for 7bit, and
// characters beyond ASCII.
TEST(MimeKit, TextPartsAreWhatGmimesTextSetterMakes) {
    auto partBytes = [](GMimeObject* part) {
        GMimeStream* mem = g_mime_stream_mem_new();
        g_mime_object_write_to_stream(part, nullptr, mem);
        GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        std::string bytes(reinterpret_cast<const char*>(a->data), a->len);
        g_object_unref(mem);
        return bytes;
    };
    const std::wstring longLine(1200, L'x');
    const std::wstring texts[] = {L"plain\nlines\n", L"", std::wstring(L"before\0after", 12), longLine,
                                  L"tab\tand \x01 control", L"caf\x00e9", L"\x20ac euro", L"ascii then \x4e2d"};
    for (const std::wstring& text : texts) {
        mime::MimeKit kit;
        kit.SetTextBody(text, L"text/plain");
        const std::string eml = kit.ToBytes();
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(eml.data(), eml.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        ASSERT_NE(message, nullptr);
        GMimeObject* got = g_mime_message_get_mime_part(message);
        ASSERT_TRUE(GMIME_IS_TEXT_PART(got));

        GMimeTextPart* want = g_mime_text_part_new_with_subtype("plain");
        g_mime_text_part_set_text(want, U8(text).c_str());
        g_mime_part_set_content_encoding(
            GMIME_PART(want), g_mime_part_get_best_content_encoding(GMIME_PART(want), GMIME_ENCODING_CONSTRAINT_7BIT));
        EXPECT_STREQ(g_mime_text_part_get_charset(GMIME_TEXT_PART(got)), g_mime_text_part_get_charset(want))
            << U8(text);
        EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(got)), g_mime_part_get_content_encoding(GMIME_PART(want)))
            << U8(text);
        // The body as written, CRs aside (the message is written with CR LF).
        std::string gotBody = partBytes(got), wantBody = partBytes(GMIME_OBJECT(want));
        std::erase(gotBody, '\r');
        std::erase(wantBody, '\r');
        gotBody = gotBody.substr(gotBody.find("\n\n"));
        wantBody = wantBody.substr(wantBody.find("\n\n"));
        // The message parsed back keeps the message's last line end.
        while (gotBody.size() > 2 && gotBody.back() == '\n') gotBody.pop_back();
        while (wantBody.size() > 2 && wantBody.back() == '\n') wantBody.pop_back();
        EXPECT_EQ(gotBody, wantBody) << U8(text);
        g_object_unref(want);
        g_object_unref(message);
        g_object_unref(parser);
        g_object_unref(stream);
    }
}

// A text body's line ends, whatever they were (CR LF, a lone CR, a CR
// before CR LF), come out as one line end each.
TEST(MimeKit, TextBodyLineEndsBecomeOneEach) {
    const struct {
        std::wstring text, want;
    } cases[] = {
        {L"a\r\nb", L"a\nb"},     {L"a\rb", L"a\nb"},   {L"a\r\r\nb", L"a\n\nb"},
        {L"a\n\rb", L"a\n\nb"},   {L"a\r", L"a\n"},     {L"\r\n\r\nx", L"\n\nx"},
        {L"no ends", L"no ends"}, {L"a\n\nb", L"a\n\nb"},
    };
    for (const auto& c : cases) {
        mime::MimeKit kit;
        kit.SetTextBody(c.text, L"text/plain");
        mime::MimeKit back;
        ASSERT_TRUE(back.LoadEmlBytes(kit.ToBytes()));
        std::wstring got = back.GetPlainTextBody();
        std::erase(got, L'\r');
        std::wstring want = c.want;
        // The message's own last line end, when the text had none.
        if (got.size() == want.size() + 1 && got.back() == L'\n') got.pop_back();
        EXPECT_EQ(got, want) << U8(c.text);
    }
}

TEST(MimeKit, AttachmentHeadersInTheirProperForms) {
    ScratchDir dir;
    WriteFileBytes(dir / "data.bin", {0, 1, 2, 255});
    mime::MimeKit kit;
    std::wstring type;
    ASSERT_TRUE(kit.AddFileAttachment(dir / "data.bin", type));
    EXPECT_EQ(type, L"application/octet-stream");
    EXPECT_FALSE(kit.AddFileAttachment(dir / "missing.bin", type));
    EXPECT_FALSE(kit.AddFileAttachment(dir.path(), type));  // a folder is no file
    kit.SetUtf8Mode(true);
    ASSERT_TRUE(kit.AddFileAttachment((dir / "data.bin").string(), type));
    ASSERT_EQ(kit.GetNumAttachments(), 2u);
    EXPECT_FALSE(kit.AddAttachmentHeader(2, L"X-A", L"b"));

    const std::wstring name = L"Report; final=yes \"v2\" \x00fc.pdf";
    kit.AddAttachmentHeader(0, L"content-type", L"application/pdf");
    kit.AddAttachmentHeader(0, L"content-iD", L"my id <1>");
    kit.AddAttachmentHeader(0, L"Content-Disposition", L"attachment; filename=" + name);
    kit.AddAttachmentHeader(0, L"X-Note", L"n\x00f6te");
    kit.AddAttachmentHeader(1, L"content-type", L"");  // no type of its own: keeps the derived one
    const std::string text = kit.ToBytes();
    EXPECT_NE(text.find("content-iD: <my%20id%20%3C1%3E>"), std::string::npos) << text;

    mime::MimeKit back;
    ASSERT_TRUE(back.LoadEmlBytes(text));
    ASSERT_EQ(back.GetNumAttachments(), 2u);
    EXPECT_EQ(back.GetAttachmentFilename(0), name);
    EXPECT_EQ(back.GetAttachmentContentType(0), L"application/pdf");
    EXPECT_EQ(back.GetAttachmentContentType(1), L"application/octet-stream");
    EXPECT_EQ(back.GetAttachmentData(0), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(back.GetAttachmentFilename(1), L"data.bin");
}

TEST(MimeKit, MessageFilesAttachAsMessages) {
    ScratchDir dir;
    const std::string inner = "Subject: inner\r\nFrom: a@b.c\r\n\r\nhello\r\n";
    WriteFileBytes(dir / "m.mht", std::vector<uint8_t>(inner.begin(), inner.end()));
    WriteFileBytes(dir / "plain.eml", std::vector<uint8_t>(inner.begin(), inner.end()));
    mime::MimeKit kit;
    std::wstring type;
    ASSERT_TRUE(kit.AddFileAttachment(dir / "m.mht", type));
    EXPECT_EQ(type, L"message/rfc822");
    // A data part the store calls a message becomes one.
    WriteFileBytes(dir / "data", std::vector<uint8_t>(inner.begin(), inner.end()));
    ASSERT_TRUE(kit.AddFileAttachment(dir / "data", type));
    kit.AddAttachmentHeader(1, L"content-type", L"message/rfc822");
    // A message the store calls something else stays a message.
    kit.AddAttachmentHeader(0, L"content-type", L"application/octet-stream");
    mime::MimeKit back;
    ASSERT_TRUE(back.LoadEmlBytes(kit.ToBytes()));
    ASSERT_EQ(back.GetNumAttachments(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.GetAttachmentContentType(i), L"message/rfc822");
        const auto bytes = back.GetAttachmentData(i);
        mime::MimeKit m;
        ASSERT_TRUE(m.LoadEmlBytes(std::string(bytes.begin(), bytes.end())));
        EXPECT_EQ(m.GetSubject(), L"inner");
    }
}

TEST(MimeKit, AddressesAndFrom) {
    mime::MimeKit kit;
    EXPECT_EQ(kit.GetFrom(), L"");
    struct Case {
        std::wstring from, want;
    } cases[] = {
        {L"\"Ann Lee\"<ann@x.com>", L"\"Ann Lee\" <ann@x.com>"},
        {L"ann@x.com", L"ann@x.com"},
        {L"/o=Org/ou=Site/cn=Recipients/cn=ann", L"/o=Org/ou=Site/cn=Recipients/cn=ann"},
        {L"Ann Lee <ann@x.com>", L"\"Ann Lee\" <ann@x.com>"},
    };
    for (const Case& c : cases) {
        kit.put_From(c.from);
        EXPECT_EQ(kit.GetFrom(), c.want) << U8(c.from);
    }
    kit.AddMultipleTo(L"\"Lee, Ann\"<LeeAnn>,\"Bob \\\"B\\\"\"<bob@x.com>,plain@x.com");
    kit.AddMultipleCC(L"\"J\x00fcrgen\"<j@x.de>");
    kit.AddMultipleBcc(L"\"Ann<ann@x.com>\"<Ann<ann@x.com>>");  // odd, but nothing is lost
    mime::MimeKit back;
    ASSERT_TRUE(back.LoadEmlBytes(kit.ToBytes()));
    const auto to = back.GetRecipients(mime::RecipientKind::To);
    ASSERT_EQ(to.size(), 3u);
    EXPECT_EQ(to[0].name, L"Lee, Ann");
    EXPECT_EQ(to[0].address, L"LeeAnn");
    EXPECT_EQ(to[1].name, L"Bob \"B\"");
    EXPECT_EQ(to[2].address, L"plain@x.com");
    const auto cc = back.GetRecipients(mime::RecipientKind::Cc);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].name, L"J\x00fcrgen");
    const auto bcc = back.GetRecipients(mime::RecipientKind::Bcc);
    ASSERT_EQ(bcc.size(), 1u);
    EXPECT_EQ(bcc[0].address, L"ann@x.com");
}

TEST(MimeKit, DatesAsUniversalAndAsLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    mime::SystemTime t;
    t.year = 2011;
    t.month = 7;
    t.day = 8;
    t.hour = 12;
    t.minute = 8;
    mime::MimeKit kit;
    kit.put_EmailDate(t);
    EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Fri, 08 Jul 2011 12:08:00 +0000");
    kit.put_LocalDate(t);
    EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Fri, 08 Jul 2011 12:08:00 -0400");
    t.month = 1;
    kit.put_LocalDate(t);
    EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Sat, 08 Jan 2011 12:08:00 -0500");
    // 02:30 on the day clocks jump forward does not exist; it is written as
    // the time it becomes.
    t.year = 2021;
    t.month = 3;
    t.day = 14;
    t.hour = 2;
    t.minute = 30;
    kit.put_LocalDate(t);
    EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Sun, 14 Mar 2021 03:30:00 -0400");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(MimeKit, DecodeCharsetText) {
    struct Case {
        std::string bytes;
        std::wstring charset, want;
    } cases[] = {
        {"caf\xe9", L"", L"caf\x00e9"},
        {"caf\xe9", L"ansi", L"caf\x00e9"},
        {"caf\xc3\xa9", L"utf-8", L"caf\x00e9"},
        {"caf\xe9", L"utf-8", L"caf\x00e9"},  // not UTF-8 after all: the ANSI code page
        {"\xf0\xd2\xc9", L"koi8-r", L"\x041f\x0440\x0438"},
        {"caf\xe9", L"x-unknown", L"caf\x00e9"},
        {std::string("ab\0cd", 5), L"", L"ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(mime::DecodeCharsetText(c.bytes, c.charset), c.want) << c.bytes;
}

namespace {

// Bytes handed over by pointer are encoded where they lie: the message is
// the same as with a copy, the part outlives the caller's hold on them,
// and the bytes are let go with the message.
TEST(MimeKit, HeldAttachmentBytesEncodeAsACopyWould) {
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const std::string sizes[] = {data, std::string(1, '\xff'), std::string()};
    for (const std::string& bytes : sizes) {
        std::wstring copiedType, heldType;
        mime::MimeKit copied;
        ASSERT_TRUE(copied.AddMemoryAttachment("data.bin", bytes, copiedType));
        auto held = std::make_shared<const std::string>(bytes);
        std::weak_ptr<const std::string> watch = held;
        std::string out;
        {
            mime::MimeKit kit;
            ASSERT_TRUE(kit.AddMemoryAttachment("data.bin", held, heldType));
            held.reset();
            if (!bytes.empty()) EXPECT_FALSE(watch.expired());  // an empty part holds nothing
            out = kit.ToBytes();
            // Written twice: the stream is read from its start again (only
            // the boundary, of the same length, is drawn anew).
            EXPECT_EQ(kit.ToBytes().size(), out.size());
        }
        EXPECT_TRUE(watch.expired()) << bytes.size();
        EXPECT_EQ(heldType, copiedType);
        const std::string want = copied.ToBytes();
        ASSERT_NE(out.find("\r\n\r\n"), std::string::npos);
        // Boundaries aside (each message draws its own), the same bytes.
        mime::MimeKit back;
        ASSERT_TRUE(back.LoadEmlBytes(out));
        ASSERT_EQ(back.GetNumAttachments(), 1u) << bytes.size();
        EXPECT_EQ(back.GetAttachmentData(0), std::vector<uint8_t>(bytes.begin(), bytes.end())) << bytes.size();
        EXPECT_EQ(out.size(), want.size()) << bytes.size();
    }
    std::wstring type;
    mime::MimeKit none;
    EXPECT_FALSE(none.AddMemoryAttachment("x.bin", std::shared_ptr<const std::string>(), type));
}

}  // namespace

namespace {

// Every "boundary=..." of a message and its delimiter lines replaced by a
// fixed name, in the order they come: two writes of the same message then
// compare byte for byte.
std::string SameBoundaries(std::string text) {
    size_t n = 0, at = 0;
    while ((at = text.find("boundary=\"", at)) != std::string::npos) {
        const size_t from = at + 10, to = text.find('"', from);
        if (to == std::string::npos) break;
        const std::string b = text.substr(from, to - from), name = "B" + std::to_string(n++);
        for (size_t k = 0; (k = text.find(b, k)) != std::string::npos; k += name.size()) text.replace(k, b.size(), name);
        at = from;
    }
    return text;
}

}  // namespace

// A message built in memory writes its attachments' base64 itself; what it
// gives is what GMime writes into a file, for every length of the last line
// and parts of several lines, inline images and attachments together.
TEST(MimeKit, InMemoryMessageIsTheMessageGMimeWrites) {
    auto ScratchBytes = [](size_t n, unsigned seed) {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
        return b;
    };
    ScratchDir dir;
    // Small parts are GMime's own; from 1 KB on they are written by the kit.
    const size_t sizes[] = {1, 2, 1000, 1024, 1025, 1026, 1027, 1080, 1081, 1082, 1083, 1084, 1140, 65536, 300001};
    for (size_t n : sizes) {
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEmlBytes(kMixed));  // an inline image and an attachment
        std::wstring type;
        ASSERT_TRUE(kit.AddMemoryAttachment("held.bin", std::make_shared<const std::string>(ScratchBytes(n, 7)), type));
        ASSERT_TRUE(kit.AddMemoryAttachment("copied.pdf", ScratchBytes(n + 1, 9), type));
        ASSERT_TRUE(kit.AddMemoryAttachment("empty.txt", std::string(), type));
        const fs::path file = dir.path() / (std::to_string(n) + ".eml");
        ASSERT_TRUE(kit.SaveEml(file));
        std::string gmime;
        ASSERT_TRUE(platform::ReadWholeFile(file, 1 << 24, gmime));
        std::string ours = "kept:";
        ASSERT_TRUE(kit.AppendBytesTo(ours));
        ASSERT_EQ(ours.rfind("kept:", 0), 0u);
        EXPECT_EQ(SameBoundaries(ours.substr(5)), SameBoundaries(gmime)) << n;
        // The parts are as they were: written again, the same.
        EXPECT_EQ(SameBoundaries(kit.ToBytes()), SameBoundaries(gmime)) << n;
    }
}

TEST(MimeKit, Base64LinesAreGMimesBase64) {
    for (size_t n = 0; n < 400; ++n) {
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 97 + n);
        std::string ours(mime::Base64LinesSize(n), '?');
        EXPECT_EQ(mime::EncodeBase64Lines(ours.data(), bytes), ours.data() + ours.size()) << n;
        gchar* plain = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), n);
        std::string want;
        for (size_t i = 0, len = strlen(plain); i < len; i += 76) want += std::string(plain + i, std::min<size_t>(76, len - i)) + "\r\n";
        g_free(plain);
        EXPECT_EQ(ours, want) << n;
    }
}
