// The recipient model on built property lists: names kept whole and never
// turned into addresses, the sender's best address, the Date from the
// item's own times, and the engine reading the same recipients back.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <ctime>

#include "handoff/conventions.h"
#include "handoff/property_file.h"
#include "handoff/reader.h"
#include "handoff/text_file.h"
#include "mime/mime_builder.h"
#include "mime/recipient_model.h"
#include "platform/text.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// Appends one Unicode string property (type 0x001F) in UTF-16LE. The length handed over is the
// byte count, twice the number of code units, and no terminator is added.
void PutString(store::PropertyList& p, uint16_t id, const std::wstring& text) {
    const std::string b = platform::WideToUtf16Le(text);
    p.AppendValue(id, 0x001F, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
}

// The types used below are 1 for To, 2 for Cc and 3 for Bcc. The address type defaults to SMTP, so
// a row holding an Exchange path in its email address has to pass EX itself.
store::RecipientRow Row(uint32_t type, const std::wstring& name, const std::wstring& email,
                        const std::wstring& smtp = L"", const std::wstring& addressType = L"SMTP") {
    store::RecipientRow r;
    r.recipientType = type;
    r.displayName = name;
    r.emailAddress = email;
    r.smtpAddress = smtp;
    r.addressType = addressType;
    return r;
}

// Converts Unix seconds to 100-nanosecond ticks since 1601; 11644473600 is the number of seconds
// between 1601 and 1970. So 1004413960 becomes 12648887560 seconds, then 126488875600000000 ticks.
uint64_t FileTime(int64_t unixSeconds) { return (static_cast<uint64_t>(unixSeconds) + 11644473600ull) * 10000000ull; }

// The message file one model makes, with optional headers and times.
std::string Build(const fs::path& dir, const mime::RecipientModel& model, const std::wstring& headers = L"",
                  uint64_t submit = 0, uint64_t delivery = 0) {
    const fs::path body = dir / "b.txt";
    WriteFileBytes(body, {'b', 'o', 'd', 'y'});
    mime::BuildRequest r;
    r.workFolder = dir;
    r.bodyFile = body;
    r.textBodyMode = 1;
    r.subject = L"s";
    r.headers = headers;
    // The request holds only a pointer, so the model must live until BuildItemMime returns. A
    // temporary passed to Build does, because it lasts to the end of the caller's full expression.
    r.model = &model;
    r.writeRecipients = true;
    r.submitTime = submit;
    r.deliveryTime = delivery;
    const fs::path file = mime::BuildItemMime(r);
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// A header field of a message file, unfolded.
std::string Field(const std::string& message, const std::string& name) {
    // Cutting at the first blank line keeps body text from being taken for a header. With no blank
    // line, find gives npos and the whole message counts as head.
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    std::string out;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        at = end + 2;
        // The size test comes first so that the index of the colon is in range. Requiring the
        // colon right after the name keeps "To" from matching a longer field name that starts with
        // it, and the comparison ignores case, so "to:" is found as well.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            out = line.substr(name.size() + 1);
            // A line that starts with a space or tab continues the field. That one character is
            // replaced by a single space, so "a", line break, tab, "b" reads back as "a b".
            while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) {
                end = head.find("\r\n", at);
                if (end == std::string::npos) end = head.size();
                out += " " + head.substr(at + 1, end - at - 1);
                at = end + 2;
            }
            // If the value is nothing but spaces, the search gives npos and erase clears the
            // string. An empty result therefore means either a blank field or a missing one.
            out.erase(0, out.find_first_not_of(' '));
            return out;
        }
    }
    return out;
}

// Gives the Unix time of a date header with its zone applied, or -1 when GMime can't parse it.
// "Mon, 29 Oct 2001 19:52:40 -0800" gives 1004413960, which is 03:52:40 UTC on the next day.
int64_t DateOf(const std::string& value) {
    g_mime_init();
    GDateTime* dt = g_mime_utils_header_decode_date(value.c_str());
    if (dt == nullptr) return -1;
    const int64_t t = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    return t;
}

TEST(RecipientModel, DisplayListsAreSplitOnSemicolonsOnly) {
    EXPECT_EQ(mime::SplitDisplayList(L"Lee, Ann M.; Bob ;; ann@x.com;"),
              (std::vector<std::wstring>{L"Lee, Ann M.", L"Bob", L"ann@x.com"}));
    EXPECT_TRUE(mime::SplitDisplayList(L" ; ").empty());
    // Folding strips the outer spaces and quotes, reduces the double space to one and lowers the
    // case, but keeps the comma, which belongs to the name.
    EXPECT_EQ(mime::FoldedName(L"  \"Lee,  Ann\" "), L"lee, ann");
}

