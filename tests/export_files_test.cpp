// Output naming and the per-item hand-off files.
#include <gtest/gtest.h>

#include "export/output_naming.h"
#include "handoff/property_file.h"
#include "handoff/text_file.h"
#include "platform/text.h"
#include "tests/store_builder.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Two lower-case digits per byte, high half first, so 0xAF gives "af". The expected strings below
// must be written in lower case to match.
std::string Hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

TEST(PropertyFile, EntriesAreByteExact) {
    ScratchDir dir;
    store::PstStore st;
    store::NamedPropertyMap map;
    // The three lists run in parallel: index 0 describes property 0x8001 (LID 0x820D, first GUID),
    // index 1 describes 0x8002. Keep them the same length and order.
    map.lid = {0x820D, 0x0E06};
    map.propId = {0x8001, 0x8002};
    map.guid = {L"{00062002-0000-0000-c000-000000000046}", L"{00062008-0000-0000-c000-000000000046}"};
    st.SetNamedProps(std::move(map));

    store::PropertyList props;
    // The length is given because the text holds NUL bytes; without it the string would end after
    // "H". Ten bytes are the five UTF-16LE units of "Hello".
    const std::string subject("H\0e\0l\0l\0o\0", 10);
    props.AppendValue(0x0037, 0x001F, reinterpret_cast<const uint8_t*>(subject.data()), 10);
    const uint8_t time[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    props.AppendValue(0x0E06, 0x0040, time, 8);  // delivery time: left out
    props.AppendValue(0x8001, 0x0040, time, 8);  // named: LID and GUID
    // The id here is 0x8002, so this entry drops out only if the writer compares the mapped LID,
    // not just the stored id, with 0x0E06.
    props.AppendValue(0x8002, 0x0003, time, 4);  // named with LID 0x0E06: left out too
    // Three bytes are an odd length for UTF-16 text, so the test also shows that a file's bytes
    // are copied as they are.
    WriteFileBytes(dir / "body.Bin", {0xAA, 0xBB, 0xCC});
    props.AppendFile(0x1000, 0x001F, dir / "body.Bin");  // value held in a file
    WriteFileBytes(dir / "empty.Bin", {});
    props.AppendFile(0x1013, 0x0102, dir / "empty.Bin");  // empty file: no entry
    props.AppendValue(0x3FDE, 0x0003, nullptr, 0);          // nothing inline, no file: no entry

    const fs::path out = dir / "11comtextjj.tProp";
    // If the writer appended instead, 010203 would stand at the front of the result and the
    // comparison would fail.
    WriteFileBytes(out, {1, 2, 3});  // an old file is replaced
    ASSERT_TRUE(handoff::WritePropertyFile(props, st, out));
    // Each entry is the id and type as two little-endian 16-bit numbers, a 16-bit name length, the
    // name, a 32-bit value length and the value. For the subject, id 0x0037 and type 0x001F give
    // 37001f00, and ten value bytes give 0a000000.
    const std::string want =
        // PR_SUBJECT, the example entry
        "37001f000400" "46414b45" "0a000000" "480065006c006c006f00"
        // the named property: tag = LID, name = GUID text (38 characters)
        "0d824000" "2600" + Hex(std::vector<uint8_t>(st.namedProps().guid[0].begin(), st.namedProps().guid[0].end())) +
        "08000000" "0102030405060708"
        // the value file's bytes
        "00101f00" "0400" "46414b45" "03000000" "aabbcc";
    // Comparing the whole file also proves the omissions: an entry written for any of the four
    // properties left out would add bytes.
    EXPECT_EQ(Hex(ReadFileBytes(out)), want);
}

TEST(PropertyText, LinesAndUtf16WithoutByteOrderMark) {
    handoff::ItemFacts item;
    // A default item still writes all seven lines, with NO standing for a missing RTF body file. A
    // reader can therefore find each value by its line number.
    EXPECT_EQ(handoff::PropertyText(item), L"EMAIL\r\nNO\r\n0\r\nIPM.Note\r\n0\r\n0\r\n0\r\n");
    item.typeName = L"CONTACT";
    item.rtfBodyFile = "/w/{X}.Rtf";
    item.deliveryTime = 133000000000000000ull;
    item.messageClass = L"IPM.Contact";
    // Numbers are written in decimal, so 0x11 must come out as 17.
    item.messageFlags = 0x11;
    item.iconIndex = 512;
    item.importance = 2;
    // The rendered text brings its own line end and is added after the seventh line unchanged; a
    // second line end would break the comparison.
    item.renderedText = L"<ITEM>FILE UNDER : Lee, Ann</ITEM>\r\n";
    const std::wstring text = handoff::PropertyText(item);
    EXPECT_EQ(text, L"CONTACT\r\n/w/{X}.Rtf\r\n133000000000000000\r\nIPM.Contact\r\n17\r\n512\r\n2\r\n"
                    L"<ITEM>FILE UNDER : Lee, Ann</ITEM>\r\n");
    ScratchDir dir;
    ASSERT_TRUE(platform::WriteUtf16File(dir / "11comtextjj.t", L"EMAIL\r\n\u00e9"));
    // A byte order mark would put fffe in front of 4500. The last unit, e900, checks a character
    // outside ASCII in little-endian order.
    EXPECT_EQ(Hex(ReadFileBytes(dir / "11comtextjj.t")), "45004d00410049004c000d000a00e900");
}

TEST(OutputNaming, PstStoreName) {
    struct Case {
        const char* source;
        const wchar_t* prefix;
        const wchar_t* want;
    };
    // The file name is put in upper case and each .OST in it becomes .PST, not just a final
    // extension. The prefix goes in front with its own case, so "p" and "a.ost.ost" give
    // "pA.PST.PST".
    const Case cases[] = {{"/mail/Outlook.ost", L"New", L"NewOUTLOOK.PST"},
                          {"/x/archive.ost", L"", L"ARCHIVE.PST"},
                          {"/x/data.OST.bak", L"", L"DATA.PST.BAK"},
                          {"/x/a.ost.ost", L"p", L"pA.PST.PST"},
                          {"plain.pst", L"", L"PLAIN.PST"}};
    for (const Case& c : cases) EXPECT_EQ(export_::PstStoreName(c.source, c.prefix), c.want) << c.source;
}

TEST(OutputNaming, FolderPathsWithAndWithoutTheTopFolders) {
    scan::FolderTreeModel tree;
    scan::FolderTable table;
    // The store's own node has no row in the folder table, and its name is not part of any
    // expected path below.
    const auto root = tree.InsertItem(scan::kTreeRoot, L"/stores/x.ost", 9, 9);
    auto add = [&](const std::wstring& name, scan::TreeItem parent) {
        table.Append(name, L"", table.size() + 100, 0, 0);
        // Append has just made the new row the last one, so back() ties this tree node to that
        // row. Doing this before Append would overwrite the previous folder's link.
        table.treeItem.back() = tree.InsertItem(parent, name, 10, 10);
        return table.treeItem.back();
    };
    const auto top = add(L"TOP OF PERSONAL FOLDERS", root);
    const auto ipm = add(L"ipm_subtree", top);
    const auto inbox = add(L"Inbox", ipm);
    const auto loose = add(L"Loose", root);
    using V = std::vector<std::wstring>;
    EXPECT_EQ(export_::BuildFolderPath(tree, table, inbox, false), (V{L"TOP OF PERSONAL FOLDERS", L"ipm_subtree", L"Inbox"}));
    EXPECT_EQ(export_::BuildFolderPath(tree, table, inbox, true), (V{L"Inbox"}));
    // The top folders are dropped only from in front of something else: asked for ipm_subtree
    // itself, the path keeps that name and does not come back empty.
    EXPECT_EQ(export_::BuildFolderPath(tree, table, ipm, true), (V{L"ipm_subtree"}));
    EXPECT_EQ(export_::BuildFolderPath(tree, table, loose, true), (V{L"Loose"}));
    EXPECT_EQ(export_::BuildFolderPath(tree, table, loose, false), (V{L"Loose"}));
}

TEST(OutputNaming, NamesFromTheStoreStayInsideTheDestination) {
    struct Case {
        const wchar_t* name;
        const wchar_t* want;
    };
    // Bad characters are replaced one for one, so the length stays the same: five of them after
    // "q" give five underscores. An empty name becomes "_" so that it still makes a folder level,
    // while "..." passes because only "." and ".." have a special meaning as path parts.
    const Case cases[] = {{L"Inbox", L"Inbox"},       {L"a:b?c", L"a_b_c"},     {L"x/y\\z", L"x_y_z"},
                          {L"..", L"__"},             {L".", L"_"},             {L"", L"_"},
                          {L"q\"<>|*", L"q_____"},    {L"nul\x01", L"nul_"},    {L"...", L"..."}};
    for (const Case& c : cases) EXPECT_EQ(export_::SafeComponent(c.name), c.want);
    // Folders are joined with the system's own separator ("\\" on Windows).
    const std::wstring sep(1, static_cast<wchar_t>(fs::path::preferred_separator));
    // Names are cleaned before they are joined, so the slash inside "a/b" cannot add a level. The
    // result ends with a separator, ready for a file name to follow.
    EXPECT_EQ(export_::RelativeFolderPath({L"..", L"a/b"}), L"__" + sep + L"a_b" + sep);
}

// Plays a user whose folder choices are fixed beforehand. Answers are used up from the front, and
// the messages shown are kept in order, so a test can check both what was said and how often it
// was asked.
class ScriptedPrompt final : public IUserPrompt {
public:
    std::vector<std::wstring> answers;
    std::vector<std::wstring> messages;
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    bool CanChooseFolder() const override { return true; }
    std::wstring ChooseFolder(const std::wstring& title) override {
        EXPECT_EQ(title, L"Select the Saving Location");
        // Running out of answers returns an empty path, which the code under test takes as the
        // user cancelling.
        if (answers.empty()) return {};
        std::wstring a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// A destination whose length makes destination + relative exactly n.
std::wstring DestinationOfLength(const fs::path& base, size_t total, const std::wstring& relative) {
    // With a base of 20 characters, a total of 245 and "Inbox/" (6), d grows from 21 to 238; the
    // closing slash makes 239, and 239 + 6 = 245. The base must be short enough to leave room,
    // since nothing is cut when it is already too long.
    std::wstring d = base.wstring() + L"/";
    while (d.size() + 1 + relative.size() < total) d += L"d";
    return d + L"/";
}

TEST(OutputNaming, PathLengthLimits) {
    ScratchDir dir;
    const std::wstring rel = L"Inbox/";
    {
        // 245 characters pass at once.
        std::wstring dest = DestinationOfLength(dir.path(), 245, rel), current;
        // Guards the test's own setup: a long scratch path would make the total overshoot and the
        // limit would not be tested at its edge.
        ASSERT_EQ(dest.size() + rel.size(), 245u);
        ScriptedPrompt prompt;
        std::wstring reason;
        ASSERT_EQ(export_::PrepareOutputFolder(dest, rel, current, prompt, reason), export_::FolderReady::Ready);
        EXPECT_TRUE(prompt.messages.empty());
        EXPECT_TRUE(fs::is_directory(fs::path(dest + rel)));
        // On success the caller's current folder is set to the relative path just prepared.
        EXPECT_EQ(current, rel);
    }
    {
        // 246 ask; a chosen place of 245 is refused too; then a short one.
        std::wstring dest = DestinationOfLength(dir.path(), 246, rel), current;
        // Kept because dest is overwritten with the chosen folder, while the first message must
        // name the path that was too long.
        const std::wstring original = dest;
        ScriptedPrompt prompt;
        const std::wstring again = DestinationOfLength(dir.path() / "b", 245, rel);
        // The last slash is cut off because a separator is added to the chosen folder. The first
        // answer is thus 238 characters, becomes 239, and reaches 245 with "Inbox/": a length
        // accepted for the starting destination but not for a chosen one.
        prompt.answers = {again.substr(0, again.size() - 1), (dir / "short").wstring()};
        std::wstring reason;
        ASSERT_EQ(export_::PrepareOutputFolder(dest, rel, current, prompt, reason), export_::FolderReady::Ready);
        ASSERT_EQ(prompt.messages.size(), 2u);
        EXPECT_EQ(prompt.messages[0], export_::kPathTooLongText + original);
        EXPECT_EQ(dest, (dir / "short").wstring() + static_cast<wchar_t>(fs::path::preferred_separator));
        EXPECT_TRUE(fs::is_directory(dir / "short" / "Inbox"));
    }
    {
        // Cancelled: the save ends.
        std::wstring dest = DestinationOfLength(dir.path(), 300, rel), current;
        // No answers are loaded, so the first question is already met with a cancel; hence exactly
        // one message.
        ScriptedPrompt prompt;
        std::wstring reason;
        EXPECT_EQ(export_::PrepareOutputFolder(dest, rel, current, prompt, reason), export_::FolderReady::Cancelled);
        EXPECT_EQ(prompt.messages.size(), 1u);
    }
}

// Where no destination could ever be short enough, or nobody can choose
// one (the command line), the folder is refused with the reason at once:
// the question is not asked again and again, and the save goes on.
TEST(OutputNaming, APathNoDestinationCanShortenIsRefusedWithoutAsking) {
    ScratchDir dir;
    {
        std::wstring dest = dir.path().wstring() + L"/", current, reason;
        // The relative path alone is 251 characters, over the 245 limit even below the shortest
        // destination, "/".
        const std::wstring rel = std::wstring(250, L'n') + L"/";
        ScriptedPrompt prompt;
        prompt.answers = {L"/"};
        EXPECT_EQ(export_::PrepareOutputFolder(dest, rel, current, prompt, reason), export_::FolderReady::Refused);
        EXPECT_TRUE(prompt.messages.empty());
        // The answer still waiting in the list proves that the folder chooser was never opened.
        EXPECT_EQ(prompt.answers.size(), 1u);
        EXPECT_NE(reason.find(L"too long"), std::wstring::npos);
    }
    {
        const std::wstring rel = L"Inbox/";
        std::wstring dest = DestinationOfLength(dir.path(), 260, rel), current, reason;
        // Leaves CanChooseFolder as the base class defines it, to act as a prompt with no folder
        // chooser.
        struct NoChooser final : IUserPrompt {
            void ShowMessage(const std::wstring&) override { ++shown; }
            bool AskYesNo(const std::wstring&) override { return false; }
            int shown = 0;
        } prompt;
        EXPECT_EQ(export_::PrepareOutputFolder(dest, rel, current, prompt, reason), export_::FolderReady::Refused);
        EXPECT_EQ(prompt.shown, 0);
        EXPECT_NE(reason.find(L"260 characters"), std::wstring::npos) << platform::WideToUtf8(reason);
    }
}

// A folder below the destination that is a symbolic link is never written
// through; one the system cannot make is refused with the system's words.
TEST(OutputNaming, LinksAndUnmakeableFoldersAreRefusedWithTheReason) {
    if (!LinksCanBeMade()) GTEST_SKIP() << "no symbolic links here";
    ScratchDir dir, elsewhere;
    fs::create_directories(dir / "out");
    fs::create_directory_symlink(elsewhere.path(), dir / "out" / "Inbox");
    ScriptedPrompt prompt;
    std::wstring dest = (dir / "out").wstring(), current, reason;
    // The link is the parent, not the last part, so each level has to be checked: making "Sub"
    // through it would create a folder in elsewhere, which the test then requires to be empty.
    EXPECT_EQ(export_::PrepareOutputFolder(dest, L"Inbox/Sub/", current, prompt, reason),
              export_::FolderReady::Refused);
    EXPECT_NE(reason.find(L"symbolic link"), std::wstring::npos);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    // A name of 130 characters is 260 bytes in UTF-8, more than the 255
    // the system takes for one entry.
    reason.clear();
    // The relative path counts just 131 characters, so the refusal is meant to come from the
    // system and not from the path length check, which would have asked the prompt and ended in
    // Cancelled.
    EXPECT_EQ(export_::PrepareOutputFolder(dest, std::wstring(130, L'\u00e9') + L"/", current, prompt, reason),
              export_::FolderReady::Refused);
    EXPECT_NE(reason.find(L"File name too long"), std::wstring::npos) << platform::WideToUtf8(reason);
}

}  // namespace
