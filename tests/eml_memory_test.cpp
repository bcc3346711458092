// Messages built in memory for the EML save: the same bytes as the build
// through files, values kept in memory up to the limit and in value files
// beyond it, nothing left in the working folder, and the output file
// written whole beside its target and renamed over it.
#include <gtest/gtest.h>
#include <gmime/gmime.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <regex>

#include "export/save_driver.h"
#include "mime/mime_builder.h"
#include "prepare/item_preparer.h"
#include "scan/scan_job.h"
#include "store/attachments.h"
#include "store/message_reader.h"
#include "tests/mini_store.h"
#include "tests/recording_sinks.h"
#include "tests/sample_messages.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    const std::vector<uint8_t> b = ReadFileBytes(p);
    return std::string(b.begin(), b.end());
}

// MIME boundaries renamed to a fixed sequence, and a Date stamped at build
// time (an undated item's) replaced: two builds of one item then compare
// byte for byte.
std::string Normalised(std::string data) {
    static const std::regex boundary(R"re(boundary="?([^";\r\n]+)"?)re", std::regex::icase);
    std::vector<std::string> names;
    for (std::sregex_iterator it(data.begin(), data.end(), boundary), end; it != end; ++it)
        if (std::find(names.begin(), names.end(), (*it)[1].str()) == names.end()) names.push_back((*it)[1].str());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string to = "BOUNDARY-" + std::to_string(i);
        for (size_t at = data.find(names[i]); at != std::string::npos; at = data.find(names[i], at + to.size()))
            data.replace(at, names[i].size(), to);
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    size_t at = 0;
    while ((at = data.find("\nDate: ", at)) != std::string::npos) {
        const size_t end = data.find("\r\n", at + 1);
        if (end == std::string::npos) break;
        const std::string value = data.substr(at + 7, end - at - 7);
        if (GDateTime* when = g_mime_utils_header_decode_date(value.c_str())) {
            const int64_t t = g_date_time_to_unix(when);
            g_date_time_unref(when);
            if (t > now - 600 && t < now + 600) data.replace(at + 7, end - at - 7, "NOW");
        }
        ++at;
    }
    return data;
}

size_t FilesIn(const fs::path& dir, const std::string& except = {}) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().filename() != except) ++n;
    return n;
}

struct Built {
    std::string bytes;
    bool inFile = false;
};

// One item prepared as the EML save prepares it, through files or in
// memory with values up to `limit` bytes held there.
Built Prepare(store::PstStore& st, const Msg& m, bool inMemory, uint64_t limit) {
    st.SetMemoryValueBytes(inMemory ? limit : 0);
    prepare::ItemPreparer item(st);
    item.outlookExpressSave = true;
    item.inMemory = inMemory;
    const fs::path file = item.PrepareItem(m.dataBid, m.subBid);
    Built b;
    b.inFile = !file.empty();
    b.bytes = b.inFile ? ReadAll(file) : item.builtMessage;
    st.SetMemoryValueBytes(0);
    return b;
}

// Bodies of every kind, attachments, embedded messages nested, contacts,
// appointments and a 4 KB-page store.
const char* const kStores[] = {"enron.pst",           "rubymsg-msg-in-msg.pst",  "rubymsg-attach-inline.pst",
                               "tika-body-types.pst", "pstsdk-submessage.pst",   "tghanem-nested.pst",
                               "ost4k-pdf.ost",       "ost4k-calendar.ost",      "gopst-aspose-contacts.ost",
                               "tika-testpst.pst",    "pstsdk-sample2-ansi.pst", "rubymsg-200-recipients.pst"};

TEST(EmlInMemory, EveryItemBuildsTheSameBytesAsThroughFiles) {
    size_t items = 0, mixed = 0;
    for (const char* name : kStores) {
        store::PstStore st;
        ASSERT_TRUE(OpenSample(st, name)) << name;
        for (const Msg& m : Messages(st)) {
            const Built files = Prepare(st, m, false, 0);
            if (files.bytes.empty()) continue;
            ++items;
            const Built memory = Prepare(st, m, true, mime::kMemoryValueBytes);
            EXPECT_FALSE(memory.inFile) << name << " nid " << m.nid;
            // Only a contact or appointment with a body of its own leaves its
            // text beside the message; nothing else reaches the folder.
            EXPECT_EQ(FilesIn(st.workFolder(), "ExtraInformation.txt"), 0u) << name << " nid " << m.nid;
            EXPECT_EQ(Normalised(memory.bytes), Normalised(files.bytes)) << name << " nid " << m.nid;
            // A limit so small that values and attachments go to files: the
            // message is built from both and still comes out the same.
            const Built spilled = Prepare(st, m, true, 64);
            mixed += spilled.inFile ? 1 : 0;
            EXPECT_EQ(Normalised(spilled.bytes), Normalised(files.bytes)) << name << " nid " << m.nid << " (spilled)";
        }
    }
    EXPECT_GT(items, 150u);
    EXPECT_GT(mixed, 10u);  // the spilled builds did go through files
}

