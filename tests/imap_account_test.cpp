// Saving into an IMAP account: every sample store uploaded over TLS to a
// throw-away Dovecot and read back with Python's imaplib, against the local
// mail store's save of the same folders; reruns, cut connections, refused
// logins, certificates and messages; the password kept out of sight.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "export/imap_writer.h"
#include "export/save_driver.h"
#include "export/folder_items.h"
#include "platform/text.h"
#include "scan/scan_job.h"
#include "store/message_reader.h"
#include "store/property_ids.h"
#include "tests/imap_account_server.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

bool Available() { return DovecotServer::Available() && OpensslAvailable(); }
// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and let the test run on.
#define SKIP_WITHOUT_SERVER() \
    if (!Available()) GTEST_SKIP() << "Dovecot (dovecot-imapd), openssl or /usr/bin/python3 is not installed"

// Answers No to every question, so a scan or save never waits for a person, and keeps the messages
// it was shown.
class NoPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { shown.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> shown;
};

// Counts, per folder the save starts, the items saved before it.
class FolderMarks final : public IStatusSink {
public:
    void SetActivityText(const std::wstring& t) override {
        // rfind with position 0 matches at the start of the text only, so other activity texts
        // leave no mark. Without a driver there is no count to read, and the text is passed over.
        const std::wstring lead = L"Saving Folder : ";
        if (t.rfind(lead, 0) == 0 && driver != nullptr) marks.emplace_back(t.substr(lead.size()), driver->itemsSaved);
    }
    void SetStepText(const std::wstring& t) override {
        if (onStep) onStep(t);
    }
    void SetDetailText(const std::wstring&) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    const export_::SaveDriver* driver = nullptr;
    std::vector<std::pair<std::wstring, uint64_t>> marks;
    std::function<void(const std::wstring&)> onStep;
};

// Scans a sample store and checks every folder in its tree, so that a save takes them all. The job
// is declared after the tree, the status sink and the prompt it is given, and so is destroyed
// before them.
struct Scanned {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    NoPrompt prompt;
    std::unique_ptr<scan::ScanJob> job;
    bool ok = false;
    explicit Scanned(const std::string& name) {
        job = std::make_unique<scan::ScanJob>(tree, status, prompt);
        ok = job->RunScan(StorePath(name), false);
        // After a failed scan the parser is not touched; a test asserts ok before it calls
        // parser().
        if (!ok) return;
        for (scan::TreeItem t : job->parser()->folderTable.treeItem)
            if (t != scan::kTreeRoot) tree.SetCheck(t, true);
    }
    scan::CVardentPstParser& parser() { return *job->parser(); }
};

// The host must be "localhost", the one name in the server's certificate. The port is not part of
// that check, so a relay's port can be given here and the certificate still holds. The password is
// not a setting; callers pass it with SetPassword().
export_::ImapAccountSettings Settings(TestImapAccount& account, const std::string& folder, int port = 0) {
    export_::ImapAccountSettings s;
    s.host = "localhost";
    s.port = static_cast<uint16_t>(port != 0 ? port : account.TlsPort());
    s.user = "tester";
    s.security = export_::ImapSecurity::Tls;
    s.caFile = account.CaFile();
    s.folder = platform::Utf8ToWide(folder);
    return s;
}

// The local save and the account save both start from these options, so a difference between their
// results does not come from the options.
export_::SaveOptions MailStoreOptions() {
    export_::SaveOptions o;
    o.format = export_::OutputFormat::MailStore;
    o.removeIpmSubtree = true;
    return o;
}

// Per folder path: the items saved into it (folders met twice add up).
std::map<std::wstring, uint64_t> PerFolder(const FolderMarks& marks, uint64_t total) {
    std::map<std::wstring, uint64_t> out;
    // A folder's share is the next mark's count less its own, and the last folder runs to the
    // total. Marks (A, 0), (B, 3), (A, 5) with a total of 9 give A 3 + 4 = 7 and B 2.
    for (size_t i = 0; i < marks.marks.size(); ++i) {
        const uint64_t to = i + 1 < marks.marks.size() ? marks.marks[i + 1].second : total;
        out[marks.marks[i].first] += to - marks.marks[i].second;
    }
    return out;
}

std::vector<std::string> SortedField(const Json& messages, const char* key) {
    std::vector<std::string> out;
    // The values are compared as JSON text, so lists and strings sort alike. Sorting takes out the
    // order of the messages, while a value that occurs twice stays twice and still has to match
    // twice.
    for (const auto& m : messages) out.push_back(m[key].dump());
    std::sort(out.begin(), out.end());
    return out;
}

