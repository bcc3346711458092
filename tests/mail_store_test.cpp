// The mail store (a Maildir++ store standing in for the Outlook Express
// store): folder names on disk, folder ids, delivery through tmp/, the
// writer's folder reuse, the folder picker's tree, bad store paths and
// names, and saving whole stores into it.
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "export/oe_store.h"
#include "platform/file_system.h"
#include "export/oe_writer.h"
#include "export/save_driver.h"
#include "platform/text.h"
#include "scan/scan_job.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
using namespace export_;
namespace fs = std::filesystem;

namespace {

// Answers the scan and save prompts without a person: messages are kept in order in messages, and
// a yes/no question is declined, so nothing waits for input.
class NoPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

// Every file and directory below dir, as relative paths, links included.
std::set<std::string> Tree(const fs::path& dir) {
    // A directory that is missing or cannot be read gives an empty set, since the error ends the
    // loop instead of throwing. The iterator does not descend into linked directories, so what
    // lies behind a link is not listed.
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), dir).string());
    return out;
}

// Counts direct entries of any kind, sub-directories and links as well as files. A missing
// directory also counts as 0, so a zero does not show that the directory exists.
size_t FilesIn(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

// The names of a folder's sub-folders with their ids, as the store lists them.
std::vector<std::pair<std::wstring, OeFolderId>> SubFolders(OeStore& store, OeFolderId parent) {
    // The first folder comes with the handle that GetNextSubFolder needs, hence the do loop: props
    // is already filled when it starts. A failed first call means an empty list and returns
    // without a close, while a walk that has begun is ended with GetSubFolderClose.
    std::vector<std::pair<std::wstring, OeFolderId>> out;
    OeFolderProps props;
    uint32_t handle = 0;
    if (store.GetFirstSubFolder(parent, props, handle) != OeResult::Ok) return out;
    do out.emplace_back(props.name, props.folderId);
    while (store.GetNextSubFolder(handle, props) == OeResult::Ok);
    store.GetSubFolderClose(handle);
    return out;
}

// A failed open is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The pointer may then be null, so callers assert it before using it.
std::unique_ptr<OeStore> Opened(const fs::path& root) {
    std::unique_ptr<OeStore> s;
    std::wstring detail;
    EXPECT_EQ(OpenMailStore(root, s, detail), OeOpenStep::Done) << platform::WideToUtf8(detail);
    return s;
}

// The subject serves as the file name too, so it has to be valid as one. Different subjects are
// needed for different files, because the same subject in the same directory names the same path.
fs::path Message(const fs::path& dir, const std::string& subject) {
    const fs::path p = dir / (subject + ".eml");
    const std::string text = "From: a@example.org\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
    WriteFileBytes(p, std::vector<uint8_t>(text.begin(), text.end()));
    return p;
}

}  // namespace