// Values held in subnodes: in memory up to the limit, in a value file past
// it, the same bytes either way; an attachment's data likewise.
TEST(EmlInMemory, SubnodeValuesStayInMemoryUpToTheLimit) {
    store::PstStore st;
    ASSERT_TRUE(OpenSample(st, "enron.pst"));
    size_t values = 0, attachments = 0;
    for (const Msg& m : Messages(st)) {
        st.SetMemoryValueBytes(0);
        const store::MessageRecord onDisk = store::ReadMessage(st, m.dataBid, m.subBid);
        for (const store::PropertyRecord& r : onDisk.props) {
            if (r.valueFile.empty()) continue;
            const std::vector<uint8_t> want = ReadFileBytes(r.valueFile);
            ASSERT_FALSE(want.empty());
            ++values;
            for (uint64_t limit : {uint64_t{want.size()}, uint64_t{want.size() - 1}}) {
                st.SetMemoryValueBytes(limit);
                const store::MessageRecord again = store::ReadMessage(st, m.dataBid, m.subBid);
                const store::PropertyRecord* got = again.props.FindProperty(r.id);
                ASSERT_NE(got, nullptr);
                const bool held = limit >= want.size();
                EXPECT_EQ(got->valueFile.empty(), held) << "limit " << limit;
                EXPECT_EQ(got->fromSubnode, held);
                EXPECT_EQ(again.props.GetBytes(r.id), std::optional<std::vector<uint8_t>>(want));
            }
        }
        st.SetMemoryValueBytes(0);
        for (const store::AttachmentRecord& a : store::ReadAttachments(st, onDisk.subnodes)) {
            if (a.dataFile.empty() || a.embedded) continue;
            const std::vector<uint8_t> want = a.DataBytes();
            ++attachments;
            st.SetMemoryValueBytes(mime::kMemoryValueBytes);
            store::AttachmentRecord held;
            ASSERT_TRUE(store::ReadAttachment(st, a.subnodeId, onDisk.subnodes, held));
            EXPECT_TRUE(held.dataFile.empty());
            EXPECT_EQ(std::vector<uint8_t>(held.inlineData.begin(), held.inlineData.end()), want);
            EXPECT_EQ(held.dataSize, want.size());
            st.SetMemoryValueBytes(0);
        }
    }
    EXPECT_GT(values, 50u);
    EXPECT_GT(attachments, 10u);
}

export_::SaveOptions EmlTo(const fs::path& dest) {
    export_::SaveOptions o;
    o.format = export_::OutputFormat::Eml;
    o.removeIpmSubtree = true;
    o.destinationPath = dest.wstring();
    return o;
}

class QuietPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring&) override {}
    bool AskYesNo(const std::wstring&) override { return false; }
};

// A store scanned as a save scans it, with the folders whose names `tick`
// accepts ticked (every folder when it is not given).
struct ScannedStore {
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    QuietPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    scan::CVardentPstParser& p() { return *job.parser(); }
    bool Scan(const fs::path& store, bool advanced, const std::function<bool(const std::wstring&)>& tick = {}) {
        if (!job.RunScan(store, advanced)) return false;
        const scan::FolderTable& t = p().folderTable;
        for (size_t row = 0; row < t.size(); ++row)
            if (t.treeItem[row] != scan::kTreeRoot && (!tick || tick(t.name[row])))
                tree.SetCheck(t.treeItem[row], true);
        return true;
    }
};

