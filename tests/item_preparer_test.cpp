// Preparing one item: the sender rule, the body choice, what the preview is
// given, and the kind dispatch, on built property lists and the samples.
#include <gtest/gtest.h>

#include <map>

#include "mime/mime_kit.h"
#include "platform/text.h"
#include "prepare/item_preparer.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "tests/sample_messages.h"
#include "tests/store_builder.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Appends one string property as UTF-16LE. The length handed over is that of the encoded bytes,
// not the number of characters.
void PutString(store::PropertyList& p, uint16_t id, const std::wstring& text) {
    const std::string b = platform::WideToUtf16Le(text);
    p.AppendValue(id, 0x001F, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
}

// Each row is one step of the sender rule. An ordinary address is joined to the name with no space
// between; an X.500 address is not shown, and the result comes from the headers, from 0x8235 or
// from the bare name instead. A 0x8235 value that starts with @ has no local part and falls
// through to the name.
TEST(SenderText, Rules) {
    const std::wstring headers = L"Received: x\r\nFrom: \"Lee, Ann\" <ann@example.com>\r\nSubject: s\r\n";
    struct Case {
        const char* what;
        std::wstring name, address, headers, smtp;
        std::wstring want;
    };
    const std::vector<Case> cases = {
        {"name and address", L"Ann", L"ann@example.com", L"", L"", L"Ann<ann@example.com>"},
        {"name only", L"Ann", L"", L"", L"", L"Ann"},
        {"X.500 with headers", L"Ann", L"/O=ORG/CN=ANN", headers, L"", L"Lee, Ann <ann@example.com>"},
        {"X.500, no headers, 0x8235", L"Ann", L"/O=ORG/CN=ANN", L"", L"ann@x.org", L"ann@x.org"},
        {"X.500, 0x8235 starting with @", L"Ann", L"/O=ORG/CN=ANN", L"", L"@x.org", L"Ann"},
        {"X.500, nothing usable", L"Ann", L"/O=ORG/CN=ANN", L"", L"", L"Ann"},
    };
    for (const Case& c : cases) {
        store::PropertyList p;
        PutString(p, 0x0C1A, c.name);
        // An empty field is left out of the list, so the rows test an absent property rather than
        // one that is present with an empty value.
        if (!c.address.empty()) PutString(p, 0x0C1F, c.address);
        if (!c.headers.empty()) PutString(p, 0x007D, c.headers);
        if (!c.smtp.empty()) PutString(p, 0x8235, c.smtp);
        EXPECT_EQ(prepare::SenderText(p), c.want) << c.what;
    }
}

TEST(LoadTextBody, LinesEndInCrLf) {
    ScratchDir dir;
    // Three line endings in one input: a CRLF that must not be doubled, a bare LF that must gain
    // its CR, and a last line without an ending that must be given one.
    const std::string bytes = platform::WideToUtf16Le(L"one\r\ntwo\nthree");
    WriteFileBytes(dir / "b.txt", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(prepare::LoadTextBody(dir / "b.txt"), L"one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(prepare::LoadTextBody(dir / "missing.txt"), L"");
}

// Records what the preparer sends to the preview. The four Show methods log their name in call
// order, so a test can demand exactly one of them; the attachments, recipient and planner setters
// keep just their latest value and leave the log alone.
class RecordingPreview final : public IPreviewSink {
public:
    void ShowPage(const fs::path& p) override { calls.push_back("page"), page = p; }
    void ShowRtfFile(const fs::path& p) override { calls.push_back("rtf"), rtf = p; }
    void ShowNotice(const std::wstring& t) override { calls.push_back("notice"), notice = t; }
    void SetAttachments(const std::vector<std::wstring>& n) override { attachments = n; }
    void SetTo(const std::wstring& t) override { to = t; }
    void ShowItemText(const std::wstring& t) override { calls.push_back("itemtext"), itemText = t; }
    void MovePlanner(uint64_t t) override { planner = t; }
    std::vector<std::string> calls;
    fs::path page, rtf;
    std::wstring notice, to, itemText;
    std::vector<std::wstring> attachments;
    // Zero means that MovePlanner has not delivered a start time, which the calendar check relies
    // on.
    uint64_t planner = 0;
};

TEST(PrepareItem, BodyChoiceOnPlainHtmlAndRtfBodies) {
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(StorePath("tika-body-types.pst")));
    store::LoadNamedPropertyMap(st);
    std::map<std::wstring, int> kinds;
    for (const Msg& m : Messages(st)) {
        // A new sink and preparer for each message keep the call log to that one item.
        RecordingPreview preview;
        prepare::ItemPreparer item(st);
        item.preview = &preview;
        const fs::path file = item.PrepareItem(m.dataBid, m.subBid);
        ASSERT_FALSE(file.empty());
        ++kinds[item.bodyKind];
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(file));
        if (item.bodyKind == L"html") {
            // Comparing the whole log also rules out a second call, such as a notice after the
            // page.
            EXPECT_EQ(preview.calls, (std::vector<std::string>{"page"}));
            EXPECT_TRUE(kit.HasHtmlBody());
        } else if (item.bodyKind == L"rtf") {
            // The preview streams the RTF; a save to the mail store or EML
            // builds the same item with its text body instead.
            EXPECT_EQ(preview.calls, (std::vector<std::string>{"rtf"}));
            EXPECT_EQ(item.currentItem.rtfBodyFile, preview.rtf);
            EXPECT_EQ(ReadFileBytes(preview.rtf).at(0), '{');
            prepare::ItemPreparer saving(st);
            // Same message, with the save flag set and no preview attached: the body kind changes
            // from rtf to text and no RTF file is recorded for the item.
            saving.outlookExpressSave = true;
            saving.PrepareItem(m.dataBid, m.subBid);
            EXPECT_EQ(saving.bodyKind, L"text");
            EXPECT_TRUE(saving.currentItem.rtfBodyFile.empty());
        } else if (item.bodyKind == L"text") {
            // A UTF-16 body without HTML or RTF: the preview shows the text.
            EXPECT_EQ(preview.calls, (std::vector<std::string>{"notice"}));
            EXPECT_FALSE(preview.notice.empty());
            EXPECT_TRUE(kit.HasPlainTextBody());
        }
        EXPECT_EQ(preview.to, item.displayTo);
        EXPECT_EQ(item.currentItem.typeName, L"EMAIL");
        EXPECT_TRUE(item.currentItem.renderedText.empty());
    }
    // The branches above run just for the kinds that turn up, so these tallies are what proves
    // that each branch was reached.
    EXPECT_EQ(kinds[L"html"], 2);
    EXPECT_EQ(kinds[L"rtf"], 1);
    EXPECT_EQ(kinds[L"text"], 1);
}

TEST(PrepareItem, KindDispatchRendersNonMailItems) {
    struct Case {
        const char* store;
        const wchar_t* typeName;
        int kind;
    };
    // One store serves two rows because the index tells apart two kinds that share the type name
    // CONTACT. Type names are compared exactly, including the spelling CALENDER.
    const Case cases[] = {{"ost4k-calendar.ost", L"CALENDER", 8},
                          {"javalibpst-dist-list.pst", L"CONTACT", 9},
                          {"javalibpst-dist-list.pst", L"CONTACT", 11},
                          {"gopst-32bit-ansi.pst", L"CALENDER", 8}};
    for (const Case& c : cases) {
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(StorePath(c.store)));
        store::LoadNamedPropertyMap(st);
        bool found = false;
        for (const Msg& m : Messages(st)) {
            RecordingPreview preview;
            prepare::ItemPreparer item(st);
            item.preview = &preview;
            item.PrepareItem(m.dataBid, m.subBid);
            // The kind is read after PrepareItem has run on the message. Messages of other kinds
            // are prepared too and then passed over; the first match is checked and ends the loop.
            if (render::ImageIndexOf(item.itemKind) != c.kind) continue;
            found = true;
            EXPECT_EQ(item.currentItem.typeName, c.typeName) << c.store;
            ASSERT_FALSE(item.currentItem.renderedText.empty()) << c.store;
            EXPECT_EQ(preview.itemText, item.currentItem.renderedText);
            // Display form while browsing, saving form while saving.
            EXPECT_EQ(item.currentItem.renderedText.find(L"<ITEM>"), std::wstring::npos);
            // No preview is attached here, the one difference from the item above, and the
            // rendered text then comes out in the saving form.
            prepare::ItemPreparer saving(st);
            saving.PrepareItem(m.dataBid, m.subBid);
            EXPECT_EQ(saving.currentItem.renderedText.rfind(L"<ITEM>", 0), 0u) << c.store;
            if (c.kind == 8) {
                // The sink's planner value starts at zero, so a start other than zero is needed
                // for the next comparison to show that MovePlanner was called.
                EXPECT_NE(item.appointmentStart, 0u);
                EXPECT_EQ(preview.planner, item.appointmentStart);
                EXPECT_NE(item.currentItem.renderedText.find(L"START TIME : "), std::wstring::npos);
            }
            break;
        }
        EXPECT_TRUE(found) << c.store << " kind " << c.kind;
    }
}