// Pairs of plain and stored names, checked in both directions. A dot, a backslash and a leading
// tilde become a backslash with two hex digits, while the tilde inside "a~b" stays. Other
// characters go through modified UTF-7: é is 00E9, whose 16 bits split into the base64 digits A, O
// and k, giving "&AOk-". A plain & is written "&-".
TEST(MailStoreNames, EncodeAsDovecotStoresThemAndDecodeBack) {
    // The stored forms are what Dovecot (listescape, Maildir++) makes of the
    // same names when a client creates them.
    const struct {
        std::wstring name;
        std::string stored;
    } cases[] = {
        {L"Inbox", "Inbox"},
        {L"Sent Items", "Sent Items"},
        {L"a.b", "a\\2eb"},
        {L"..", "\\2e\\2e"},
        {L".hidden", "\\2ehidden"},
        {L"~tilde", "\\7etilde"},
        {L"a~b", "a~b"},
        {L"a\\b", "a\\5cb"},
        {L"R&D", "R&-D"},
        {L"été", "&AOk-t&AOk-"},
        {L"日本語", "&ZeVnLIqe-"},
        {L"Éléments supprimés", "&AMk-l&AOk-ments supprim&AOk-s"},
        {L"a/b", "a&IhU-b"},
        {L"\U0001F600 x", "&2D3eAA- x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeFolderName(c.name), c.stored) << platform::WideToUtf8(c.name);
        // The slash is the one case that does not come back as it went in. It is stored as U+2215,
        // a look-alike, whose bits give "&IhU-", and decoding returns that character and not the
        // slash.
        const std::wstring back = c.name == L"a/b" ? L"a\u2215b" : c.name;
        EXPECT_EQ(DecodeFolderName(c.stored), back) << c.stored;
        // A dot separates the levels of a Maildir++ directory name and a slash separates
        // directories. If either survived encoding, one folder name would read as two levels or as
        // a path.
        EXPECT_EQ(EncodeFolderName(c.name).find('.'), std::string::npos);
        EXPECT_EQ(EncodeFolderName(c.name).find('/'), std::string::npos);
    }
    // Not modified UTF-7: a name some other program wrote in UTF-8 shows as it is.
    EXPECT_EQ(DecodeFolderName("Caf\xc3\xa9"), L"Café");
    std::wstring out;
    // Three ways to be malformed: no closing "-", only 12 bits where a UTF-16 unit needs 16, and
    // the unit D83D without the second half of its pair.
    EXPECT_FALSE(ModifiedUtf7Decode("&AOk", out));
    EXPECT_FALSE(ModifiedUtf7Decode("&AO-", out));
    EXPECT_FALSE(ModifiedUtf7Decode("&2D0-", out));  // a lone surrogate
}

// Ids have to outlive the store object, so they are noted in one open and compared in the next.
TEST(MailStore, FolderIdsStayWithTheirFoldersAcrossOpensAndListings) {
    ScratchDir dir;
    const fs::path root = dir / "Maildir";
    OeFolderId zeta = 0, alpha = 0, child = 0;
    {
        // The inner scope destroys this store before the second open, so the ids compared later
        // come from another store object.
        auto s = Opened(root);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->CreateFolder(kOeRootFolder, L"zeta", 0, zeta));
        ASSERT_TRUE(s->CreateFolder(kOeRootFolder, L"alpha", 0, alpha));
        ASSERT_TRUE(s->CreateFolder(zeta, L"child", 0, child));
        EXPECT_NE(zeta, alpha);
        EXPECT_NE(child, kOeRootFolder);
    }
    // A folder made behind the store's back gets an id when first listed,
    // without moving the others although it sorts first.
    fs::create_directories(root / ".aaa" / "cur");
    auto s = Opened(root);
    ASSERT_TRUE(s);
    const auto top = SubFolders(*s, kOeRootFolder);
    // Lookups with at() throw on a missing name, so a folder that was not listed fails the test
    // instead of quietly giving id 0.
    std::map<std::wstring, OeFolderId> ids(top.begin(), top.end());
    EXPECT_EQ(ids.at(L"zeta"), zeta);
    EXPECT_EQ(ids.at(L"alpha"), alpha);
    ASSERT_EQ(ids.count(L"aaa"), 1u);
    EXPECT_EQ(ids.count(L"INBOX"), 1u);
    // Equal ids would collapse in the set, so a size of 4 shows that the four folders have four
    // different ids, the newly found one included.
    EXPECT_EQ(std::set<OeFolderId>({zeta, alpha, ids.at(L"aaa"), ids.at(L"INBOX")}).size(), 4u);
    const auto under = SubFolders(*s, zeta);
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0], std::make_pair(std::wstring(L"child"), child));
    OeFolderProps props;
    ASSERT_TRUE(s->GetFolderProperties(zeta, props));
    EXPECT_EQ(props.subFolderCount, 1u);
    EXPECT_EQ(props.name, L"zeta");
    // Maildir++ on disk: one directory per folder, the hierarchy in its name.
    EXPECT_TRUE(fs::is_directory(root / ".zeta.child" / "new"));
    EXPECT_TRUE(fs::exists(root / ".zeta.child" / "maildirfolder"));
    // The mask keeps the nine read, write and search bits, and what must remain is 0700: mail is
    // readable by its owner alone.
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Follows one message through the Maildir life cycle: written in tmp/, moved to new/ by the
// commit, then to cur/ once it has been marked. A reader of new/ therefore never meets a
// half-written file.
TEST(MailStore, StreamsReachNewOnlyWhenCommittedAndStayUnread) {
    ScratchDir dir;
    auto s = Opened(dir / "Maildir");
    ASSERT_TRUE(s);
    OeFolderId id = 0;
    ASSERT_TRUE(s->CreateFolder(kOeRootFolder, L"F", 0, id));
    std::unique_ptr<OeStoreFolder> folder;
    ASSERT_TRUE(s->OpenFolder(id, folder));
    const fs::path fdir = folder->Directory();
    {
        // Leaving this scope destroys the stream without a commit, and its destructor is what has
        // to remove the file from tmp/.
        std::unique_ptr<OeStream> stream;
        uint32_t mid = 0;
        ASSERT_TRUE(folder->CreateStream(0, stream, mid));
        // The length is given by hand: 13 characters of header plus CR and LF make 15.
        ASSERT_TRUE(stream->Write("Subject: half\r\n", 15));
        EXPECT_EQ(FilesIn(fdir / "tmp"), 1u);
        EXPECT_EQ(FilesIn(fdir / "new"), 0u);
        // Dropped before its commit, as a stop or a failure does.
    }
    EXPECT_EQ(FilesIn(fdir / "tmp"), 0u);
    EXPECT_EQ(FilesIn(fdir / "new"), 0u);

    std::unique_ptr<OeStream> stream;
    uint32_t mid = 0;
    ASSERT_TRUE(folder->CreateStream(0, stream, mid));
    const std::string text = "Subject: whole\r\n\r\nbody\r\n";
    ASSERT_TRUE(stream->Write(text.data(), text.size()));
    // The commit takes the stream over, which leaves the caller's pointer empty. From here on the
    // message is reached through mid.
    ASSERT_TRUE(folder->CommitStream(0, 0, 0, stream, mid));
    EXPECT_FALSE(stream);
    EXPECT_EQ(FilesIn(fdir / "tmp"), 0u);
    const fs::path delivered = folder->MessagePath(mid);
    EXPECT_EQ(delivered.parent_path(), fdir / "new");
    // The size in bytes is part of the file name. This text has 24 bytes, so the name must contain
    // ",S=24".
    EXPECT_NE(delivered.filename().string().find(",S=" + std::to_string(text.size())), std::string::npos);
    EXPECT_EQ(ReadFileBytes(delivered), std::vector<uint8_t>(text.begin(), text.end()));

    // Marking renames the file, so the path taken before it no longer holds and has to be asked
    // for again. The S flag means seen; taking it away leaves the bare info suffix at the end of
    // the name.
    ASSERT_TRUE(folder->MarkMessagesAsRead(true, {mid}));
    EXPECT_EQ(folder->MessagePath(mid).parent_path(), fdir / "cur");
    // Windows file names take no ':': the flags follow ";2," there.
    const std::string info = platform::kColonInFileNames ? ":2," : ";2,";
    EXPECT_TRUE(folder->MessagePath(mid).filename().string().ends_with(info + "S"));
    ASSERT_TRUE(folder->MarkMessagesAsRead(false, {mid}));
    EXPECT_TRUE(folder->MessagePath(mid).filename().string().ends_with(info));
    OeFolderProps props;
    ASSERT_TRUE(folder->GetFolderProperties(props));
    EXPECT_EQ(props.messageCount, 1u);
    EXPECT_EQ(props.unreadCount, 1u);
    // An id the folder does not hold makes the call fail, even though the change asked for would
    // have been harmless.
    EXPECT_FALSE(folder->MarkMessagesAsRead(false, {mid + 100}));
}