// An item as its X-Morvane-Source-Item names it: "<store>.<node>.<data
// block>.<digest>", the node and block in hex.
std::string NodeAndBlock(uint64_t nid, uint64_t bid) {
    char b[48];
    // Lower-case hex without leading zeros: node 0x200024 and block 0x1a4 give "200024.1a4". This
    // must match the spelling in the source field, as the two are compared as text. Two values of
    // 16 digits, the dot and the closing zero take 34 bytes at most.
    std::snprintf(b, sizeof b, "%llx.%llx", static_cast<unsigned long long>(nid), static_cast<unsigned long long>(bid));
    return b;
}
std::string NodeAndBlockOf(const std::string& source) {
    // Finds the first three dots; once one is missing, the later searches stay at npos. In
    // "s.200024.1a4.ff" the dots are at 1, 8 and 12, so the 10 characters from 2 on are
    // "200024.1a4". A text with fewer dots comes back whole, and the caller's lookup then finds no
    // item for it.
    const size_t a = source.find('.');
    const size_t b = a == std::string::npos ? a : source.find('.', a + 1);
    const size_t c = b == std::string::npos ? b : source.find('.', b + 1);
    return c == std::string::npos ? source : source.substr(a + 1, c - a - 1);
}

// What the store says of each item the save meets: read, flagged.
struct ItemFlags {
    bool read = false, flagged = false;
};
// Reads the flags straight from the store, independently of the writer under test, and keys them
// as NodeAndBlockOf() cuts them out of an uploaded message's source.
std::map<std::string, ItemFlags> ExpectedFlags(scan::CVardentPstParser& parser) {
    std::map<std::string, ItemFlags> out;
    const scan::FolderTable& table = parser.folderTable;
    for (size_t row = 0; row < table.size(); ++row) {
        // Scanned leaves out the same rows when it checks the folders, so the table covers what
        // the save was told to take.
        if (table.treeItem[row] == scan::kTreeRoot) continue;
        export_::ForEachFolderItem(parser, table.nid[row], [&](const export_::FolderItem& it) {
            const store::MessageRecord m = store::ReadMessage(parser.store, it.bidData, it.bidSub);
            ItemFlags f;
            // Only the lowest bit says read: a value of 0x11 is read, 0x10 is not. The flag status
            // is a plain number and not a set of bits, so it is compared whole.
            f.read = (m.props.GetInt32(store::tag::kMessageFlags) & 1) != 0;
            f.flagged = m.props.GetInt32(store::tag::kFlagStatus) == 2;
            out[NodeAndBlock(it.nid, it.bidData)] = f;
        });
    }
    return out;
}

// With exceptions off, text that is not JSON gives a discarded value. Callers check is_discarded()
// before they index the result.
Json ParseDump(const std::string& text) { return Json::parse(text, nullptr, false); }

// Messages in the account's mailboxes under `top`.
size_t CountUnder(const Json& dump, const std::string& top, std::set<std::string>* sources = nullptr,
                  size_t* duplicates = nullptr) {
    size_t n = 0;
    for (const auto& [name, box] : dump["mailboxes"].items()) {
        // The slash in the prefix keeps neighbours out: under "enron", "enron/Inbox" counts and
        // "enron2" does not.
        if (name != top && name.rfind(top + "/", 0) != 0) continue;
        for (const auto& m : box["messages"]) {
            ++n;
            if (sources != nullptr && m["source"].is_string()) {
                // insert reports whether the source was new, so a source met three times adds two
                // duplicates. Duplicates are counted only when the caller also passes the set; a
                // message without a source counts in the total alone.
                if (!sources->insert(m["source"].get<std::string>()).second && duplicates != nullptr) ++*duplicates;
            }
        }
    }
    return n;
}

}  // namespace