// Every message of every sample becomes a message file that GMime reads
// back with the item's subject, and the working folder holds only the
// current item's files.
TEST(PrepareItem, EverySampleMessageBuilds) {
    size_t built = 0;
    for (const std::string& name : AllStoreNames()) {
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(StorePath(name)));
        store::LoadNamedPropertyMap(st);
        for (const Msg& m : Messages(st)) {
            prepare::ItemPreparer item(st);
            const fs::path file = item.PrepareItem(m.dataBid, m.subBid);
            ASSERT_FALSE(file.empty()) << name << " " << m.nid;
            EXPECT_EQ(file.parent_path(), st.GetWorkFolder());
            mime::MimeKit kit;
            ASSERT_TRUE(kit.LoadEml(file)) << name;
            // The header holds the subject without trailing blanks, and
            // without the store's prefix marker where the reader left it.
            std::wstring subject = item.currentItem.subject;
            while (!subject.empty() && subject.back() == L' ') subject.pop_back();
            if (subject.size() >= 2 && subject.front() == L'\x01') subject.erase(0, 2);
            EXPECT_EQ(kit.GetSubject(), subject) << name << " " << m.nid;
            EXPECT_FALSE(item.bodyKind.empty());
            ++built;
        }
        st.ClearWorkFolder();
        EXPECT_TRUE(fs::is_empty(st.GetWorkFolder()));
    }
    EXPECT_EQ(built, 485u);
}

}  // namespace