// PrepareOeFolder walks a path whose levels each end in a backslash, makes what is missing and
// leaves the last level open. AddToOeFolder then delivers into that open folder, so the two calls
// belong together in this order.
TEST(MailStoreWriter, SavingTwiceReusesFoldersAndCaseMakesAnother) {
    ScratchDir dir;
    const fs::path root = dir / "Maildir";
    const fs::path m1 = Message(dir.path(), "one"), m2 = Message(dir.path(), "two");
    OeWriter w;
    // The path has to be set before OpenOeStore, which reads it to find or make the store.
    w.storePath = root;
    ASSERT_TRUE(w.OpenOeStore());
    w.PrepareOeFolder(L"Top\\Inner\\", kOeRootFolder);
    ASSERT_TRUE(w.AddToOeFolder(m1));
    const OeFolderId inner = w.openFolder()->Id();
    // Again, as a second save of the same folders does: the same folder.
    OeWriter again;
    again.storePath = root;
    ASSERT_TRUE(again.OpenOeStore());
    again.PrepareOeFolder(L"Top\\Inner\\", kOeRootFolder);
    EXPECT_EQ(again.openFolder()->Id(), inner);
    ASSERT_TRUE(again.AddToOeFolder(m2));
    // One message from each writer: had the second made a folder of its own, this directory would
    // hold just one.
    EXPECT_EQ(FilesIn(root / ".Top.Inner" / "new"), 2u);
    // Case counts: "inner" is another folder.
    again.PrepareOeFolder(L"Top\\inner\\", kOeRootFolder);
    EXPECT_NE(again.openFolder()->Id(), inner);
    ASSERT_TRUE(again.AddToOeFolder(m1));
    // One message here, apart from the two in ".Top.Inner", shows two directories. This needs a
    // file system that tells upper from lower case.
    EXPECT_EQ(FilesIn(root / ".Top.inner" / "new"), 1u);
    // The inner call finds the id of "Top" and the outer one searches below it. A name that
    // differs in case is not found, which gives 0.
    EXPECT_EQ(again.FindOeSubFolder(L"INNER", again.FindOeSubFolder(L"Top", kOeRootFolder)), 0u);
    EXPECT_EQ(again.FindOeSubFolder(L"Inner", again.FindOeSubFolder(L"Top", kOeRootFolder)), inner);
    // A top-level "Inbox" is the Maildir's INBOX, as IMAP has it.
    again.PrepareOeFolder(L"Inbox\\", kOeRootFolder);
    ASSERT_TRUE(again.AddToOeFolder(m1));
    // INBOX has no directory of its own: its messages go into new/ of the root. Folders below it
    // do carry the name, in capitals, as ".INBOX.Sub" shows further down.
    EXPECT_EQ(FilesIn(root / "new"), 1u);
    EXPECT_FALSE(fs::exists(root / ".Inbox"));
    again.PrepareOeFolder(L"Inbox\\Sub\\", kOeRootFolder);
    EXPECT_EQ(again.openFolder()->Directory(), root / ".INBOX.Sub");
    EXPECT_TRUE(again.problems.empty());
    // A missing message file stores nothing.
    EXPECT_FALSE(again.AddToOeFolder(dir / "missing.eml"));
}