// Each store is scanned once and saved twice from that scan, to local files and to the account.
// The two servers are read back only after all stores are done, so the comparison also shows
// whether one store's upload disturbed another's.
TEST(MailStoreImapAccount, EverySampleStoreUploadsOverTlsAndReadsBackAsTheLocalMailStoreHasIt) {
    SKIP_WITHOUT_SERVER();
    TestImapAccount account;
    ASSERT_TRUE(account.Started()) << account.server().LastLog();
    DovecotServer local;  // serves the local mail store's save, for comparison
    fs::create_directories(local.MaildirPath());

    struct StoreFigures {
        std::map<std::wstring, uint64_t> folders;  // path -> items
        std::map<std::string, ItemFlags> flags;
        uint64_t saved = 0;
    };
    std::map<std::string, StoreFigures> expected;
    for (const std::string& name : AllStoreNames()) {
        Scanned s(name);
        ASSERT_TRUE(s.ok) << name;
        // The local mail store, below a folder named after the store.
        export_::OeWriter top;
        // This writer only prepares the folder named after the store. Its id goes into the options
        // below, and the save's own writer then works beneath that folder in the same mail store.
        top.storePath = local.MaildirPath();
        ASSERT_TRUE(top.OpenOeStore());
        top.PrepareOeFolder(platform::Utf8ToWide(name) + L"\\", export_::kOeRootFolder);
        ASSERT_NE(top.openFolder(), nullptr);
        RecordingStatusSink quiet;
        export_::SaveDriver oe(s.parser(), quiet, s.prompt);
        oe.oeStore.storePath = local.MaildirPath();
        export_::SaveOptions o = MailStoreOptions();
        o.oeFolderId = static_cast<int32_t>(top.openFolder()->Id());
        ASSERT_EQ(oe.SaveSelectedFolders(o), export_::SaveOutcome::Done) << name;

        // The account, below a folder of the same name.
        FolderMarks marks;
        export_::SaveDriver imap(s.parser(), marks, s.prompt);
        // The sink has to exist before the driver that reports to it, so it learns of the driver
        // only here. Without this line no folder would be marked and the comparison below would
        // have no folders to go through.
        marks.driver = &imap;
        imap.toImapAccount = true;
        imap.imapAccount.settings = Settings(account, name);
        imap.imapAccount.SetPassword(account.password());
        ASSERT_EQ(imap.SaveSelectedFolders(MailStoreOptions()), export_::SaveOutcome::Done)
            << name << ": " << platform::WideToUtf8(imap.imapAccount.errorText);
        // Both drivers had the same checked folders, so the counts must agree before the contents
        // are worth comparing.
        EXPECT_EQ(imap.itemsSaved, oe.itemsSaved) << name;
        EXPECT_EQ(imap.account.refused(), 0u) << name;
        EXPECT_TRUE(imap.account.notes().empty()) << name;
        StoreFigures& f = expected[name];
        f.folders = PerFolder(marks, imap.itemsSaved);
        f.flags = ExpectedFlags(s.parser());
        f.saved = imap.itemsSaved;
    }

    const Json got = ParseDump(account.Dump());
    ASSERT_FALSE(got.is_discarded()) << account.server().LastLog();
    // Started only now, when every local save is on disk, and stopped as soon as its content is
    // read.
    ASSERT_TRUE(local.Start()) << local.LastLog();
    const Json want = ParseDump(local.Dump());
    local.Stop();
    ASSERT_FALSE(want.is_discarded()) << local.LastLog();
    // CountUnder() looks for "/" between folder names, so another separator would make its counts
    // meaningless.
    EXPECT_EQ(got["separator"], "/");

    size_t total = 0, seen = 0, flagged = 0, dated = 0;
    for (const auto& [store, figures] : expected) {
        size_t storeMessages = 0;
        for (const auto& [path, count] : figures.folders) {
            const std::string box = ImapName(store, path);
            ASSERT_TRUE(got["mailboxes"].contains(box)) << "no folder " << box << " in the account";
            ASSERT_TRUE(want["mailboxes"].contains(box)) << "no folder " << box << " in the local mail store";
            const Json& mine = got["mailboxes"][box]["messages"];
            const Json& theirs = want["mailboxes"][box]["messages"];
            EXPECT_EQ(mine.size(), count) << box;
            // Stops the test on unequal sizes, since every comparison after it would only repeat
            // the same difference.
            ASSERT_EQ(mine.size(), theirs.size()) << box;
            storeMessages += mine.size();
            // The same bodies and attachments, byte for byte, and subjects.
            EXPECT_EQ(SortedField(mine, "digests"), SortedField(theirs, "digests")) << box;
            EXPECT_EQ(SortedField(mine, "subject"), SortedField(theirs, "subject")) << box;
            for (const auto& m : mine) {
                ASSERT_TRUE(m["source"].is_string()) << box;
                // Ties the uploaded message back to its item in the store. A message whose node
                // and block the store does not have ends the test here.
                const auto it = figures.flags.find(NodeAndBlockOf(m["source"].get<std::string>()));
                ASSERT_NE(it, figures.flags.end()) << box << ": " << m["source"];
                EXPECT_EQ(m["seen"].get<bool>(), it->second.read) << box << ": " << m["subject"];
                EXPECT_EQ(m["flagged"].get<bool>(), it->second.flagged) << box << ": " << m["subject"];
                seen += m["seen"].get<bool>() ? 1 : 0;
                flagged += m["flagged"].get<bool>() ? 1 : 0;
                // Only some items have a delivery time. Those compared are counted, and the count
                // is checked at the end, so the check cannot pass by never having run.
                if (m["delivery"].is_number()) {
                    EXPECT_EQ(m["internaldate"], m["delivery"]) << box << ": " << m["subject"];
                    ++dated;
                }
            }
        }
        EXPECT_EQ(storeMessages, figures.saved) << store;
        // Counts everything below the store's folder, not just the folders the save announced, so
        // a message filed in an unexpected subfolder shows up as a surplus.
        EXPECT_EQ(CountUnder(got, store), figures.saved) << store << ": messages outside the saved folders";
        total += storeMessages;
    }
    std::cout << "[ figures ] " << total << " message(s) uploaded from " << expected.size() << " store(s): " << seen
              << " read, " << flagged << " flagged, " << dated << " with a delivery time to compare\n";
    EXPECT_GT(total, 0u);
    EXPECT_GT(dated, 0u);
}