// A whole EML save: no temporary file in the working folder; saved again
// after its files were lost, cut short and tampered with, it writes the
// missing ones again, clears away the piece a broken save left, and never
// writes through (nor removes) a link planted under one of its names.
TEST(EmlInMemory, SaveWritesEachFileWholeAndLeavesNothingBehind) {
    MiniStore mini;
    mini.folders = {{0x122, 0, L"", 0, L""},
                    {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                    {0x8082, 0x8022, L"a:b?", 3, L"IPF.Note"}};
    mini.messages = {{0x200024, 0x8082, L"one"}, {0x200044, 0x8082, L"two"}, {0x200064, 0x8082, L"three"}};
    ScratchDir dir;
    WriteFileBytes(dir / "mini.pst", mini.Build());
    ScannedStore s;
    ASSERT_TRUE(s.Scan(dir / "mini.pst", true, [](const std::wstring& n) { return n == L"a:b?"; }));
    scan::CVardentPstParser& p = s.p();

    const fs::path out = dir / "out";
    const fs::path folder = out / "a_b_";
    {
        export_::SaveDriver first(p, s.status, s.prompt);
        ASSERT_EQ(first.SaveSelectedFolders(EmlTo(out)), export_::SaveOutcome::Done);
        ASSERT_EQ(first.itemsSaved, 3u);
    }
    fs::remove(folder / "1.eml");
    fs::remove(folder / "2.eml");
    WriteFileBytes(folder / "2.eml.part", {'c', 'u', 't'});
    WriteFileBytes(dir / "outside.txt", {'k', 'e', 'e', 'p'});
    // Where links cannot be made (Wine, Windows without the privilege) a
    // folder of someone else's stands in the link's place.
    fs::remove(folder / "3.eml");
    if (testing_support::LinksCanBeMade())
        fs::create_symlink(dir / "outside.txt", folder / "3.eml");
    else
        fs::create_directory(folder / "3.eml");

    export_::SaveDriver driver(p, s.status, s.prompt);
    ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out)), export_::SaveOutcome::Done);
    ASSERT_EQ(driver.itemsSaved, 3u);
    EXPECT_EQ(driver.account.verdict(), export_::SaveAccount::Verdict::Complete);
    EXPECT_EQ(FilesIn(p.store.workFolder()), 0u);
    EXPECT_EQ(ReadAll(dir / "outside.txt"), "keep");
    // The third item's name is taken by what was planted: it goes under
    // the next number, and the planted entry stays as it was.
    if (testing_support::LinksCanBeMade())
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "3.eml")));
    else
        EXPECT_TRUE(fs::is_directory(folder / "3.eml"));
    for (const char* name : {"1.eml", "2.eml", "4.eml"}) {
        const fs::path f = folder / name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << name;
        mime::MimeKit kit;
        EXPECT_TRUE(kit.LoadEml(f)) << name;
        EXPECT_FALSE(kit.GetSubject().empty()) << name;
    }
    size_t parts = 0;
    for (const auto& e : fs::directory_iterator(folder)) parts += e.path().extension() == ".part" ? 1 : 0;
    EXPECT_EQ(parts, 0u);
    // The save leaves the store reading values into files again, as a
    // preview expects.
    EXPECT_EQ(p.store.memoryValueBytes(), 0u);
}

// Files are written on a thread of their own while the next items are
// built: an item counts once its file is written, the files are listed in
// the order the items came, and one whose name something else holds (a
// folder) takes the next free number without holding up the rest.
TEST(EmlInMemory, ItemsCountInOrderOnceTheirFilesAreWritten) {
    MiniStore mini;
    mini.folders = {{0x122, 0, L"", 0, L""},
                    {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                    {0x8082, 0x8022, L"First", 6, L"IPF.Note"},
                    {0x80A2, 0x8022, L"Second", 6, L"IPF.Note"}};
    for (uint64_t i = 0; i < 12; ++i)
        mini.messages.push_back({0x200024 + (i << 5), i < 6 ? 0x8082u : 0x80A2u, L"item " + std::to_wstring(i)});
    ScratchDir dir;
    WriteFileBytes(dir / "mini.pst", mini.Build());
    ScannedStore s;
    ASSERT_TRUE(s.Scan(dir / "mini.pst", true, [](const std::wstring& n) { return n == L"First" || n == L"Second"; }));
    scan::CVardentPstParser& p = s.p();
    const fs::path out = dir / "out";
    fs::create_directories(out / "First" / "3.eml");

    export_::SaveDriver driver(p, s.status, s.prompt);
    ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out)), export_::SaveOutcome::Done);
    EXPECT_EQ(driver.itemsSaved, 12u);
    std::vector<std::string> listed;
    for (const fs::path& f : driver.savedFiles) {
        listed.push_back(f.parent_path().filename().string() + "/" + f.filename().string());
        mime::MimeKit kit;
        EXPECT_TRUE(kit.LoadEml(f)) << f;
    }
    // The third item takes 4, and those after it the numbers after.
    const std::vector<std::string> want = {"First/1.eml",  "First/2.eml",  "First/4.eml",  "First/5.eml",
                                           "First/6.eml",  "First/7.eml",  "Second/1.eml", "Second/2.eml",
                                           "Second/3.eml", "Second/4.eml", "Second/5.eml", "Second/6.eml"};
    EXPECT_EQ(listed, want);
    EXPECT_TRUE(fs::is_directory(out / "First" / "3.eml"));
}