// Names that try to climb out of the store must end up as one plain directory name, and names too
// long for the disk must not lose the messages meant for them.
TEST(MailStoreWriter, HardFolderNamesEncodeSafelyOrFailWithinTheStore) {
    ScratchDir dir;
    const fs::path root = dir / "Maildir";
    const fs::path msg = Message(dir.path(), "m");
    OeWriter w;
    w.storePath = root;
    ASSERT_TRUE(w.OpenOeStore());
    // Taken once the store and the message file exist, so that whatever is new outside the store
    // at the end was made by the saves.
    const std::set<std::string> outside = Tree(dir.path());
    // In "../../escape" each dot becomes \2e and each slash U+2215, which leaves a single path
    // component. The 120 é make 1920 bits, or 320 base64 digits, plus the & and the "-": 322
    // bytes, where common file systems stop at 255.
    const struct {
        std::wstring name;
        std::string dirName;  // empty: no folder can be made
    } cases[] = {
        {L"..", ".\\2e\\2e"},
        {L".", ".\\2e"},
        {L"a/b", ".a&IhU-b"},
        {L"../../escape", ".\\2e\\2e&IhU-\\2e\\2e&IhU-escape"},
        {std::wstring(300, L'x'), ""},
        {std::wstring(120, L'é'), ""},  // 120 characters, far more bytes in UTF-7
    };
    w.PrepareOeFolder(L"Base\\", kOeRootFolder);
    const OeFolderId base = w.openFolder()->Id();
    for (const auto& c : cases) {
        // Cleared for each case, so the count of one problem below belongs to this name alone.
        w.problems.clear();
        w.PrepareOeFolder(L"Base\\" + c.name + L"\\", kOeRootFolder);
        // Must stop the test when it fails, because the open folder is dereferenced a few lines
        // on.
        ASSERT_NE(w.openFolder(), nullptr);
        ASSERT_TRUE(w.AddToOeFolder(msg));
        if (c.dirName.empty()) {
            // The name cannot be held: said so, and the items go to the parent.
            ASSERT_EQ(w.problems.size(), 1u);
            EXPECT_NE(w.problems[0].find(L"too long"), std::wstring::npos);
            EXPECT_EQ(w.openFolder()->Id(), base);
        } else {
            EXPECT_TRUE(w.problems.empty());
            EXPECT_EQ(w.openFolder()->Directory(), root / (".Base" + c.dirName));
            EXPECT_EQ(FilesIn(root / (".Base" + c.dirName) / "new"), 1u);
        }
    }
    // The two names that were too long each left their message in the parent.
    EXPECT_EQ(FilesIn(root / ".Base" / "new"), 2u);
    // Nothing beside the store changed, and every folder lies directly in it.
    std::set<std::string> now = Tree(dir.path());
    // Drops the store's own entries from the listing, since those are meant to change. The rfind
    // from position 0 is a starts-with test, and erase returns the next element, so the loop steps
    // forward only when it keeps one.
    for (auto it = now.begin(); it != now.end();) it = it->rfind("Maildir", 0) == 0 ? now.erase(it) : std::next(it);
    std::set<std::string> before = outside;
    for (auto it = before.begin(); it != before.end();)
        it = it->rfind("Maildir", 0) == 0 ? before.erase(it) : std::next(it);
    EXPECT_EQ(now, before);
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_TRUE(e.path().parent_path() == root && !e.is_symlink()) << e.path();
}