// What the To, Cc and Bcc fields of a message get from the model.
TEST(RecipientModel, FieldsNameEachPersonOnceWithARealAddressOrNone) {
    struct Case {
        const char* what;
        std::wstring to, cc, bcc;
        std::vector<store::RecipientRow> rows;
        std::wstring headers;
        std::string wantTo, wantCc, wantBcc;
    };
    const std::vector<Case> cases = {
        {"names alone, no rows: empty groups, a plain address as itself", L"Lee, Ann; Bob", L"eve@x.org", L"",
         {}, L"", "\"Lee, Ann\": ;, Bob: ;", "eve@x.org", ""},
        {"a display name that matches a row is the row, with its address", L"Lee, Ann M.", L"", L"",
         {Row(1, L"Lee, Ann M.", L"/o=corp/cn=ann", L"ann@corp.com", L"EX")}, L"",
         "\"Lee, Ann M.\" <ann@corp.com>", "", ""},
        {"the same address in two rows is written once", L"", L"", L"",
         {Row(3, L"Bob", L"bob@x.org"), Row(3, L"Bob Stone", L"BOB@x.org"), Row(3, L"Cy", L"cy@x.org")}, L"",
         "", "", "Bob <bob@x.org>, Cy <cy@x.org>"},
        {"a row without any address is named, not given one", L"", L"", L"", {Row(2, L"Lee, Ann", L"Lee")}, L"",
         "", "\"Lee, Ann\": ;", ""},
        {"the header names the person: its field stays as written", L"Lee, Ann", L"", L"",
         {Row(1, L"Lee, Ann", L"ann@corp.com")}, L"From: z@x.org\r\nTo: Lee, Ann <ann@corp.com>\r\n\r\n",
         "Lee, Ann <ann@corp.com>", "", ""},
        {"a row the header lacks is added after the header's own text", L"", L"", L"",
         {Row(1, L"Lee, Ann", L"ann@corp.com"), Row(1, L"Bob", L"bob@x.org")},
         L"From: z@x.org\r\nTo: Lee, Ann <ann@corp.com>\r\n\r\n", "Lee, Ann <ann@corp.com>, Bob <bob@x.org>", "", ""},
        {"display names that no row has are left to the header's field", L"last1; First1", L"", L"",
         {Row(1, L"Harris", L"Harris")}, L"From: z@x.org\r\nto: Harris, Steven </O=ENRON/CN=S>\r\n\r\n",
         "Harris, Steven </O=ENRON/CN=S>", "", ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps one case's files out of the next.
        ScratchDir dir;
        const mime::RecipientModel model = mime::BuildRecipientModel(c.to, c.cc, c.bcc, c.rows);
        const std::string message = Build(dir.path(), model, c.headers);
        EXPECT_EQ(Field(message, "To"), c.wantTo) << c.what;
        EXPECT_EQ(Field(message, "Cc"), c.wantCc) << c.what;
        EXPECT_EQ(Field(message, "Bcc"), c.wantBcc) << c.what;
    }
}

TEST(RecipientModel, SenderTakesItsInternetAddressBeforeAnyOther) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, std::wstring>> props;
        std::string wantFrom;
    };
    // Each case leaves out the sources tried in the cases before it, so the next one has to supply
    // the address. In the last case "Lee" is typed SMTP but has no at sign, so it must not be
    // written as an address.
    const std::vector<Case> cases = {
        {"PR_SENDER_SMTP_ADDRESS over an Exchange sender address",
         {{0x0C1A, L"Pst Extractor"}, {0x0C1E, L"EX"}, {0x0C1F, L"/o=x/cn=pst"}, {0x5D01, L"pst@x.com"}},
         "Pst Extractor <pst@x.com>"},
        {"PR_SENT_REPRESENTING_SMTP_ADDRESS next",
         {{0x0C1A, L"Ann"}, {0x0C1F, L"/o=x/cn=ann"}, {0x5D02, L"ann@x.com"}}, "Ann <ann@x.com>"},
        {"an SMTP-typed sent-representing address",
         {{0x0042, L"Ann"}, {0x0064, L"SMTP"}, {0x0065, L"ann@x.com"}}, "Ann <ann@x.com>"},
        {"only an Exchange address: that address", {{0x0C1A, L"Ann"}, {0x0C1E, L"EX"}, {0x0C1F, L"/o=x/cn=ann"}},
         "Ann </o=x/cn=ann>"},
        {"a name alone: an empty group", {{0x0C1A, L"Lee, Ann"}, {0x0C1E, L"SMTP"}, {0x0C1F, L"Lee"}},
         "\"Lee, Ann\": ;"},
    };
    for (const Case& c : cases) {
        store::PropertyList p;
        for (const auto& [id, text] : c.props) PutString(p, id, text);
        ScratchDir dir;
        const std::string message = Build(dir.path(), mime::BuildRecipientModel(p, {}));
        EXPECT_EQ(Field(message, "From"), c.wantFrom) << c.what;
    }
    // The header's own From stays as written.
    store::PropertyList p;
    // The property holds a full address while the header below has only a bare name, so the result
    // shows which of the two wins.
    PutString(p, 0x5D01, L"pst@x.com");
    ScratchDir dir;
    EXPECT_EQ(Field(Build(dir.path(), mime::BuildRecipientModel(p, {}), L"From: Lokay\r\n\r\n"), "From"), "Lokay");
}

