// Three faults of the built message, found on stores of the field: the
// store's headers without a final line break swallowing the build's next
// field, a recipient known by an address-like name written as a name-only
// group, and a non-mail item's subject keeping the store's prefix marker.
#include <gtest/gtest.h>

#include "mime/mime_builder.h"
#include "mime/mime_kit.h"
#include "mime/recipient_model.h"
#include "platform/text.h"
#include "store/property_list.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Finishes the request the caller has begun and builds it into a string. With r.output set, the
// builder is expected to return an empty path, since no message file is made. The request is
// changed in place and r.output points at this function's own string, so callers use the returned
// text.
std::string Build(mime::BuildRequest& r, const fs::path& work) {
    std::string out;
    r.workFolder = work;
    r.output = &out;
    r.bodyBytes = std::make_shared<const std::string>(platform::WideToUtf16Le(L"body"));
    r.textBodyMode = 1;
    r.noTextAlternative = 1;
    EXPECT_TRUE(mime::BuildItemMime(r).empty());
    return out;
}

// The + 2 keeps the line break of the last field and drops the blank line: "A: b\r\n\r\nbody" has
// its match at 4, so 6 characters come back. With no blank line, npos + 2 wraps to 1 and one
// character is left.
std::string HeaderBlock(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

TEST(EmlFaults, TheStoresHeadersEndTheirLastLineBeforeOursFollow) {
    ScratchDir work;
    // Outlook 2000's welcome message: its headers end without a line break.
    for (const std::wstring headers : {std::wstring(L"Received: from The Microsoft Outlook Team"),
                                       std::wstring(L"Subject: Welcome\r\nX-Mailer: Outlook\n"),
                                       std::wstring(L"Received: from x\r\n\tby y")}) {
        SCOPED_TRACE(platform::WideToUtf8(headers));
        store::PropertyList props;
        const std::string name = platform::WideToUtf16Le(L"Microsoft Outlook 2000");
        // The length counts bytes, not characters. This is the only property, so the model knows
        // the sender by name with no address.
        props.AppendValue(0x0C1A, 0x001F, reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
        const mime::RecipientModel model = mime::BuildRecipientModel(props, {});
        mime::BuildRequest r;
        r.headers = headers;
        r.subject = L"Welcome to Microsoft Outlook 2000!";
        r.sender = L"Microsoft Outlook 2000";
        r.model = &model;
        r.writeRecipients = true;
        const std::string head = HeaderBlock(Build(r, work.path()));
        // Every field of ours starts a line of its own.
        for (const char* field : {"From:", "Subject:", "Date:", "MIME-Version:"}) {
            // A field that is absent is passed over: the loop checks where fields start, not that
            // they are there.
            const size_t at = head.find(field);
            if (at == std::string::npos) continue;
            EXPECT_TRUE(at == 0 || head[at - 1] == '\n') << field << " in\n" << head;
        }
        // What the first case would give if its last line ran straight into the From field.
        EXPECT_EQ(head.find("TeamFrom"), std::string::npos) << head;
        mime::MimeKit kit;
        // Puts back the blank line HeaderBlock cut off, so the parser sees the headers end.
        ASSERT_TRUE(kit.LoadEmlBytes(head + "\r\n"));
        // A name without an address is written as an empty group, "name: ;".
        EXPECT_EQ(kit.GetHeaderField(L"From"), L"Microsoft Outlook 2000: ;") << head;
        EXPECT_NE(kit.GetSubject().find(L"Welcome"), std::wstring::npos);
    }
}

TEST(EmlFaults, ARecipientNamedByAnAddressAloneIsThatAddress) {
    struct Case {
        const wchar_t* displayName;
        const wchar_t* want;  // the To field
    };
    // An address in angle brackets is used while the whole text stays as the quoted name. Two
    // addresses single out neither, so that name becomes an empty group.
    const Case cases[] = {
        {L"nobody@yahoo.com", L"nobody@yahoo.com"},
        {L"'nobody@yahoo.com'", L"nobody@yahoo.com"},
        {L"Ann Lee <ann@x.com>", L"\"Ann Lee <ann@x.com>\" <ann@x.com>"},
        // A name with no address in it stays a name alone.
        {L"Lee, Ann", L"\"Lee, Ann\": ;"},
        {L"two@a.com, three@b.com", L"\"two@a.com, three@b.com\": ;"},
    };
    ScratchDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.displayName));
        std::vector<store::RecipientRow> rows(1);
        rows[0].displayName = c.displayName;
        // Only the name and type are set, so an address in the To field can come from nowhere but
        // the name.
        rows[0].recipientType = 1;
        const mime::RecipientModel model = mime::BuildRecipientModel(store::PropertyList(), rows);
        mime::BuildRequest r;
        r.subject = L"s";
        r.model = &model;
        r.writeRecipients = true;
        const std::string message = Build(r, work.path());
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEmlBytes(message));
        EXPECT_EQ(kit.GetHeaderField(L"To"), c.want) << HeaderBlock(message);
    }
}

TEST(EmlFaults, TheSubjectLosesTheStoresPrefixMarker) {
    ScratchDir work;
    struct Case {
        std::wstring subject, want;
    };
    // The marker is \x01 and the character after it, and both must go. A hex escape takes in every
    // hex digit that follows: "\x04RE" works because R is none, but a subject starting with A to F
    // would need its literal split.
    const Case cases[] = {
        {std::wstring(L"\x01\nUpdated: Olympus training for new hires"), L"Updated: Olympus training for new hires"},
        {std::wstring(L"\x01\x04RE: lunch"), L"RE: lunch"},
        {L"Plain", L"Plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.want));
        for (const bool calendar : {false, true}) {
            mime::NonMailRewrite nonMail;
            nonMail.typeName = L"CALENDER";
            nonMail.itemText = L"<ITEM>Subject : x</ITEM>\r\n";
            mime::BuildRequest r;
            r.subject = c.subject;
            if (calendar) r.nonMail = &nonMail;
            const std::string message = Build(r, work.path());
            mime::MimeKit kit;
            ASSERT_TRUE(kit.LoadEmlBytes(message));
            // The type name is joined on without a space, as in "CALENDER:RE: lunch", so a marker
            // left in place would sit in the middle of the subject.
            EXPECT_EQ(kit.GetSubject(), calendar ? L"CALENDER:" + c.want : c.want);
            // Searches the raw header bytes, so a marker copied into another field fails too.
            EXPECT_EQ(HeaderBlock(message).find('\x01'), std::string::npos);
        }
    }
}

}  // namespace