// Each path goes through both users of the store, the picker's COEHandler and the OeWriter. The
// short text tells which stage of opening failed and the detail tells why.
TEST(MailStore, BadStorePathsFailWithTheirTextAndWriteNothing) {
    ScratchDir dir;
    WriteFileBytes(dir / "afile", {'x'});
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    const struct {
        // The path under /proc fails for root too, since the kernel makes no directories there.
        // The relative path is turned down at an earlier stage than the others, hence its
        // different text.
        fs::path path;
        const wchar_t* text;
        const wchar_t* detail;
    } cases[] = {
        {dir / "afile", kOeCreateFailedText, L"is not a folder"},
        {dir / "afile" / "below", kOeCreateFailedText, L"Cannot make the mail store"},
        {dir / "link", kOeCreateFailedText, L"symbolic link"},
        {"/proc/morvane-store", kOeCreateFailedText, L"Cannot make the mail store"},
        {"relative/store", kOeInitFailedText, L"full path"},
    };
    for (const auto& c : cases) {
        COEHandler h;
        h.storePath = c.path;
        scan::FolderTreeModel tree;
        EXPECT_FALSE(h.Connect(tree)) << c.path;
        EXPECT_EQ(h.errorText, c.text) << c.path;
        EXPECT_NE(h.detailText.find(c.detail), std::wstring::npos) << platform::WideToUtf8(h.detailText);
        OeWriter w;
        w.storePath = c.path;
        EXPECT_FALSE(w.OpenOeStore());
        EXPECT_FALSE(w.errorText.empty());
    }
    // The link was refused and not followed, so its target is still empty.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // The three entries are the ones made above: afile, elsewhere and link. None of the failed
    // opens left a directory behind.
    EXPECT_EQ(FilesIn(dir.path()), 3u);

    // The default place when nothing is set.
    const char* oldMaildir = std::getenv("MAILDIR");
    const std::string keep = oldMaildir ? oldMaildir : "";
    ::setenv("MAILDIR", (dir / "fromenv").c_str(), 1);
    EXPECT_EQ(DefaultMailStorePath(), dir / "fromenv");
    ::unsetenv("MAILDIR");
    // Without MAILDIR the store lies below the home directory. HOME has to be set for this test,
    // as a path cannot be made from a null pointer.
    EXPECT_EQ(DefaultMailStorePath(), fs::path(std::getenv("HOME")) / "Maildir");
    if (oldMaildir) ::setenv("MAILDIR", keep.c_str(), 1);

    // A store a user cannot write: the third text. Root writes anywhere.
    if (::geteuid() != 0) {
        // The folder exists and already has a cur/, so the create stage passes and the missing
        // write permission shows up in the later start stage. Mode 0700 is put back afterwards so
        // that the scratch directory can be removed.
        fs::create_directories(dir / "ro" / "cur");
        ::chmod((dir / "ro").c_str(), 0500);
        COEHandler h;
        h.storePath = dir / "ro";
        scan::FolderTreeModel tree;
        EXPECT_FALSE(h.Connect(tree));
        EXPECT_EQ(h.errorText, kOeStartFailedText);
        ::chmod((dir / "ro").c_str(), 0700);
    }
    // A store whose tmp/ is a link out of it cannot be opened either.
    fs::create_directories(dir / "badtmp" / "cur");
    fs::create_directories(dir / "badtmp" / "new");
    fs::create_symlink(dir / "elsewhere", dir / "badtmp" / "tmp");
    COEHandler h;
    h.storePath = dir / "badtmp";
    scan::FolderTreeModel tree;
    EXPECT_FALSE(h.Connect(tree));
    EXPECT_EQ(h.errorText, kOeStartFailedText);
}