// Saves the same store twice into the same folder and then looks at the account itself, so the
// writer's own count of what was there already is not the only evidence.
TEST(MailStoreImapAccount, ARerunAddsNothingAndTheFolderPickerListsTheAccount) {
    SKIP_WITHOUT_SERVER();
    TestImapAccount account;
    ASSERT_TRUE(account.Started()) << account.server().LastLog();
    Scanned s("enron.pst");
    ASSERT_TRUE(s.ok);
    uint64_t first = 0;
    for (int run = 0; run < 2; ++run) {
        RecordingStatusSink quiet;
        // A new driver for each run: the second run cannot lean on anything the first driver
        // object remembered.
        export_::SaveDriver d(s.parser(), quiet, s.prompt);
        d.toImapAccount = true;
        // Two levels, the upper one with a space in its name. The picker part below expects to
        // find "enron" under "Mail from".
        d.imapAccount.settings = Settings(account, "Mail from/enron");
        d.imapAccount.SetPassword(account.password());
        ASSERT_EQ(d.SaveSelectedFolders(MailStoreOptions()), export_::SaveOutcome::Done)
            << platform::WideToUtf8(d.imapAccount.errorText);
        if (run == 0) {
            first = d.itemsSaved;
            EXPECT_GT(first, 0u);
            EXPECT_EQ(d.account.alreadyThere(), 0u);
        } else {
            // Everything the first run saved must be recognised: if it saved 50, this run saves 0
            // and reports 50 as already there. The run still counts as complete.
            EXPECT_EQ(d.itemsSaved, 0u);
            EXPECT_EQ(d.account.alreadyThere(), first);
            EXPECT_EQ(d.account.verdict(), export_::SaveAccount::Verdict::Complete);
        }
    }
    const Json got = ParseDump(account.Dump());
    std::set<std::string> sources;
    size_t duplicates = 0;
    EXPECT_EQ(CountUnder(got, "Mail from/enron", &sources, &duplicates), first);
    EXPECT_EQ(duplicates, 0u);

    // The picker: the account's folders under their parents, by name.
    export_::ImapFolderHandler handler;
    handler.settings = Settings(account, "");
    handler.SetPassword(account.password());
    scan::FolderTreeModel tree;
    ASSERT_TRUE(handler.Connect(tree)) << platform::WideToUtf8(handler.errorText);
    // Connect() must have succeeded first. The tree is then read back as pairs of a folder's name
    // and its parent's name, with an empty parent for a folder at the top.
    handler.FillTree(0, scan::kTreeRoot);
    std::map<std::wstring, std::wstring> parentOf;
    for (scan::TreeItem t : tree.DisplayOrder()) {
        const scan::TreeItem p = tree.GetParent(t);
        parentOf[tree.GetText(t)] = p == scan::kTreeRoot ? L"" : tree.GetText(p);
        // The number stored with each tree item has to lead back to a folder of the account, or
        // choosing that item would name nothing.
        EXPECT_FALSE(handler.FolderWire(static_cast<uint32_t>(tree.GetItemData(t))).empty());
    }
    EXPECT_EQ(parentOf[L"Mail from"], L"");
    EXPECT_EQ(parentOf[L"enron"], L"Mail from");
    // Checked with count, because indexing the map with a missing name would add it with an empty
    // parent and look like a folder at the top.
    EXPECT_EQ(parentOf.count(L"INBOX"), 1u);
}