TEST(RecipientModel, DateIsTheHeadersElseSubmitElseDeliveryToTheSecond) {
    const int64_t submit = 1004413960;    // Tue, 30 Oct 2001 03:52:40 UTC
    const int64_t delivery = 1004413987;  // 27 seconds later
    const mime::RecipientModel none;
    ScratchDir dir;
    std::string m = Build(dir.path(), none, L"", FileTime(submit), FileTime(delivery));
    EXPECT_EQ(DateOf(Field(m, "Date")), submit);
    EXPECT_EQ(DateOf(Field(m, "X-Morvane-Delivery-Time")), delivery);
    // A submit time of 0 counts as absent, so the delivery time becomes the Date.
    m = Build(dir.path(), none, L"", 0, FileTime(delivery));
    EXPECT_EQ(DateOf(Field(m, "Date")), delivery);
    // The submit time is moved an hour away from the header's own time, so a Date built from it
    // could not pass for the header's. The text is compared as written, including the zone and its
    // trailing "(PST)".
    m = Build(dir.path(), none, L"Date: Mon, 29 Oct 2001 19:52:40 -0800 (PST)\r\n\r\n", FileTime(submit + 3600),
              FileTime(delivery));
    EXPECT_EQ(Field(m, "Date"), "Mon, 29 Oct 2001 19:52:40 -0800 (PST)");
    EXPECT_EQ(DateOf(Field(m, "X-Morvane-Delivery-Time")), delivery);
    // No time at all: no Date is made up.
    m = Build(dir.path(), none);
    EXPECT_EQ(Field(m, "Date"), "");
    EXPECT_EQ(Field(m, "X-Morvane-Delivery-Time"), "");
}

// The engine's PST and MSG writers take the recipients from the same
// message: a person without an address arrives as a recipient by name.
TEST(RecipientModel, EngineReadsTheSameRecipients) {
    ScratchDir work, temp;
    const mime::RecipientModel model = mime::BuildRecipientModel(
        L"", L"", L"", {Row(1, L"Lee, Ann", L"ann@corp.com"), Row(2, L"Bob, Jr.", L""), Row(3, L"Cy", L"/o=x/cn=cy", L"", L"EX")});
    const std::string message = Build(work.path(), model);
    // ReadHandoff is given the folder, not a file, so the message has to be stored under the name
    // the reader looks for.
    WriteFileBytes(work / handoff::kEmlFileName, std::vector<uint8_t>(message.begin(), message.end()));
    handoff::Message m;
    std::wstring error;
    ASSERT_TRUE(handoff::ReadHandoff(work.path(), temp.path(), m, error)) << U8(error);
    // Finds a recipient's property by id and decodes it as UTF-16LE. Named properties are skipped,
    // so their ids can't be mistaken for the fixed ones. A missing property and an empty one both
    // give an empty string.
    auto text = [](const handoff::Recipient& r, uint16_t id) {
        for (const handoff::Property& p : r.props) {
            if (p.name || p.id != id) continue;
            const std::vector<uint8_t> b = p.value.Load();
            return platform::Utf16LeToWide(b.data(), b.size());
        }
        return std::wstring();
    };
    // The assert ends the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(m.recipients.size(), 3u);
    EXPECT_EQ(text(m.recipients[0], 0x3001), L"Lee, Ann");
    EXPECT_EQ(text(m.recipients[0], 0x39FE), L"ann@corp.com");
    // Read in field order: To, Cc, Bcc.
    EXPECT_EQ(text(m.recipients[1], 0x3001), L"Bob, Jr.");
    // The comma in "Bob, Jr." must not split him into two recipients, and his name must not turn
    // up as his address.
    EXPECT_EQ(text(m.recipients[1], 0x3003), L"");
    EXPECT_EQ(text(m.recipients[2], 0x3001), L"Cy");
    EXPECT_EQ(text(m.recipients[2], 0x3002), L"EX");
}

}  // namespace