// A link inside the store must not lead the listing or a delivery out of it.
TEST(MailStore, FoldersThatAreLinksAreNeitherListedNorWritten) {
    ScratchDir dir;
    const fs::path root = dir / "Maildir";
    auto s = Opened(root);
    ASSERT_TRUE(s);
    // The target has all three Maildir directories, so it would pass for a folder if links were
    // followed. The checks below thus depend on the link itself being noticed.
    fs::create_directories(dir / "elsewhere" / "new");
    fs::create_directories(dir / "elsewhere" / "cur");
    fs::create_directories(dir / "elsewhere" / "tmp");
    fs::create_directory_symlink(dir / "elsewhere", root / ".Evil");
    for (const auto& [name, id] : SubFolders(*s, kOeRootFolder)) EXPECT_NE(name, L"Evil");
    OeWriter w;
    w.storePath = root;
    ASSERT_TRUE(w.OpenOeStore());
    w.PrepareOeFolder(L"Evil\\", kOeRootFolder);
    // The refusal is reported when the folder is prepared, and the delivery after it then fails.
    // Nothing may reach the target, not even a temporary file.
    EXPECT_FALSE(w.problems.empty());
    EXPECT_FALSE(w.AddToOeFolder(Message(dir.path(), "x")));
    EXPECT_EQ(FilesIn(dir / "elsewhere" / "new"), 0u);
    EXPECT_EQ(FilesIn(dir / "elsewhere" / "tmp"), 0u);
}