// Items prepared by helper threads, each reading through a store of its
// own, give the same files, byte for byte but for the MIME boundaries and
// the save-time date, as items prepared one after another on the save's
// own thread; and a stop part way leaves counted only files that are there
// whole.
TEST(EmlInMemory, HelperThreadsSaveTheSameFilesAsOneThread) {
    for (const char* name : {"enron.pst", "ost4k-calendar.ost", "rubymsg-msg-in-msg.pst", "gopst-aspose-contacts.ost"}) {
        ScratchDir dir;
        WriteFileBytes(dir / name, ReadFileBytes(StorePath(name)));
        std::vector<std::pair<std::string, std::string>> saves[2];
        for (unsigned helpers : {0u, 4u}) {
            ScannedStore s;
            ASSERT_TRUE(s.Scan(dir / name, false)) << name;
            scan::CVardentPstParser& p = s.p();
            const fs::path out = dir / ("out" + std::to_string(helpers));
            export_::SaveDriver driver(p, s.status, s.prompt);
            driver.itemHelpers = helpers;
            ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out)), export_::SaveOutcome::Done) << name;
            EXPECT_EQ(driver.itemsSaved, driver.savedFiles.size()) << name;
            for (const fs::path& f : driver.savedFiles)
                saves[helpers == 0 ? 0 : 1].emplace_back(fs::relative(f, out).generic_string(), Normalised(ReadAll(f)));
        }
        ASSERT_FALSE(saves[0].empty()) << name;
        ASSERT_EQ(saves[0].size(), saves[1].size()) << name;
        for (size_t i = 0; i < saves[0].size(); ++i) {
            EXPECT_EQ(saves[0][i].first, saves[1][i].first) << name;
            EXPECT_TRUE(saves[0][i].second == saves[1][i].second) << name << ": " << saves[0][i].first;
        }
    }
}

TEST(EmlInMemory, AStopWithHelpersCountsOnlyFilesWrittenWhole) {
    ScratchDir dir;
    WriteFileBytes(dir / "enron.pst", ReadFileBytes(StorePath("enron.pst")));
    ScannedStore s;
    ASSERT_TRUE(s.Scan(dir / "enron.pst", false));
    scan::CVardentPstParser& p = s.p();
    const fs::path out = dir / "out";
    export_::SaveDriver driver(p, s.status, s.prompt);
    driver.itemHelpers = 4;
    // The user stops once ten items have gone to the output (each shows its
    // step): the helpers have more in hand.
    struct StopWhenGiven {
        const RecordingStatusSink* status;
        size_t from;
        static unsigned char Callback(void* self) {
            const auto* s = static_cast<StopWhenGiven*>(self);
            return s->status->step.size() >= s->from + 10 ? 1 : 0;
        }
    } stop{&s.status, s.status.step.size()};
    const StopCheck before = p.store.stopCheck();
    p.store.SetStopCheck(StopCheck{&StopWhenGiven::Callback, &stop});
    EXPECT_EQ(driver.SaveSelectedFolders(EmlTo(out)), export_::SaveOutcome::Stopped);
    p.store.SetStopCheck(before);
    EXPECT_GT(driver.itemsSaved, 0u);
    EXPECT_LT(driver.itemsSaved, 71u);
    EXPECT_EQ(driver.itemsSaved, driver.savedFiles.size());
    EXPECT_EQ(FilesIn(out, ".morvane-saved"), driver.savedFiles.size());
    for (const fs::path& f : driver.savedFiles) {
        mime::MimeKit kit;
        EXPECT_TRUE(kit.LoadEml(f)) << f;
    }
}

}  // namespace
