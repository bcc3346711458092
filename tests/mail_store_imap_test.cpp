// Every sample store saved into a mail store and read back through a real
// IMAP server (Dovecot), against the EML save of the same folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "export/oe_writer.h"
#include "export/save_driver.h"
#include "platform/text.h"
#include "scan/scan_job.h"
#include "tests/dovecot_server.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Saves each sample store twice from one scan, as EML files and into a single Maildir shared by
// all the stores, then compares the files with what the IMAP server hands out. FolderMarks splits
// the flat list of saved files by folder during the EML save; the result is filed under store name
// and folder path, and ImapName turns that pair into the mailbox to look up. The server starts
// only after every store has been written, and the comparison works from its parsed dump.
class NoPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring&) override {}
    bool AskYesNo(const std::wstring&) override { return false; }
};

struct ExpectedFolder {
    // In the order saved; a path can occur twice when folders of one name overwrite each other's
    // files, so the size counts saves.
    std::vector<fs::path> files;
    int rows = 0;  // source folders saved into it
};

Json DescribeFiles(const std::vector<fs::path>& files) {
    ScratchDir tmp;
    std::ofstream list(tmp / "list.txt");
    for (const auto& f : files) list << f.string() << "\n";
    // Closed before the script runs, so that the whole list is written out when the script reads
    // it.
    list.close();
    const auto r = RunCommand("/usr/bin/python3 " + Quote(std::string(MORVANE_SOURCE_DIR) + "/tests/tools/imap_dump.py") +
                              " files < " + Quote((tmp / "list.txt").string()));
    // Bad output gives a discarded value instead of an exception; the caller's is_array check
    // catches it.
    return Json::parse(r.out, nullptr, false);
}

// Lets messages be compared without regard to order: one field of each as JSON text, sorted,
// duplicates kept. Each message must have the key, as a const lookup of a missing one is
// undefined.
std::vector<std::string> Sorted(const Json& messages, const char* key) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m[key].dump());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(MailStoreImap, EveryFixtureStoreReadsBackThroughDovecotAsTheEmlSaveHasIt) {
    if (!DovecotServer::Available()) GTEST_SKIP() << "Dovecot (dovecot-imapd) or /usr/bin/python3 is not installed";
    DovecotServer server;
    std::map<std::string, std::map<std::wstring, ExpectedFolder>> expected;  // store -> folder path -> files
    ScratchDir emlRoot;
    for (const std::string& name : AllStoreNames()) {
        scan::FolderTreeModel tree;
        RecordingStatusSink scanStatus;
        NoPrompt prompt;
        scan::ScanJob job(tree, scanStatus, prompt);
        ASSERT_TRUE(job.RunScan(StorePath(name), false)) << name;
        for (scan::TreeItem t : job.parser()->folderTable.treeItem)
            if (t != scan::kTreeRoot) tree.SetCheck(t, true);

        RecordingStatusSink emlStatus;
        export_::SaveDriver eml(*job.parser(), emlStatus, prompt);
        export_::SaveOptions o;
        o.removeIpmSubtree = true;
        o.destinationPath = (emlRoot / name).wstring();
        fs::create_directories(emlRoot / name);
        ASSERT_EQ(eml.SaveSelectedFolders(o), export_::SaveOutcome::Done) << name;
        // The files are listed folder by folder, in the account's order, as
        // many as it says each folder got (they are counted once on the
        // disk, which may be at the end of the save).
        auto& folders = expected[name];
        size_t from = 0;
        for (size_t i = 0; eml.account.folder(i) != nullptr; ++i) {
            const export_::FolderAccount& a = *eml.account.folder(i);
            ASSERT_LE(from + a.saved, eml.savedFiles.size()) << name;
            ExpectedFolder& f = folders[a.path];
            f.files.insert(f.files.end(), eml.savedFiles.begin() + static_cast<long>(from),
                           eml.savedFiles.begin() + static_cast<long>(from + a.saved));
            from += a.saved;
            ++f.rows;
        }
        ASSERT_EQ(from, eml.savedFiles.size()) << name;

        // The same folders into the mail store, below a folder named after
        // the store file (its dot shows the escaping at work).
        export_::OeWriter top;
        top.storePath = server.MaildirPath();
        ASSERT_TRUE(top.OpenOeStore());
        top.PrepareOeFolder(platform::Utf8ToWide(name) + L"\\", export_::kOeRootFolder);
        ASSERT_NE(top.openFolder(), nullptr);
        RecordingStatusSink status;
        export_::SaveDriver oe(*job.parser(), status, prompt);
        oe.oeStore.storePath = server.MaildirPath();
        o.format = export_::OutputFormat::MailStore;
        o.oeFolderId = static_cast<int32_t>(top.openFolder()->Id());
        o.destinationPath = platform::Utf8ToWide(name);
        ASSERT_EQ(oe.SaveSelectedFolders(o), export_::SaveOutcome::Done) << name;
        EXPECT_EQ(oe.itemsSaved, eml.itemsSaved) << name;
        EXPECT_TRUE(oe.oeStore.problems.empty()) << name;
        std::cout << "[ figures ] " << name << ": " << eml.itemsSaved << " EML file(s), " << oe.itemsSaved
                  << " message(s) into the mail store, " << folders.size() << " folder(s)\n";
    }

    ASSERT_TRUE(server.Start()) << server.LastLog();
    const Json dump = Json::parse(server.Dump(), nullptr, false);
    server.Stop();
    ASSERT_FALSE(dump.is_discarded()) << server.LastLog();
    EXPECT_EQ(dump["separator"], "/");
    const Json& boxes = dump["mailboxes"];
    size_t imapMessages = 0, emlMessages = 0;
    for (const auto& [store, folders] : expected) {
        size_t storeImap = 0, storeEml = 0;
        for (const auto& [path, folder] : folders) {
            const std::string imap = ImapName(store, path);
            ASSERT_TRUE(boxes.contains(imap)) << "no mailbox " << imap;
            const Json& box = boxes[imap];
            EXPECT_TRUE(box["selectable"].get<bool>()) << imap;
            EXPECT_FALSE(box.contains("selectError")) << imap;
            const Json& got = box["messages"];
            ASSERT_EQ(got.size(), folder.files.size()) << imap;
            storeImap += got.size();
            storeEml += folder.files.size();
            for (const auto& m : got) {
                EXPECT_TRUE(m["parsed"].get<bool>()) << imap;
                EXPECT_FALSE(m["seen"].get<bool>()) << imap;
            }
            // Two source folders of one name share an EML folder (and
            // overwrite its files) but add up in the store: counts only.
            if (folder.rows != 1) continue;
            const Json want = DescribeFiles(folder.files);
            ASSERT_TRUE(want.is_array()) << imap;
            EXPECT_EQ(Sorted(got, "subject"), Sorted(want, "subject")) << imap;
            EXPECT_EQ(Sorted(got, "parts"), Sorted(want, "parts")) << imap;
        }
        std::cout << "[ figures ] IMAP " << store << ": " << storeImap << " message(s) fetched, EML " << storeEml << "\n";
        imapMessages += storeImap;
        emlMessages += storeEml;
    }
    EXPECT_EQ(imapMessages, emlMessages);
    EXPECT_GT(imapMessages, 0u);
    // The names from other languages arrive as they were.
    std::set<std::string> names;
    for (const auto& [n, box] : boxes.items()) names.insert(n.substr(n.rfind('/') + 1));
    for (const char* n : {"Outlook データ ファイルのトップ", "削除済みアイテム", "Début du fichier de données Outlook",
                          "Éléments supprimés"})
        EXPECT_EQ(names.count(n), 1u) << n;
}