// The writer makes the folders and notes their ids; the handler then lists the same store into a
// tree model, where the ids have to turn up again as item data.
TEST(MailStorePicker, FillTreeGivesEveryFolderWithItsIdUnderItsParent) {
    ScratchDir dir;
    OeWriter w;
    w.storePath = dir / "Maildir";
    ASSERT_TRUE(w.OpenOeStore());
    w.PrepareOeFolder(L"Début du fichier\\Éléments supprimés\\", kOeRootFolder);
    const OeFolderId deep = w.openFolder()->Id();
    w.PrepareOeFolder(L"削除済みアイテム\\", kOeRootFolder);
    const OeFolderId jp = w.openFolder()->Id();

    COEHandler h;
    h.storePath = dir / "Maildir";
    scan::FolderTreeModel tree;
    // Connect opens the store that FillTree reads, so it has to come first. FillTree takes the
    // store folder to start from and the tree item to hang its sub-folders under.
    ASSERT_TRUE(h.Connect(tree));
    h.FillTree(kOeRootFolder, scan::kTreeRoot);
    // Keyed by the text shown, which works here because the four names differ; equal names would
    // overwrite each other and lower the count.
    std::map<std::wstring, scan::TreeItem> byName;
    for (scan::TreeItem t : tree.DisplayOrder()) {
        byName[tree.GetText(t)] = t;
        EXPECT_EQ(tree.GetImage(t), 3);
        EXPECT_EQ(tree.GetSelectedImage(t), 3);
        EXPECT_TRUE(tree.IsExpanded(t));
    }
    ASSERT_EQ(byName.size(), 4u);  // INBOX, the two top folders, one below
    EXPECT_EQ(tree.GetItemData(byName.at(L"Éléments supprimés")), deep);
    EXPECT_EQ(tree.GetItemData(byName.at(L"削除済みアイテム")), jp);
    EXPECT_EQ(tree.GetParent(byName.at(L"Éléments supprimés")), byName.at(L"Début du fichier"));
    EXPECT_EQ(tree.GetParent(byName.at(L"削除済みアイテム")), scan::kTreeRoot);
}

// Saves the same selection several times with a stop at different points. However early the stop
// comes, the files in new/ must be complete and equal in number to what the driver counted.
TEST(MailStoreSave, StopInTheMiddleLeavesOnlyWholeMessagesAndAnEmptyTmp) {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    NoPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    ASSERT_TRUE(job.RunScan(StorePath("enron.pst"), false));
    // Entries equal to kTreeRoot are passed over, because the root is not an item that can be
    // ticked.
    for (scan::TreeItem t : job.parser()->folderTable.treeItem)
        if (t != scan::kTreeRoot) tree.SetCheck(t, true);
    export_::SaveOptions o;
    o.format = export_::OutputFormat::MailStore;
    o.removeIpmSubtree = true;
    // The whole save first, counting its stop checks; then saves stopped
    // at the start, a third and two thirds of the way.
    uint64_t whole = 0;
    int checks = 0;
    // A negative limit is a divisor for the number of stop checks the first round counted: with 90
    // checks, -3 becomes 30 and -2 becomes 45. The full run must therefore come first. Its limit
    // of 1 << 30 is meant to be out of reach.
    for (int limit : {1 << 30, 0, -3, -2}) {
        if (limit < 0) limit = checks / -limit;
        ScratchDir dir;
        // The parser gets a pointer to this object, so it has to live as long as the save that
        // calls back.
        StopAfter stop{limit};
        job.parser()->SetStopCallback(&StopAfter::Callback, &stop);
        export_::SaveDriver driver(*job.parser(), status, prompt);
        driver.oeStore.storePath = dir / "Maildir";
        const auto outcome = driver.SaveSelectedFolders(o);
        EXPECT_EQ(outcome, limit == 1 << 30 ? export_::SaveOutcome::Done : export_::SaveOutcome::Stopped);
        size_t inNew = 0, inTmp = 0, inCur = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "Maildir")) {
            // The directory a file lies in tells its state, whichever folder it belongs to, so one
            // walk covers the INBOX and the sub-folders.
            const std::string where = e.path().parent_path().filename().string();
            if (!e.is_regular_file()) continue;
            if (where == "new") {
                ++inNew;
                const auto bytes = ReadFileBytes(e.path());
                const std::string name = e.path().filename().string();
                // Compares the size promised in the name with the bytes on disk, which exposes a
                // cut message. The text runs from behind the three characters ",S=" to the end of
                // the name, so nothing may follow the number.
                EXPECT_EQ(name.substr(name.find(",S=") + 3), std::to_string(bytes.size()));
            }
            if (where == "tmp") ++inTmp;
            if (where == "cur") ++inCur;
        }
        EXPECT_EQ(inNew, driver.itemsSaved) << limit;
        EXPECT_EQ(inTmp, 0u);
        EXPECT_EQ(inCur, 0u);
        if (limit == 1 << 30) {
            whole = driver.itemsSaved;
            // Kept for the later rounds: checks sets their limits and whole is the number they
            // must stay below.
            checks = stop.calls;
        } else if (limit > 0) {
            // A stop part of the way must have saved something, but not everything. The round with
            // limit 0 is left out, as it may save nothing at all.
            EXPECT_GT(inNew, 0u) << limit;
            EXPECT_LT(inNew, whole) << limit;
        }
    }
    EXPECT_GT(whole, 40u);
}

