// The hand-off's files written by the program's side and read back by the
// engine's, through the one module that owns both directions.
#include <gtest/gtest.h>

#include "handoff/conventions.h"
#include "handoff/property_file.h"
#include "handoff/text_file.h"
#include "platform/text.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// WideToUtf16Le gives its bytes in a std::string, so the copy goes byte by byte and the result's
// size counts bytes: "Hello" becomes 10, which is the length passed on to AppendValue below.
std::vector<uint8_t> Utf16(const std::wstring& s) {
    const std::string b = platform::WideToUtf16Le(s);
    return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(HandoffRoundTrip, PropertyFileReadsBackWhatWasWritten) {
    ScratchDir dir;
    store::PstStore st;
    store::NamedPropertyMap map;
    // The three vectors run in parallel: index 0 ties id 0x8001 to LID 0x820D in the first set,
    // index 1 ties 0x8002 to LID 0x0E06 in the second. An entry added to one needs its partner in
    // the other two.
    map.lid = {0x820D, 0x0E06};
    map.propId = {0x8001, 0x8002};
    map.guid = {L"{00062002-0000-0000-c000-000000000046}", L"{00062008-0000-0000-c000-000000000046}"};
    st.SetNamedProps(std::move(map));

    const std::vector<uint8_t> subject = Utf16(L"Hello");
    const std::vector<uint8_t> time = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> ansi = {'a', 'n', 's', 'i'};
    // The zero byte in the middle shows that a value taken from a file is carried by its length
    // and does not stop at a NUL.
    const std::vector<uint8_t> body = {0xAA, 0xBB, 0xCC, 0x00, 0xDD};
    store::PropertyList props;
    props.AppendValue(0x0037, 0x001F, subject.data(), static_cast<uint32_t>(subject.size()));
    props.AppendValue(0x0E06, 0x0040, time.data(), 8);  // travels in the text file
    props.AppendValue(0x8001, 0x0040, time.data(), 8);  // named by LID
    props.AppendValue(0x8002, 0x0003, time.data(), 4);  // named, but its LID is the delivery time's
    props.AppendValue(0x8003, 0x0003, time.data(), 4);  // mapped id the map does not name
    props.AppendValue(0x0070, 0x001E, ansi.data(), 4);
    WriteFileBytes(dir / "body.Bin", body);
    props.AppendFile(0x1000, 0x0102, dir / "body.Bin");
    props.AppendValue(0x0037, 0x001F, time.data(), 2);  // a second subject: the first wins

    const fs::path file = dir / handoff::kPropertyFileName;
    ASSERT_TRUE(handoff::WritePropertyFile(props, st, file));
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    std::vector<handoff::Property> back;
    std::wstring error;
    ASSERT_TRUE(handoff::ParsePropertyEntries(bytes.data(), bytes.size(), back, error)) << platform::WideToUtf8(error);

    struct Want {
        uint16_t id;
        uint16_t type;
        std::optional<uint32_t> lid;
        std::vector<uint8_t> value;
    };
    // Eight records went in and four come back, in the order they were appended. The plain 0x0E06,
    // the one whose LID is 0x0E06, the unnamed 0x8003 and the second 0x0037 drop out. The named
    // one has id 0, because its set and LID identify it instead.
    const std::vector<Want> want = {
        {0x0037, 0x001F, std::nullopt, subject},
        {0, 0x0040, 0x820D, time},
        {0x0070, 0x001E, std::nullopt, ansi},
        {0x1000, 0x0102, std::nullopt, body},
    };
    // The loop indexes both vectors, so a wrong count has to end the test here.
    ASSERT_EQ(back.size(), want.size());
    handoff::Guid appointment{};
    // The set is spelled with a capital C here and a small c in the map above, so the comparison
    // in the loop also shows that the case of the hex digits does not matter.
    ASSERT_TRUE(handoff::ParseGuidText("{00062002-0000-0000-C000-000000000046}", appointment));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].id, want[i].id);
        EXPECT_EQ(back[i].type, want[i].type);
        EXPECT_EQ(back[i].value.bytes, want[i].value);
        ASSERT_EQ(back[i].name.has_value(), want[i].lid.has_value());
        if (want[i].lid) {
            EXPECT_FALSE(back[i].name->isString);
            EXPECT_EQ(back[i].name->lid, *want[i].lid);
            EXPECT_EQ(back[i].name->guid, appointment);
        }
    }
}