// Every case starts from settings that work and spoils one thing, so the refusal can come only
// from that one. The save must fail, save nothing and name the cause.
TEST(MailStoreImapAccount, RefusalsAreClearAndNoneIsTakenForSuccess) {
    SKIP_WITHOUT_SERVER();
    TestImapAccount account;
    ASSERT_TRUE(account.Started()) << account.server().LastLog();
    Scanned s("tika-testpst.pst");
    ASSERT_TRUE(s.ok);
    struct Case {
        const char* what;
        std::function<void(export_::ImapAccountSettings&, std::string&)> change;
        const char* says;  // words the error must hold
    };
    const std::vector<Case> cases = {
        {"a wrong password", [](export_::ImapAccountSettings&, std::string& pw) { pw += "x"; }, "said"},
        {"a certificate no trusted authority signed",
         [](export_::ImapAccountSettings& st, std::string&) { st.caFile.clear(); }, "cannot be trusted"},
        {"a certificate for another name",
         [](export_::ImapAccountSettings& st, std::string&) { st.host = "127.0.0.1"; }, "cannot be trusted"},
        {"a CA file that is not one",
         [&](export_::ImapAccountSettings& st, std::string&) { st.caFile = account.server().Dir() / "dovecot.conf"; },
         "holds no certificate"},
        {"no server at the port",
         [](export_::ImapAccountSettings& st, std::string&) { st.port = 1; }, "cannot be reached"},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so one case's change does not reach the next.
        export_::ImapAccountSettings st = Settings(account, "Refused");
        std::string pw = account.password();
        c.change(st, pw);
        RecordingStatusSink quiet;
        export_::SaveDriver d(s.parser(), quiet, s.prompt);
        d.toImapAccount = true;
        d.imapAccount.settings = st;
        d.imapAccount.SetPassword(pw);
        EXPECT_EQ(d.SaveSelectedFolders(MailStoreOptions()), export_::SaveOutcome::Failed) << c.what;
        EXPECT_EQ(d.itemsSaved, 0u) << c.what;
        const std::string error = platform::WideToUtf8(d.imapAccount.errorText);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        // The wrong password is the right one with an "x" added, so this search finds either of
        // them in the text.
        EXPECT_EQ(error.find(account.password()), std::string::npos) << c.what;
        std::cout << "[ figures ] " << c.what << ": " << error << "\n";
    }
    // Nothing reached the account.
    const Json got = ParseDump(account.Dump());
    // A refused save must not even have made its target folder.
    EXPECT_FALSE(got["mailboxes"].contains("Refused"));

    // STARTTLS on the plain port checks the certificate as well.
    export_::ImapFolderHandler handler;
    handler.settings = Settings(account, "", account.PlainPort());
    handler.settings.security = export_::ImapSecurity::StartTls;
    handler.SetPassword(account.password());
    scan::FolderTreeModel tree;
    EXPECT_TRUE(handler.Connect(tree)) << platform::WideToUtf8(handler.errorText);
    // Only the CA file changes between the two attempts. As the first one succeeded, the failure
    // of the second comes from the certificate and not from the port or the password.
    handler.settings.caFile.clear();
    EXPECT_FALSE(handler.Connect(tree));
    EXPECT_NE(handler.errorText.find(L"cannot be trusted"), std::wstring::npos);
}

namespace {

// One save of a store into the account through `port`, with short waits
// between tries of a dropped connection.
struct AccountSave {
    RecordingStatusSink status;
    std::unique_ptr<export_::SaveDriver> driver;
    export_::SaveOutcome outcome = export_::SaveOutcome::Failed;
    // The constructor runs the whole save, so outcome and the driver's counts are final once the
    // object exists. The hook runs after the usual settings and just before the save, and can
    // therefore override any of them.
    AccountSave(Scanned& s, TestImapAccount& account, const std::string& folder, int port,
                const std::function<void(export_::SaveDriver&)>& before = {}) {
        // The driver reports to the status sink above it, which is declared first and so outlives
        // it.
        driver = std::make_unique<export_::SaveDriver>(s.parser(), status, s.prompt);
        driver->toImapAccount = true;
        driver->imapAccount.settings = Settings(account, folder, port);
        driver->imapAccount.SetPassword(account.password());
        driver->imapAccount.reconnectWaitMs = 20;
        if (before) before(*driver);
        outcome = driver->SaveSelectedFolders(MailStoreOptions());
    }
};

}  // namespace