// Runs the real program, so option parsing, output and exit codes are covered along with the
// store.
TEST(MailStoreCli, SaveIntoTheStoreAndListItsFolders) {
    ScratchDir dir;
    // The space in the name shows whether the path survives quoting and option parsing in one
    // piece.
    const fs::path root = dir / "Mail Store";
    const std::string cli = Quote(MORVANE_CLI_PATH);
    const std::string store = Quote(StorePath("pstsdk-sample1-unicode.pst").string());
    auto r = RunCommand(cli + " save " + store + " --format oe --quiet --mail-store " + Quote(root.string()) +
                        " --oe-folder 'Saved/From CLI'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("item(s) saved"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("under Saved/From CLI"), std::string::npos) << r.out;
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);

    r = RunCommand(cli + " mail-store-folders --json --mail-store " + Quote(root.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    std::map<std::string, std::pair<uint64_t, uint64_t>> byName;  // name -> id, parent
    for (const auto& f : json["folders"]) byName[f["name"]] = {f["id"], f["parent"]};
    ASSERT_EQ(byName.count("Saved"), 1u) << r.out;
    ASSERT_EQ(byName.count("From CLI"), 1u) << r.out;
    // A parent of 0 marks a folder at the top of the store.
    EXPECT_EQ(byName["Saved"].second, 0u);
    EXPECT_EQ(byName["From CLI"].second, byName["Saved"].first);
    size_t below = 0;
    // The comparison adds 1 for each folder directly below "From CLI", that is, for the saved
    // folders themselves.
    for (const auto& [n, ip] : byName) below += ip.second == byName["From CLI"].first;
    EXPECT_GT(below, 0u) << r.out;

    // Without --oe-folder the folders go to the top, an "Inbox" into the INBOX.
    r = RunCommand(cli + " save " + store + " --format oe --quiet --mail-store " + Quote(root.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunCommand(cli + " mail-store-folders --mail-store " + Quote(root.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("INBOX  [id"), std::string::npos) << r.out;

    // A plain file as the store path must fail in the same way for both commands: exit code 1 and
    // the reason on the error stream.
    WriteFileBytes(dir / "plain", {'x'});
    for (const std::string& cmd :
         {cli + " save " + store + " --format oe --mail-store " + Quote((dir / "plain").string()),
          cli + " mail-store-folders --mail-store " + Quote((dir / "plain").string())}) {
        r = RunCommand(cmd);
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
    }
    // Here r still holds the result of the last command in the loop, the folder listing.
    EXPECT_NE(r.err.find("Unable to create oe instance"), std::string::npos) << r.err;
}