TEST(HandoffRoundTrip, TextFileReadsBackWhatWasWritten) {
    // The first case stays as constructed, which covers an item with no class and no RTF file.
    std::vector<handoff::ItemFacts> cases(3);
    cases[1].typeName = L"CONTACT";
    cases[1].rtfBodyFile = "/w/handoff-1/body.Rtf";
    // This number does not fit in 32 bits, so a reader that narrowed it would be caught.
    cases[1].deliveryTime = 133000000000000000;
    cases[1].messageClass = L"IPM.Contact";
    cases[1].messageFlags = 0x11;
    cases[1].iconIndex = 512;
    cases[1].importance = 2;
    // The rendered text has line breaks of its own, so it has to come back as the whole rest of
    // the file and not as one line. The two escapes check characters outside ASCII.
    cases[1].renderedText = L"<ITEM>FILE UNDER : Lee, Ann</ITEM>\r\n<ITEM>NOTE : \u00e9\u65e5</ITEM>\r\n";
    cases[2].typeName = L"CALENDER";
    cases[2].messageClass = L"IPM.Appointment";
    cases[2].importance = 0xFFFFFFFFu;  // a negative number in the file
    for (const handoff::ItemFacts& f : cases) {
        SCOPED_TRACE(platform::WideToUtf8(f.typeName));
        const std::vector<uint8_t> bytes = Utf16(handoff::PropertyText(f));
        handoff::ItemFacts back;
        // Cleared so that a value set by the constructor cannot pass for one that was parsed.
        back.typeName.clear();
        std::wstring error;
        ASSERT_TRUE(handoff::ParsePropertyText(bytes, back, error)) << platform::WideToUtf8(error);
        EXPECT_EQ(back.typeName, f.typeName);
        EXPECT_EQ(back.rtfBodyFile, f.rtfBodyFile);
        EXPECT_EQ(back.deliveryTime, f.deliveryTime);
        // A class-less item is written as mail.
        EXPECT_EQ(back.messageClass, f.messageClass.empty() ? L"IPM.Note" : f.messageClass);
        EXPECT_EQ(back.messageFlags, f.messageFlags);
        EXPECT_EQ(back.iconIndex, f.iconIndex);
        EXPECT_EQ(back.importance, f.importance);
        EXPECT_EQ(back.renderedText, f.renderedText);
    }
}

TEST(HandoffConventions, ContentIdsSurviveTheHeader) {
    // Each id has something a header cannot carry as it is, or that could be mistaken for an
    // escape: "%41" has to come back as those three characters and not as "A".
    for (const std::string id : {"image001.png@01D2", "a b%c", "<wrapped@x>", "caf\xc3\xa9\"(q)\\", "%41"}) {
        SCOPED_TRACE(id);
        const std::string header = handoff::ContentIdHeaderValue(id);
        // Printable ASCII between angle brackets, nothing GMime would fold
        // or unquote.
        ASSERT_GE(header.size(), 2u);
        EXPECT_EQ(header.front(), '<');
        EXPECT_EQ(header.back(), '>');
        for (char c : header.substr(1, header.size() - 2)) {
            EXPECT_GT(c, 0x20);
            EXPECT_LT(c, 0x7F);
            EXPECT_EQ(std::string("<>\"()\\").find(c), std::string::npos);
        }
        // Angle brackets around an id belong to the header and not to the id, so "<wrapped@x>" is
        // expected back as "wrapped@x".
        std::string core = id;
        if (core.front() == '<') core = core.substr(1, core.size() - 2);
        EXPECT_EQ(handoff::ContentIdFromHeaderValue(header.substr(1, header.size() - 2).c_str()), core);
    }
}

TEST(HandoffConventions, NameOnlyRecipientsAndRtfBodies) {
    handoff::InitGmime();
    InternetAddressList* list = internet_address_list_new();
    InternetAddress* named = handoff::NameOnlyRecipient("Lee, Ann");
    internet_address_list_add(list, named);
    // The list holds its own reference once the address is added, so the reference from the
    // constructor is released here; the same goes for the mailbox below.
    g_object_unref(named);
    InternetAddress* box = internet_address_mailbox_new("Bob", "bob@example.com");
    internet_address_list_add(list, box);
    g_object_unref(box);
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    // A recipient with a name but no address is written as a group without members. The quotes
    // keep the comma in the name from splitting it into two recipients when the text is parsed
    // again.
    EXPECT_STREQ(text, "\"Lee, Ann\": ;, Bob <bob@example.com>");
    InternetAddressList* parsed = internet_address_list_parse(nullptr, text);
    g_free(text);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(internet_address_list_length(parsed), 2);
    // The list keeps ownership of the addresses it hands out, so these two are not released one by
    // one.
    EXPECT_TRUE(handoff::IsNameOnlyRecipient(internet_address_list_get_address(parsed, 0)));
    EXPECT_FALSE(handoff::IsNameOnlyRecipient(internet_address_list_get_address(parsed, 1)));
    g_object_unref(parsed);
    g_object_unref(list);

    size_t at = 0;
    EXPECT_TRUE(handoff::IsRtfDocument("\r\n {\\rtf1\\ansi}", &at));
    // The offset skips the two line-break characters and the space: the brace stands at index 3.
    EXPECT_EQ(at, 3u);
    EXPECT_FALSE(handoff::IsRtfDocument("<html>{\\rtf1}</html>"));
    // One letter short of the RTF opening, so a text that ends inside the signature does not
    // count.
    EXPECT_FALSE(handoff::IsRtfDocument("{\\rt"));
}

}  // namespace