// An uncut save first gives the full count. The two cut saves go to folders of their own in the
// same account, so each can be held against that number.
TEST(MailStoreImapAccount, AConnectionCutInTheMiddleIsMadeAgainOrTheNextRunResumesToTheFullCount) {
    SKIP_WITHOUT_SERVER();
    TestImapAccount account;
    ASSERT_TRUE(account.Started()) << account.server().LastLog();
    Scanned s("enron.pst");
    ASSERT_TRUE(s.ok);
    const AccountSave reference(s, account, "reference", 0);
    ASSERT_EQ(reference.outcome, export_::SaveOutcome::Done);
    const uint64_t full = reference.driver->itemsSaved;
    // With only a handful of items, a cut could fall after the last one and would then test
    // nothing.
    ASSERT_GT(full, 20u);

    {
        // Cut once, a little way in: the writer connects again and goes on.
        CuttingRelay relay(account.TlsPort());
        // Armed before the first connection, so the cut comes once 409600 bytes have gone up.
        // These are the bytes on the wire, with the TLS handshake and the encryption included.
        relay.CutAfter(400 * 1024);
        const AccountSave cut(s, account, "cut once", relay.Port());
        EXPECT_EQ(cut.outcome, export_::SaveOutcome::Done) << platform::WideToUtf8(cut.driver->imapAccount.errorText);
        // Shows that the cut did happen; a save smaller than the threshold would meet the other
        // expectations without ever being interrupted.
        EXPECT_EQ(relay.Cuts(), 1);
        EXPECT_GE(cut.driver->imapAccount.reconnects, 1u);
        // The full count after a reconnection means that no item was lost and none was counted
        // twice.
        EXPECT_EQ(cut.driver->itemsSaved, full);
    }
    {
        // Cut, and the server out of reach from then on: the save stops,
        // failed, with what it saved; the next run saves the rest.
        CuttingRelay relay(account.TlsPort());
        relay.CutAfter(400 * 1024, true);
        const AccountSave stopped(s, account, "cut for good", relay.Port(), [&](export_::SaveDriver& d) {
            d.imapAccount.reconnectWaitMs = 20;
            // Two tries with short waits are enough here, because the relay refuses every
            // connection after the cut and more tries would only take longer.
            d.imapAccount.maxReconnects = 2;
        });
        EXPECT_EQ(stopped.outcome, export_::SaveOutcome::Failed);
        EXPECT_TRUE(stopped.driver->imapAccount.Broken());
        const uint64_t part = stopped.driver->itemsSaved;
        EXPECT_LT(part, full);
        // The account says it failed, and why; what was on its way counts as not saved.
        EXPECT_EQ(stopped.driver->account.end(), export_::SaveEnd::Failed);
        EXPECT_NE(stopped.driver->account.endReason().find(L"could not be made again"), std::wstring::npos);
        EXPECT_NE(stopped.driver->account.verdict(), export_::SaveAccount::Verdict::Complete);
        EXPECT_NE(stopped.driver->imapAccount.errorText.find(L"could not be made again"), std::wstring::npos)
            << platform::WideToUtf8(stopped.driver->imapAccount.errorText);
        std::cout << "[ figures ] cut for good after " << part << " of " << full << " item(s): "
                  << platform::WideToUtf8(stopped.driver->imapAccount.errorText) << "\n";
        // Goes straight to the server, past the relay that still refuses.
        const AccountSave again(s, account, "cut for good", account.TlsPort());
        EXPECT_EQ(again.outcome, export_::SaveOutcome::Done);
        EXPECT_EQ(again.driver->itemsSaved + again.driver->account.alreadyThere(), full);
        // At least, not exactly: a message can be stored by the server although its answer was
        // lost in the cut. With 30 counted as saved, the server may hold 31, and the rerun then
        // reports 31 as already there.
        EXPECT_GE(again.driver->account.alreadyThere(), part);
    }
    const Json got = ParseDump(account.Dump());
    for (const char* top : {"reference", "cut once", "cut for good"}) {
        std::set<std::string> sources;
        size_t duplicates = 0;
        // Asks the server itself: each of the three folders holds every item once, whatever
        // happened to its connection.
        EXPECT_EQ(CountUnder(got, top, &sources, &duplicates), full) << top;
        EXPECT_EQ(duplicates, 0u) << top;
    }
}

