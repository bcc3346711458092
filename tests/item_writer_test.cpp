// The output format and the writer interface of the save: which family and
// format each format is, and what the driver hands a writer, in what order,
// for a real sample store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export/item_writer.h"
#include "export/output_naming.h"
#include "export/save_driver.h"
#include "scan/scan_job.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;
using export_::OutputFormat;

namespace {

// Checks the two yes/no choices behind an output format, then runs the save driver over a scanned
// sample store with a writer that records its calls instead of producing output. Scanned holds the
// scan and its folder tree; a test scans first, ticks the folders next and only then saves. The
// recorded calls, folder paths and item numbers are compared with the driver's own counters and
// with a plain save of the same folders. The last test makes the writer fail, at the start or at a
// folder.
TEST(OutputFormat, FamilyAndFormatOfEach) {
    const struct {
        OutputFormat format;
        bool toOutlook, primary;
    } cases[] = {
        {OutputFormat::Pst, true, true},
        {OutputFormat::Msg, true, false},
        {OutputFormat::MailStore, false, true},
        {OutputFormat::Eml, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(export_::IsOutlookFormat(c.format), c.toOutlook);
        EXPECT_EQ(export_::IsPrimaryFormat(c.format), c.primary);
        EXPECT_EQ(export_::FormatOf(c.toOutlook, c.primary), c.format);
        export_::SaveOptions o;
        o.format = c.format;
        EXPECT_EQ(o.toOutlook(), c.toOutlook);
        EXPECT_EQ(o.primaryFormat(), c.primary);
    }
    // The options dialog sets the family and the format one at a time; each
    // keeps the other choice.
    export_::SaveOptions o;
    // Starts from the default, neither Outlook nor primary. The four setters then walk through the
    // pairs: (true, false) is Msg, (true, true) is Pst, (false, true) is MailStore, and back to
    // (false, false), Eml.
    EXPECT_EQ(o.format, OutputFormat::Eml);
    o.SetToOutlook(true);
    EXPECT_EQ(o.format, OutputFormat::Msg);
    o.SetPrimaryFormat(true);
    EXPECT_EQ(o.format, OutputFormat::Pst);
    o.SetToOutlook(false);
    EXPECT_EQ(o.format, OutputFormat::MailStore);
    o.SetPrimaryFormat(false);
    EXPECT_EQ(o.format, OutputFormat::Eml);
}

// Answers No to any question and keeps the messages shown, so a test can also prove that there
// were none.
class NoPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

// Records every call; fails Begin, or the folder numbered failFolder (from
// 1), when told to.
class RecordingWriter final : public export_::IItemWriter {
public:
    explicit RecordingWriter(bool inMemory) : inMemory_(inMemory) {}
    bool BuildsInMemory() const override { return inMemory_; }
    bool BuildsForMailClient() const override { return true; }
    // Logged before the result is given, so a refused start still shows in calls. The session is
    // kept because Write reports through it.
    bool Begin(export_::SaveSession& session) override {
        calls.push_back("begin");
        session_ = &session;
        destination = session.options.destinationPath;
        return !failBegin;
    }
    bool BeginFolder(const export_::SaveFolder& folder) override {
        calls.push_back("folder");
        folders.push_back(folder.displayPath);
        // The folder is already in the list, so the list's size is this folder's number from 1; a
        // failFolder of 0 therefore never matches.
        return static_cast<int>(folders.size()) != failFolder;
    }
    // Checks the item by the mode the writer announced: in memory it needs a message and no file,
    // otherwise a file that exists during the call. Only odd calls report a save, counted across
    // folders, so five items give item-1, item-3 and item-5.
    void Write(const export_::PreparedItem& item) override {
        calls.push_back("item");
        numbers.push_back(item.number);
        if (inMemory_) {
            if (!item.file.empty() || item.message.empty()) ++badItems;
        } else if (item.file.empty() || !fs::is_regular_file(item.file)) {
            ++badItems;
        }
        // Every other item is written.
        if (numbers.size() % 2 == 1) session_->itemSaved("item-" + std::to_string(numbers.size()));
    }
    void End() override { calls.push_back("end"); }

    bool failBegin = false;
    int failFolder = 0;
    std::vector<std::string> calls;
    std::vector<std::wstring> folders;
    std::vector<uint32_t> numbers;
    std::wstring destination;
    int badItems = 0;

private:
    bool inMemory_;
    // Not owned, and null until Begin; Write uses it unchecked, so Begin must run first.
    export_::SaveSession* session_ = nullptr;
};

struct Scanned {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    NoPrompt prompt;
    // Built from the three members above, so it has to stay below them: members are constructed in
    // order of declaration and destroyed in reverse.
    scan::ScanJob job{tree, status, prompt};
    scan::CVardentPstParser& p() { return *job.parser(); }
    // Skips table rows that map to the tree root and returns the number ticked, which is the
    // number of BeginFolder calls to expect.
    size_t TickAll() {
        size_t n = 0;
        for (scan::TreeItem t : p().folderTable.treeItem)
            if (t != scan::kTreeRoot) {
                tree.SetCheck(t, true);
                ++n;
            }
        return n;
    }
};

export_::SaveOptions Options(const fs::path& dest) {
    export_::SaveOptions o;
    o.destinationPath = dest.wstring();
    return o;
}

TEST(ItemWriter, TheDriverHandsEveryItemOfEveryTickedFolderInOrder) {
    Scanned s;
    ASSERT_TRUE(s.job.RunScan(StorePath("gopst-support.pst"), false));
    const size_t ticked = s.TickAll();
    ScratchDir out;
    // What the EML writer saves of the same folders.
    uint64_t emlItems = 0;
    {
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ASSERT_EQ(driver.SaveSelectedFolders(Options(out.path())), export_::SaveOutcome::Done);
        emlItems = driver.itemsSaved;
    }
    ASSERT_GT(emlItems, 2u);
    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory);
        RecordingWriter w(inMemory);
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ASSERT_EQ(driver.SaveSelectedFolders(Options(out.path()), w), export_::SaveOutcome::Done);
        ASSERT_GE(w.calls.size(), 2u);
        EXPECT_EQ(w.calls.front(), "begin");
        EXPECT_EQ(w.calls.back(), "end");
        EXPECT_EQ(w.folders.size(), ticked);
        EXPECT_EQ(w.numbers.size(), emlItems);
        EXPECT_EQ(w.badItems, 0);
        // The destination comes with its separator.
        EXPECT_EQ(w.destination, export_::WithSeparator(out.path().wstring()));
        // Numbers run 1, 2, ... within each folder and start again in the next.
        uint32_t expected = 1;
        size_t k = 0;
        // Leaves out begin and end. k runs on through all folders while expected restarts: begin,
        // folder, item, item, folder, item, end must carry the numbers 1, 2, 1.
        for (size_t i = 1; i + 1 < w.calls.size(); ++i) {
            if (w.calls[i] == "folder") {
                expected = 1;
                continue;
            }
            ASSERT_EQ(w.calls[i], "item");
            EXPECT_EQ(w.numbers[k++], expected++);
        }
        // Only what the writer says it wrote counts.
        EXPECT_EQ(driver.itemsSaved, (emlItems + 1) / 2);
        ASSERT_EQ(driver.savedFiles.size(), driver.itemsSaved);
        EXPECT_EQ(driver.savedFiles[0], fs::path("item-1"));
    }
}