namespace {

// A file of /proc as far as it can be read: a process may end while it
// is read, which the C++ streams report by throwing.
std::string ProcText(const fs::path& p) {
    std::string out;
    // O_CLOEXEC keeps the descriptor out of the commands that the test starts from its other
    // thread at the same time. A process that is gone already gives an empty text.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// How long a process has run, in seconds.
double ProcessAge(const std::string& pid) {
    std::string text = ProcText(fs::path("/proc") / pid / "stat");
    // The name in brackets may itself hold spaces and brackets, so the fields are counted from the
    // last ')'. Two characters on begins field 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    // The loop has no body because reading is its whole work: it leaves field 22 in f, the start
    // time in clock ticks since boot. At 100 ticks a second, 123400 is 1234 s; with an uptime of
    // 1236.5 s the process is 2.5 s old.
    for (int i = 3; i <= 22 && fields >> f; ++i) {
    }
    const double uptime = std::atof(ProcText("/proc/uptime").c_str());
    return uptime - std::atof(f.c_str()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Every process's command line, and the environment of those of ours that
// have run long enough to have read it (a started program holds what it
// inherited until its first instructions), while `running` is true.
void WatchProcesses(const std::atomic<bool>& running, const std::string& secret, std::vector<std::string>& seenIn) {
    // Runs on its own thread and adds to seenIn without a lock, so the test reads the list only
    // after joining the thread.
    while (running) {
        if (DIR* d = ::opendir("/proc")) {
            while (const dirent* e = ::readdir(d)) {
                // Processes are the entries of /proc that begin with a digit; the rest are
                // skipped.
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                for (const char* what : {"cmdline", "environ"}) {
                    const std::string text = ProcText(fs::path("/proc") / e->d_name / what);
                    if (text.find(secret) == std::string::npos) continue;
                    // The test's own shell hands the variable on; only what
                    // morvane-cli keeps counts.
                    const std::string comm = ProcText(fs::path("/proc") / e->d_name / "comm");
                    // A command line counts for any process, since other users can usually read
                    // it. An environment counts only for a process whose name begins with
                    // "morvane" and that is older than 0.2 s, which leaves it time to take the
                    // variable out.
                    if (std::string(what) == "cmdline" || (comm.rfind("morvane", 0) == 0 && ProcessAge(e->d_name) > 0.2))
                        seenIn.push_back(std::string(e->d_name) + "/" + what + " (" + comm + ")");
                }
            }
            ::closedir(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Every file under `root` that holds `secret`.
std::vector<std::string> FilesHolding(const fs::path& root, const std::string& secret) {
    std::vector<std::string> out;
    std::error_code ec;
    // Uses the error code forms, as the server is still running and its files can vanish during
    // the walk. A file that goes away should not end the test with an exception.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Passes over folders and files above 64 MiB. A failed size query returns the largest
        // possible number and is passed over as well.
        if (!it->is_regular_file(ec) || it->file_size(ec) > (64u << 20)) continue;
        const auto bytes = ReadFileBytes(it->path());
        if (std::string(bytes.begin(), bytes.end()).find(secret) != std::string::npos) out.push_back(it->path().string());
    }
    return out;
}

}  // namespace

// Runs the program as a user would, five times: a save, its rerun, the folder list, a wrong
// password and none at all. A second thread watches the process list meanwhile; the output and
// files are searched at the end.
TEST(MailStoreImapAccount, TheCommandLineNamesEachRefusedMessageSavesTheRestAndNeverShowsThePassword) {
    SKIP_WITHOUT_SERVER();
    // The server refuses messages over 20 KB.
    TestImapAccount account(20 * 1024);
    ASSERT_TRUE(account.Started()) << account.server().LastLog();
    ScratchDir work;
    const std::string cli = Quote(MORVANE_CLI_PATH);
    // The %20 must arrive as a space: the folder is looked for below as "Saved here".
    const std::string url = "imaps://tester@localhost:" + std::to_string(account.TlsPort()) + "/Saved%20here";
    const std::string ca = Quote(account.CaFile().string());
    // Sends the program's temporary files and home into the scratch folder, where the search at
    // the end looks. In the commands, exec puts the program in the shell's place, and the empty
    // input means that nothing can be typed in answer to a question.
    const std::string tmp = "TMPDIR=" + Quote(work.path().string()) + " HOME=" + Quote(work.path().string()) + " ";

    ::setenv("MORVANE_IMAP_PASSWORD", account.password().c_str(), 1);
    std::atomic<bool> running{true};
    std::vector<std::string> seenIn;
    std::thread watch([&] { WatchProcesses(running, account.password(), seenIn); });
    const CommandResult save =
        RunCommand(tmp + "exec " + cli + " save " + Quote(StorePath("enron.pst").string()) + " --format oe --imap " +
                   Quote(url) + " --ca-file " + ca + " </dev/null");
    const CommandResult again =
        RunCommand(tmp + "exec " + cli + " save " + Quote(StorePath("enron.pst").string()) + " --format oe --imap " +
                   Quote(url) + " --ca-file " + ca + " </dev/null");
    const CommandResult folders =
        RunCommand(tmp + "exec " + cli + " mail-store-folders --imap " + Quote(url) + " --ca-file " + ca + " --json </dev/null");
    // The lambda changes the variable for this one command. The wrong password contains the right
    // one, so the searches for the right one cover this run too.
    const CommandResult wrong = [&] {
        ::setenv("MORVANE_IMAP_PASSWORD", (account.password() + "x").c_str(), 1);
        return RunCommand(tmp + "exec " + cli + " save " + Quote(StorePath("enron.pst").string()) +
                          " --format oe --imap " + Quote(url) + " --ca-file " + ca + " </dev/null");
    }();
    ::unsetenv("MORVANE_IMAP_PASSWORD");
    const CommandResult noPassword =
        RunCommand(tmp + "exec " + cli + " save " + Quote(StorePath("enron.pst").string()) + " --format oe --imap " +
                   Quote(url) + " --ca-file " + ca + " </dev/null");
    // The flag ends the watcher's loop and the join waits for its last round; only then may seenIn
    // be read.
    running = false;
    watch.join();

    // Some messages refused by name, with the server's words; the rest
    // saved; no success claimed.
    EXPECT_NE(save.exitCode, 0) << save.err;
    // By convention, 130 is the exit code of a program stopped with Ctrl+C. A save with refused
    // messages must be told apart from both that and a success.
    EXPECT_NE(save.exitCode, 130) << save.err;
    size_t named = 0;
    for (size_t at = save.err.find("not saved: \""); at != std::string::npos; at = save.err.find("not saved: \"", at + 1))
        ++named;
    EXPECT_NE(save.err.find("Saved in part"), std::string::npos) << save.err;
    EXPECT_GT(named, 0u) << save.err;
    EXPECT_NE(save.err.find("[LIMIT] Mail size is larger than the maximum size"), std::string::npos) << save.err;
    std::cout << "[ figures ] " << named << " message(s) refused by name; " << save.out;
    // The rerun sends only what was refused (refused again), and holds the rest.
    EXPECT_NE(again.exitCode, 0) << again.err;
    EXPECT_NE((again.out + again.err).find("already there from an earlier save"), std::string::npos) << again.err;
    const Json dump = ParseDump(account.Dump());
    std::set<std::string> sources;
    size_t duplicates = 0;
    const size_t held = CountUnder(dump, "Saved here", &sources, &duplicates);
    EXPECT_GT(held, 0u);
    EXPECT_EQ(duplicates, 0u);
    // The account was read after the rerun, yet must hold just the number the first save printed,
    // so the rerun added nothing.
    EXPECT_NE(save.out.find(std::to_string(held) + " item(s) saved"), std::string::npos) << save.out;

    EXPECT_EQ(folders.exitCode, 0) << folders.err;
    EXPECT_NE(folders.out.find("\"Saved here\""), std::string::npos) << folders.out;
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("Authentication failed"), std::string::npos) << wrong.err;
    EXPECT_NE(noPassword.exitCode, 0);
    // The error has to name the variable, so that the user learns where the password is expected.
    EXPECT_NE(noPassword.err.find("MORVANE_IMAP_PASSWORD"), std::string::npos) << noPassword.err;

    // The password is in no output, no process listing, no file of ours or
    // the server's (its log, its settings, the command line's private
    // temporary folder and home, which are `work`).
    for (const CommandResult* r : {&save, &again, &folders, &wrong, &noPassword}) {
        EXPECT_EQ(r->out.find(account.password()), std::string::npos);
        EXPECT_EQ(r->err.find(account.password()), std::string::npos);
    }
    // front() is reached only when the expectation fails, and then the list has an entry; with an
    // empty list the text after << is not evaluated.
    EXPECT_TRUE(seenIn.empty()) << seenIn.front();
    for (const fs::path& root : {work.path(), account.server().Dir()})
        for (const std::string& f : FilesHolding(root, account.password())) ADD_FAILURE() << "the password is in " << f;
}