TEST(ItemWriter, AnOutputThatCannotBeOpenedOrAFolderGivenUpEndsTheSave) {
    Scanned s;
    ASSERT_TRUE(s.job.RunScan(StorePath("gopst-support.pst"), false));
    ASSERT_GE(s.TickAll(), 2u);
    ScratchDir out;
    {
        RecordingWriter w(true);
        w.failBegin = true;
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        EXPECT_EQ(driver.SaveSelectedFolders(Options(out.path()), w), export_::SaveOutcome::Failed);
        // End is called even when Begin fails, with no folder in between.
        EXPECT_EQ(w.calls, (std::vector<std::string>{"begin", "end"}));
        EXPECT_EQ(driver.itemsSaved, 0u);
    }
    {
        RecordingWriter w(true);
        w.failFolder = 2;
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        EXPECT_EQ(driver.SaveSelectedFolders(Options(out.path()), w), export_::SaveOutcome::Cancelled);
        EXPECT_EQ(w.folders.size(), 2u);
        EXPECT_EQ(w.calls.back(), "end");
        // Nothing of the folder given up, nor after it.
        const auto first = std::find(w.calls.begin(), w.calls.end(), "folder");
        const auto second = std::find(first + 1, w.calls.end(), "folder");
        // Two calls are left from the second folder on: its own entry and end.
        EXPECT_EQ(w.calls.end() - second, 2);
    }
    // Both blocks share this prompt, so neither kind of failure may have shown a message.
    EXPECT_TRUE(s.prompt.messages.empty());
}

}  // namespace
