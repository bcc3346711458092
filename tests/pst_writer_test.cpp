// The PST writer: stores written from messages built here, checked with the
// independent structure checker, our own reader and the packaged readers.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text.h"
#include "engine/engine_writer.h"
#include "engine/pst/pst_writer.h"
#include "store/attachments.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/pst_store.h"
#include "store/table_context.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Builds messages as lists of raw MAPI properties, writes them to new PST files through the
// engine's writer, and checks the result from outside. The helpers up to WriteStore turn text,
// numbers and patterns into engine messages and drive one Open, CreateFolder, AddItem, Close
// sequence. ReadWithOurReader then reopens the file and gathers folders and subjects into maps
// that the tests query. The fixture writes one rich store that its tests only read, while the
// standalone tests build their own in a scratch folder. Later helpers go the other way, turning
// stored messages back into engine messages for the round trip.
constexpr uint16_t kPtypInteger32 = 0x0003;
constexpr uint16_t kPtypBoolean = 0x000B;
constexpr uint16_t kPtypString = 0x001F;
constexpr uint16_t kPtypTime = 0x0040;
constexpr uint16_t kPtypBinary = 0x0102;

// Text values are held as little-endian UTF-16 without a terminator, so "A" becomes 41 00 and
// U+00E9 becomes E9 00. Each wchar_t yields exactly one 16-bit unit, and higher bits are dropped,
// so the text passed in must stay within U+FFFF.
std::vector<uint8_t> U16(const std::wstring& s) {
    std::vector<uint8_t> v;
    for (wchar_t c : s) {
        v.push_back(uint8_t(c));
        v.push_back(uint8_t(c >> 8));
    }
    return v;
}
// Least significant byte first, as the file format stores integers: 0x0C15 becomes 15 0C 00 00.
std::vector<uint8_t> U32(uint32_t x) { return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}; }
std::vector<uint8_t> U64(uint64_t x) {
    std::vector<uint8_t> v;
    for (int i = 0; i < 8; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return v;
}

// The bytes must already be in the on-disk form of the given type, since nothing here checks that
// their length or layout fits it.
engine::Property Prop(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}
engine::Property Str(uint16_t id, const std::wstring& s) { return Prop(id, kPtypString, U16(s)); }
// A named property has no fixed id: p.id stays 0 and the name, a GUID plus a number, identifies
// it. The id it gets in the store is only known afterwards, which is why the tests look it up
// through FindNamedPropertyId.
engine::Property Named(const engine::Guid& g, uint32_t lid, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p = Prop(0, type, std::move(bytes));
    engine::PropertyName n;
    n.guid = g;
    n.lid = lid;
    p.name = n;
    return p;
}
// The same as Named, but the name within the GUID is a string, marked by isString, and the numeric
// lid is left at its default.
engine::Property NamedString(const engine::Guid& g, const std::wstring& name, uint16_t type,
                             std::vector<uint8_t> bytes) {
    engine::Property p = Prop(0, type, std::move(bytes));
    engine::PropertyName n;
    n.guid = g;
    n.isString = true;
    n.name = name;
    p.name = n;
    return p;
}

// {00062004-0000-0000-C000-000000000046} and friends, in on-disk order.
engine::Guid MapiGuid(uint16_t second) {
    // Only the low half of the first GUID field varies. That field is stored little-endian, so
    // 0x2004 gives the bytes 04 20 06 00, which read back as 00062004.
    return {uint8_t(second), uint8_t(second >> 8), 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
}
const engine::Guid kPsetidAddress = MapiGuid(0x2004);
const engine::Guid kPsetidAppointment = MapiGuid(0x2002);
const engine::Guid kPsInternetHeaders = {0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The order of the four properties matters: FromStore replaces the address type by its index,
// props[2]. The type is 1 for To, 2 for Cc and 3 for Bcc.
engine::Recipient Recip(uint32_t type, const std::wstring& name, const std::wstring& addr) {
    engine::Recipient r;
    r.props.push_back(Prop(0x0C15, kPtypInteger32, U32(type)));
    r.props.push_back(Str(0x3001, name));
    r.props.push_back(Str(0x3002, L"SMTP"));
    r.props.push_back(Str(0x3003, addr));
    return r;
}

// Repeatable pseudo-random bytes: the same length and seed give the same vector, so a test can
// recompute the expected attachment content instead of keeping a copy. Different seeds start the
// sequence elsewhere, which lets a mix-up between attachments show.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, because the lowest bits of a generator with a
        // power-of-two modulus repeat after very short periods.
        b = uint8_t(x >> 16);
    }
    return v;
}

// Attachment method 1 means the data is held by value. The data property 0x3701 must stay the last
// one pushed: callers reach it through props.back() to empty it or to point it at a source file.
engine::Attachment ByValue(const std::wstring& name, std::vector<uint8_t> data) {
    engine::Attachment a;
    a.props.push_back(Prop(0x3705, kPtypInteger32, U32(1)));
    a.props.push_back(Str(0x3704, name));
    a.props.push_back(Str(0x3707, name));
    a.props.push_back(Str(0x370E, L"application/octet-stream"));
    a.props.push_back(Prop(0x3701, kPtypBinary, std::move(data)));
    return a;
}

// Bit 0 of the flags property 0x0E07 marks a message as read, so the default of 1 gives a read
// message and 0 an unread one. The body repeats the subject, so it differs from message to
// message. Tests that replace the subject or the body find it in the list by property id.
engine::Message Mail(const std::wstring& subject, uint32_t flags = 1) {
    engine::Message m;
    m.props.push_back(Str(0x001A, L"IPM.Note"));
    m.props.push_back(Str(0x0037, subject));
    m.props.push_back(Str(0x0070, subject));
    m.props.push_back(Str(0x0042, L"Ann Sender"));
    m.props.push_back(Str(0x0C1A, L"Ann Sender"));
    m.props.push_back(Str(0x0C1F, L"ann@example.com"));
    m.props.push_back(Str(0x0065, L"ann@example.com"));
    m.props.push_back(Str(0x0064, L"SMTP"));
    m.props.push_back(Prop(0x0E06, kPtypTime, U64(133000000000000000ull)));
    m.props.push_back(Prop(0x0039, kPtypTime, U64(133000000000000000ull)));
    m.props.push_back(Prop(0x0E07, kPtypInteger32, U32(flags)));
    m.props.push_back(Prop(0x0017, kPtypInteger32, U32(1)));
    m.props.push_back(Str(0x1000, L"Plain body of " + subject));
    return m;
}

// Runs a command line through the shell and returns its standard output and standard error as one
// text, ready for a failure message. If the pipe cannot be opened, the result is empty and *status
// is left untouched, so callers start their variable at -1 to make that case count as a failure.
std::string RunShell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    // pclose gives a wait status, not an exit code. A command ended by a signal has no exit code
    // and is reported as -1, which no test takes for success.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Single quotes keep spaces and dollar signs in a path literal for the shell. The path itself must
// hold no single quote, or the quoting would end early.
std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The trailing space separates the script from the quoted file name that ExpectLintClean appends.
// The script's location is relative to the source directory the build passes in.
const char* kLint = "/usr/bin/python3 " MORVANE_SOURCE_DIR "/../shared/validators/pst_lint.py ";

// Clean means exit code 0. The linter's whole output goes into the failure message, so a broken
// store can be diagnosed from the test log alone.
void ExpectLintClean(const std::filesystem::path& file) {
    int rc = -1;
    const std::string out = RunShell(kLint + Q(file), &rc);
    EXPECT_EQ(rc, 0) << out;
}

// Our own strict checker (morvane-cli check) asks more than the linter:
// e.g. that the root's hierarchy lists every folder filed under it, that the
// search gatherer nodes exist and that the header's next-index counters lie
// above every node index in use.
void ExpectStrictCheckClean(const std::filesystem::path& file) {
    const auto r = RunCommand(std::string(MORVANE_CLI_PATH) + " check " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.out << r.err;
}

// What Close reported: the path really used, which can differ from the requested name when that
// was taken, and the store's name without its extension.
struct Written {
    std::filesystem::path file;
    std::wstring storeName;
};

// Writes one store: folder path -> (class, messages).
using Content = std::vector<std::tuple<std::wstring, engine::FolderClass, std::vector<engine::Message>>>;

// Takes a writer through its full cycle for one store. The checks are EXPECT, not ASSERT, because
// a fatal assertion can only be used in a function returning void. A failed step is therefore
// recorded and the function still returns, with an empty path if Close did not set one.
Written WriteStore(const std::filesystem::path& dir, const std::wstring& name, const Content& content,
                   const engine::pst::PstSettings& settings = {}) {
    auto w = engine::MakePstWriter(settings);
    std::wstring err;
    EXPECT_TRUE(w->Open(dir, name, err)) << std::string(err.begin(), err.end());
    // AddItem is not told a folder: items go to the one most recently passed to CreateFolder. Each
    // folder's messages must therefore be added before the next folder is created.
    for (const auto& [path, cls, items] : content) {
        EXPECT_TRUE(w->CreateFolder(path, cls, nullptr, err));
        for (const auto& m : items) EXPECT_TRUE(w->AddItem(m, {}, err)) << std::string(err.begin(), err.end());
    }
    Written out;
    EXPECT_TRUE(w->Close(out.file, out.storeName, err)) << std::string(err.begin(), err.end());
    return out;
}

}  // namespace


// Makes plain keys for maps and readable failure texts. The conversion loses information, since
// every character from 128 up turns into a question mark, so tests that care about accents compare
// the wide string instead.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s.push_back(c < 128 ? char(c) : '?');
    return s;
}

// The external readers are optional. Tests that depend on them skip, or leave out that part, when
// the program is not at this path.
bool HavePff() { return std::filesystem::exists("/usr/bin/pffexport"); }
bool HaveReadpst() { return std::filesystem::exists("/usr/bin/readpst"); }

// What our own reader finds in a store: folder name -> subjects, and the
// node of each message by subject.
struct ReadBack {
    // The maps are keyed by display name alone, not by path. Folders sharing a name pool their
    // subjects in one list, while the other maps keep the value read last; nodeOf likewise keeps
    // the last message with a given subject. Tests that look things up by name rely on distinct
    // names.
    std::map<std::string, std::vector<std::string>> subjects;
    std::map<std::string, uint64_t> nodeOf;
    std::map<std::string, uint32_t> contentCount;
    std::map<std::string, std::string> containerClass;
    std::map<std::string, uint64_t> folderNid;
};

// Walks every folder the reader collects, then every message in it, and opens each message fully
// to get its subject from its own properties, not from the contents table. That independence lets
// the table test compare the two sources.
ReadBack ReadWithOurReader(store::PstStore& st) {
    ReadBack rb;
    // folderNodes() is filled by this call, so it has to come before the loop.
    st.CollectFolders();
    for (size_t i = 0; i < st.folderNodes().size(); ++i) {
        store::NodeLocation loc;
        // A folder whose node cannot be located is left out of the result, and a later at() on its
        // name then fails the test with an exception.
        if (!store::LocateNode(st, st.folderNodes().dataBid[i], st.folderNodes().subBid[i], loc)) continue;
        const store::FolderProperties f = store::ReadFolderProperties(st, loc);
        const std::string name = Narrow(f.displayName);
        rb.contentCount[name] = f.contentCount;
        rb.containerClass[name] = Narrow(f.containerClass);
        rb.folderNid[name] = st.folderNodes().nid[i];
        // Creates the entry even when the folder holds no messages, so the presence of an empty
        // folder such as "Deleted Items" can be tested with count().
        auto& list = rb.subjects[name];
        st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t bidData, uint64_t nid, uint64_t bidSub) {
            store::MessageRecord m = store::ReadMessage(st, bidData, bidSub);
            const std::string subject = Narrow(m.props.GetString(0x0037));
            list.push_back(subject);
            rb.nodeOf[subject] = nid;
        });
    }
    return rb;
}

// The store every content check below reads: mail with recipients, bodies
// and attachments of all sizes, an embedded message, a contact and an
// appointment with named properties, and a folder big enough to need
// multi-level indexes and a table row matrix in a subnode.
class PstWriterStore : public ::testing::Test {
protected:
    // Enough rows to push the contents table's row matrix out of the heap and to make both indexes
    // grow beyond a single page. Lowering it could leave those paths untested while most checks
    // still passed.
    static constexpr int kBulk = 600;

    // Runs once for the whole suite, as writing more than 600 messages for each test would be
    // wasteful. The tests must treat the file as read-only, because they all share it and may run
    // in any order.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir();
        bigFile_ = dir_->path() / "big.bin";
        WriteFileBytes(bigFile_, Pattern(100000, 3));

        // Flags 0, so the message starts out unread and without the attachment bit. A later test
        // expects bit 0x10 to be set on reading, which can then only have been derived from the
        // attachments.
        engine::Message mail = Mail(L"Quarterly report", 0);
        mail.props.push_back(Prop(0x1013, kPtypBinary, {'<', 'b', '>', 'H', 'i', '<', '/', 'b', '>'}));
        mail.recipients.push_back(Recip(1, L"Tom To", L"tom@example.com"));
        mail.recipients.push_back(Recip(1, L"Tina To", L"tina@example.com"));
        mail.recipients.push_back(Recip(2, L"Carl Cc", L"carl@example.com"));
        mail.recipients.push_back(Recip(3, L"Bea Bcc", L"bea@example.com"));
        // The sizes cover different storage forms. A data block holds at most 8,176 bytes, so 100
        // bytes fit in one block, 10,000 need two and 100,000 need thirteen, joined through a
        // block list.
        mail.attachments.push_back(ByValue(L"small.txt", Pattern(100, 1)));
        mail.attachments.push_back(ByValue(L"medium.bin", Pattern(10000, 2)));
        engine::Attachment big = ByValue(L"big.bin", {});
        // This attachment's data comes from a file, not from memory: the empty value made by
        // ByValue is given a path and a length. The length must not exceed what the file holds,
        // since the writer refuses a source that is too short.
        big.props.back().value.file = bigFile_;
        big.props.back().value.size = 100000;
        mail.attachments.push_back(std::move(big));
        // Method 5 marks an attachment that is itself a message. The inner message has its own
        // recipient and its own two-block attachment, so the writer has to nest one complete
        // message tree inside another.
        engine::Attachment emb;
        emb.props.push_back(Prop(0x3705, kPtypInteger32, U32(5)));
        emb.props.push_back(Str(0x3001, L"Forwarded note"));
        emb.embedded = std::make_unique<engine::Message>(Mail(L"Inner message"));
        emb.embedded->recipients.push_back(Recip(1, L"Ivy Inner", L"ivy@example.com"));
        emb.embedded->attachments.push_back(ByValue(L"inner.dat", Pattern(9000, 4)));
        mail.attachments.push_back(std::move(emb));

        engine::Message contact;
        contact.props.push_back(Str(0x001A, L"IPM.Contact"));
        contact.props.push_back(Str(0x0037, L"Jane Contact"));
        contact.props.push_back(Str(0x3001, L"Jane Contact"));
        contact.props.push_back(Named(kPsetidAddress, 0x8083, kPtypString, U16(L"jane@example.com")));
        contact.props.push_back(Named(kPsetidAddress, 0x8080, kPtypString, U16(L"Jane (jane@example.com)")));
        contact.props.push_back(Named(kPsetidAddress, 0x8005, kPtypString, U16(L"Contact, Jane")));
        // A name given as a string goes through a different branch of the name map than the
        // numbered names above it.
        contact.props.push_back(NamedString(kPsInternetHeaders, L"x-mailer-tag", kPtypString, U16(L"tag value")));

        engine::Message appt;
        appt.props.push_back(Str(0x001A, L"IPM.Appointment"));
        appt.props.push_back(Str(0x0037, L"Planning meeting"));
        appt.props.push_back(Named(kPsetidAppointment, 0x820D, kPtypTime, U64(133100000000000000ull)));
        // Times count units of 100 nanoseconds. The end lies 36,000,000,000 units after the start,
        // which is 3,600 seconds or one hour.
        appt.props.push_back(Named(kPsetidAppointment, 0x820E, kPtypTime, U64(133100036000000000ull)));
        // Deliberately the same GUID and number as the contact's first named property. Two items
        // in different folders must end up sharing one id in the store's name map.
        appt.props.push_back(Named(kPsetidAddress, 0x8083, kPtypString, U16(L"shared name")));

        std::vector<engine::Message> inbox;
        inbox.push_back(std::move(mail));
        inbox.push_back(Mail(L"Unread note", 0));
        inbox.push_back(Mail(L"", 1));   // no subject at all
        std::vector<engine::Message> bulk;
        // Even numbers are unread and odd ones read, and each subject is unique, so a lost or
        // repeated message shows up when the subjects are counted as a set.
        for (int i = 0; i < kBulk; ++i) bulk.push_back(Mail(L"Bulk " + std::to_wstring(i), i % 2));
        std::vector<engine::Message> contacts;
        contacts.push_back(std::move(contact));
        std::vector<engine::Message> calendar;
        calendar.push_back(std::move(appt));

        // One message whose subject is an 8-bit string (type 0x001E) in place of UTF-16. The byte
        // E9 is an accented e in the Western code page, so the contents table can only show it
        // correctly if the text is converted for its Unicode column.
        std::vector<engine::Message> legacy;
        legacy.push_back(Mail(L"unused"));
        for (auto& p : legacy.back().props)
            if (p.id == 0x0037) p = Prop(0x0037, 0x001E, {'O', 'l', 'd', ' ', 'c', 'a', 'f', 0xE9});

        Content content;
        content.emplace_back(L"Legacy", engine::FolderClass::Note, std::move(legacy));
        content.emplace_back(L"Inbox", engine::FolderClass::Note, std::move(inbox));
        // The path names a nested folder and ends in a separator. It must come out as "Bulk"
        // inside "Inbox", without an extra folder with an empty name.
        content.emplace_back(L"Inbox\\Bulk\\", engine::FolderClass::Note, std::move(bulk));
        content.emplace_back(L"Contacts", engine::FolderClass::Contact, std::move(contacts));
        content.emplace_back(L"Calendar", engine::FolderClass::Appointment, std::move(calendar));
        written_ = new Written(WriteStore(dir_->path(), L"Rich.pst", content));
    }
    // The shared objects are held by pointer so that they are built when the suite starts, not
    // during static initialisation, and are released here after its last test.
    static void TearDownTestSuite() {
        delete written_;
        delete dir_;
    }
    static inline ScratchDir* dir_ = nullptr;
    static inline Written* written_ = nullptr;
    static inline std::filesystem::path bigFile_;
};

// With no content at all, the store must still contain the nodes a PST cannot do without. The
// expected length is 271,360 bytes: 0x4400 bytes before the first allocation map, then the 253,952
// bytes that map covers, being 496 map bytes times 8 bits times 64 bytes for each bit.
TEST(PstWriter, EmptyStoreHasTheMandatoryNodesAndPassesTheChecker) {
    ScratchDir dir;
    const Written w = WriteStore(dir.path(), L"EMPTY.PST", {});
    ASSERT_TRUE(std::filesystem::exists(w.file));
    EXPECT_EQ(w.storeName, L"EMPTY");
    // A new store is one allocation map region long.
    EXPECT_EQ(std::filesystem::file_size(w.file), 0x4400u + 253952u);
    ExpectLintClean(w.file);
}

// Methods 0, 1 and 2 are no encoding, the permutation and the cyclic cipher. The 20,000-byte
// attachment spans three data blocks, so the encoding is applied to more than one block of the
// same value.
TEST(PstWriter, EveryEncodingGivesACleanStore) {
    for (int method : {0, 1, 2}) {
        ScratchDir dir;
        engine::pst::PstSettings s;
        s.cryptMethod = method;
        std::vector<engine::Message> items;
        items.push_back(Mail(L"Encoded " + std::to_wstring(method)));
        items.back().attachments.push_back(ByValue(L"a.bin", Pattern(20000, 9)));
        Content c;
        c.emplace_back(L"Inbox", engine::FolderClass::Note, std::move(items));
        const Written w = WriteStore(dir.path(), L"enc.pst", c, s);
        ExpectLintClean(w.file);
        // In a Unicode store the header keeps the encoding method at offset 513. Checking it shows
        // that the setting reached the file and that the writer did not fall back to another
        // method the reader also understands.
        EXPECT_EQ(ReadFileBytes(w.file)[513], method);
        store::PstStore st;
        ASSERT_TRUE(st.OpenStore(w.file));
        const ReadBack rb = ReadWithOurReader(st);
        ASSERT_EQ(rb.subjects.at("Inbox").size(), 1u) << method;
        EXPECT_EQ(rb.subjects.at("Inbox")[0], "Encoded " + std::to_string(method));
    }
}

TEST_F(PstWriterStore, PassesTheIndependentChecker) { ExpectLintClean(written_->file); }

TEST_F(PstWriterStore, PassesTheStrictStoreCheck) { ExpectStrictCheckClean(written_->file); }

TEST(PstWriter, EmptyStorePassesTheStrictStoreCheck) {
    ScratchDir dir;
    ExpectStrictCheckClean(WriteStore(dir.path(), L"empty.pst", {}).file);
}

TEST_F(PstWriterStore, IndexesGrowPastOnePageAndTheBigTableKeepsItsRowsInASubnode) {
    // The raw bytes are examined here because a reader hides how deep the indexes are.
    const auto bytes = ReadFileBytes(written_->file);
    auto le64 = [&](size_t at) {
        uint64_t v = 0;
        // Goes from the highest byte down, shifting earlier bytes left, which assembles a
        // little-endian value whatever the byte order of the machine.
        for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[at + i];
        return v;
    };
    // Offsets 224 and 240 of the Unicode header hold the file positions of the root pages of the
    // node index and the block index.
    const uint64_t nbtIb = le64(224), bbtIb = le64(240);
    // Byte 491 of an index page is its level. A leaf has level 0, so a value above 0 proves the
    // root points at further pages.
    EXPECT_GT(bytes[nbtIb + 491], 0) << "node index root is a leaf";
    EXPECT_GT(bytes[bbtIb + 491], 0) << "block index root is a leaf";
    // Offset 184 holds the file's end as the header records it, which must equal the real length.
    // A store extended or cut after the header was written would fail here.
    EXPECT_EQ(le64(184), bytes.size());

    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(written_->file));
    const ReadBack rb = ReadWithOurReader(st);
    const uint64_t bulkNid = rb.folderNid.at("Bulk");
    uint64_t bidData = 0, bidSub = 0;
    // The low five bits of a node id give its type and the rest its index. Keeping the index and
    // setting type 0x0E turns a folder's id into that of its contents table, for instance 0x8082
    // into 0x808E.
    st.FindNode((bulkNid & ~0x1Full) | 0x0E, bidData, bidSub);
    EXPECT_NE(bidData, 0u);
    // A heap allocation is limited to 3,580 bytes. The row id and row version columns alone take 8
    // bytes for each row, or 4,800 bytes for 600 rows, so the rows can only live in a subnode.
    EXPECT_NE(bidSub, 0u) << "600 rows fit no heap allocation: the row matrix must be a subnode";
}

namespace {

// Collects a node's data with each block's start, as a heap of many blocks needs.
class BlockSink final : public store::ByteSink {
public:
    // Keeps references to the caller's buffers, which therefore have to outlive the sink.
    BlockSink(std::vector<uint8_t>& data, store::BlockStartList& blocks) : data_(data), blocks_(blocks) {}
    bool Append(const uint8_t* p, size_t n) override {
        // The start must be recorded before the bytes are added, while data_.size() is still the
        // offset of the new block. Two blocks of 8,176 bytes thus start at 0 and 8,176; with the
        // steps swapped, the list would hold the ends instead.
        blocks_.Append(static_cast<uint32_t>(data_.size()), static_cast<uint32_t>(n));
        data_.insert(data_.end(), p, p + n);
        return true;
    }
    uint64_t Size() const override { return data_.size(); }

private:
    std::vector<uint8_t>& data_;
    store::BlockStartList& blocks_;
};

// A top-level table node (a folder's hierarchy or contents table) read with the store's table reader.
bool LoadTable(store::PstStore& st, uint64_t nid, std::vector<uint8_t>& data, store::BlockStartList& blocks,
               store::SubnodeList& subs, store::TableContext& tc) {
    // Both ids start at zero so that a node that is not found can be told apart by its data id
    // still being zero.
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(nid, bidData, bidSub);
    if (!bidData) return false;
    BlockSink sink(data, blocks);
    // The reader takes the 64-bit block id as two halves, low half first.
    st.ReadDataTree(static_cast<uint32_t>(bidData), static_cast<uint32_t>(bidData >> 32), sink);
    // Must be loaded before parsing, as the callback below looks up the row matrix in this list. A
    // small table without subnodes simply gives an empty list.
    st.ReadSubnodeList(bidSub, subs);
    // Heap references name a block and an item inside it, so the parser needs the block starts as
    // well as the joined bytes. The callback fetches the row matrix when it lies in a subnode, and
    // reports an empty result as a failure so that missing rows are not taken for an empty table.
    return tc.Parse(data.data(), data.size(), &blocks,
                    [&st, &subs](uint32_t sub, std::vector<uint8_t>& out, store::BlockStartList& b) {
                        BlockSink s(out, b);
                        st.ReadSubnodeData(sub, subs, s);
                        return !out.empty();
                    });
}

}  // namespace

TEST_F(PstWriterStore, FolderTablesListTheirRowsWithTheStandardColumns) {
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(written_->file));
    const ReadBack rb = ReadWithOurReader(st);
    struct Want {
        std::string folder;
        size_t rows;
    };
    // "Bulk" has its rows in a subnode while the two small folders have only a few rows, so the
    // same checks run on tables of very different size.
    for (const Want& want : {Want{"Bulk", size_t(kBulk)}, Want{"Inbox", 3}, Want{"Legacy", 1}}) {
        std::vector<uint8_t> data;
        store::BlockStartList blocks;
        store::SubnodeList subs;
        store::TableContext tc;
        ASSERT_TRUE(LoadTable(st, (rb.folderNid.at(want.folder) & ~0x1Full) | 0x0E, data, blocks, subs, tc));
        ASSERT_EQ(tc.RowCount(), want.rows) << want.folder;
        // A multiset keeps duplicates but ignores order: the table's rows need not follow the
        // order in which the reader visits the messages, yet no subject may be missing or
        // repeated.
        std::multiset<std::string> subjects;
        for (size_t r = 0; r < tc.RowCount(); ++r) subjects.insert(Narrow(tc.GetString(r, 0x0037)));
        const auto& listed = rb.subjects.at(want.folder);
        if (want.folder == "Legacy") {
            // The 8-bit subject is shown through the Unicode column.
            EXPECT_EQ(tc.GetString(0, 0x0037), L"Old caf\u00e9");
        } else {
            EXPECT_EQ(subjects, std::multiset<std::string>(listed.begin(), listed.end()));
        }
        // The columns looked for hold importance, message class, flags, size, delivery time and
        // the row id. Each must exist in the table whatever its rows contain.
        for (uint16_t id : {0x0017, 0x001A, 0x0E07, 0x0E08, 0x0E06, 0x67F2})
            EXPECT_NE(tc.FindColumn(id), nullptr) << want.folder << " column " << id;
    }
    // The hierarchy table of the top of the personal folders lists its children with their counts.
    std::vector<uint8_t> data;
    store::BlockStartList blocks;
    store::SubnodeList subs;
    store::TableContext tc;
    // 0x802D is the hierarchy table of folder 0x8022, made by replacing the type bits with 0x0D.
    ASSERT_TRUE(LoadTable(st, 0x802D, data, blocks, subs, tc));
    std::map<std::string, uint32_t> counts;
    // 99 stands for a missing count cell. It matches none of the expected counts, so an absent
    // value cannot pass for the 0 of an empty folder.
    for (size_t r = 0; r < tc.RowCount(); ++r) counts[Narrow(tc.GetString(r, 0x3001))] = tc.GetInt32(r, 0x3602).value_or(99);
    // Only direct children are listed. "Bulk" is absent because it belongs to the hierarchy table
    // of "Inbox", and its 600 items do not add to the 3 of its parent. "Deleted Items" is present
    // although the test never created it.
    EXPECT_EQ(counts, (std::map<std::string, uint32_t>{
                          {"Calendar", 1}, {"Contacts", 1}, {"Deleted Items", 0}, {"Inbox", 3}, {"Legacy", 1}}));

    // The root's hierarchy lists all three folders filed under it.
    std::vector<uint8_t> rootData;
    store::BlockStartList rootBlocks;
    store::SubnodeList rootSubs;
    store::TableContext root;
    // The root folder is node 0x122, so its hierarchy table is 0x12D.
    ASSERT_TRUE(LoadTable(st, 0x12D, rootData, rootBlocks, rootSubs, root));
    std::set<std::string> rootNames;
    for (size_t r = 0; r < root.RowCount(); ++r) rootNames.insert(Narrow(root.GetString(r, 0x3001)));
    EXPECT_EQ(rootNames, (std::set<std::string>{"Top of Personal Folders", "Search Root", "SPAM Search Folder 2"}));
}

TEST_F(PstWriterStore, OurReaderFindsTheFoldersItemsAndCounts) {
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(written_->file));
    const ReadBack rb = ReadWithOurReader(st);
    // The number of messages found by walking the folder and the count stored in the folder's own
    // properties are checked separately, because either could be wrong while the other is right.
    EXPECT_EQ(rb.subjects.at("Inbox").size(), 3u);
    EXPECT_EQ(rb.contentCount.at("Inbox"), 3u);
    EXPECT_EQ(rb.subjects.at("Bulk").size(), size_t(kBulk));
    EXPECT_EQ(rb.contentCount.at("Bulk"), uint32_t(kBulk));
    EXPECT_EQ(rb.subjects.at("Contacts"), std::vector<std::string>{"Jane Contact"});
    EXPECT_EQ(rb.subjects.at("Calendar"), std::vector<std::string>{"Planning meeting"});
    // The container classes must follow from the FolderClass values passed to CreateFolder, as no
    // class text was given.
    EXPECT_EQ(rb.containerClass.at("Contacts"), "IPF.Contact");
    EXPECT_EQ(rb.containerClass.at("Calendar"), "IPF.Appointment");
    EXPECT_EQ(rb.containerClass.at("Bulk"), "IPF.Note");
    EXPECT_EQ(rb.subjects.count("Top of Personal Folders"), 1u);
    EXPECT_EQ(rb.subjects.count("Deleted Items"), 1u);
    // A set drops duplicates, so a size of 600 together with the earlier list size of 600 means
    // that each bulk subject occurs exactly once.
    std::set<std::string> bulk(rb.subjects.at("Bulk").begin(), rb.subjects.at("Bulk").end());
    EXPECT_EQ(bulk.size(), size_t(kBulk));
    EXPECT_TRUE(bulk.count("Bulk 0") && bulk.count("Bulk 599"));
}

TEST_F(PstWriterStore, RecipientsAttachmentsAndTheEmbeddedMessageComeBack) {
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(written_->file));
    const ReadBack rb = ReadWithOurReader(st);
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(rb.nodeOf.at("Quarterly report"), bidData, bidSub);
    store::MessageRecord m = store::ReadMessage(st, bidData, bidSub);
    // The message was built without display lists. They have to be derived from the recipients by
    // type, in the order added and joined with a semicolon and a space, so the two To recipients
    // give "Tom To; Tina To".
    EXPECT_EQ(m.props.GetString(0x0E04), L"Tom To; Tina To");
    EXPECT_EQ(m.props.GetString(0x0E03), L"Carl Cc");
    EXPECT_EQ(m.props.GetString(0x0E02), L"Bea Bcc");
    EXPECT_EQ(m.props.GetString(0x1000), L"Plain body of Quarterly report");
    // 0x10 is the flag for a message with attachments. It was not among the flags given, so it
    // must have been added.
    EXPECT_EQ(m.props.GetInt32(0x0E07) & 0x10, 0x10u);
    // The message size has to take in the attachments: the largest alone contributes 100,000
    // bytes.
    EXPECT_GT(m.props.GetInt32(0x0E08), 100000u);
    const auto html = m.props.GetBytes(0x1013);
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(std::string(html->begin(), html->end()), "<b>Hi</b>");

    const auto rows = store::ReadRecipientRows(st, m.subnodes);
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::wstring, uint32_t> kinds;
    for (const auto& r : rows) kinds[r.emailAddress] = r.recipientType;
    EXPECT_EQ(kinds[L"tom@example.com"], 1u);
    EXPECT_EQ(kinds[L"tina@example.com"], 1u);
    EXPECT_EQ(kinds[L"carl@example.com"], 2u);
    EXPECT_EQ(kinds[L"bea@example.com"], 3u);

    // The vector must stay unchanged from here on, because the pointer to the embedded record
    // points into it.
    auto atts = store::ReadAttachments(st, m.subnodes);
    ASSERT_EQ(atts.size(), 4u);
    std::map<std::wstring, std::vector<uint8_t>> data;
    const store::AttachmentRecord* embedded = nullptr;
    for (const auto& a : atts) {
        if (a.embedded) embedded = &a;
        else data[a.name] = a.DataBytes();
    }
    EXPECT_EQ(data[L"small.txt"], Pattern(100, 1));
    EXPECT_EQ(data[L"medium.bin"], Pattern(10000, 2));
    EXPECT_EQ(data[L"big.bin"], Pattern(100000, 3));
    // Has to be fatal, as the lines below dereference the pointer.
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->embeddedProps.GetString(0x0037), L"Inner message");
    // Inner recipients and attachments are looked up in the embedded message's own subnode list. A
    // writer that filed them with the outer message would change the counts of both.
    EXPECT_EQ(store::ReadRecipientRows(st, embedded->embeddedSubnodes).size(), 1u);
    auto inner = store::ReadAttachments(st, embedded->embeddedSubnodes);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].name, L"inner.dat");
    EXPECT_EQ(inner[0].DataBytes(), Pattern(9000, 4));
}

// Values and attachments kept in subnodes are numbered across the whole
// store, as Outlook numbers them, and the header's counters lie past every
// id handed out: no two messages' subnode trees name the same value, which
// is what joins a message to its tree once the node index is lost.
TEST(PstWriter, ValueAndAttachmentSubnodesAreNumberedAcrossTheStore) {
    // Uses two folders with three messages each, all of the same shape, so numbering that
    // restarted for each message or each folder would produce the same id twice.
    ScratchDir dir;
    Content c;
    for (const wchar_t* folder : {L"Inbox", L"Archive"}) {
        std::vector<engine::Message> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(Mail(std::wstring(folder) + L" " + std::to_wstring(i)));
            for (auto& p : items.back().props)
                if (p.id == 0x1000) p = Str(0x1000, std::wstring(6000, L'a' + i));  // kept in a subnode
            items.back().attachments.push_back(ByValue(L"a.bin", Pattern(20000, i)));
        }
        c.emplace_back(folder, engine::FolderClass::Note, std::move(items));
    }
    const Written w = WriteStore(dir.path(), L"ids.pst", c);
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(w.file));
    st.CollectFolders();
    // Counts how often each subnode id occurs in the whole store. Any count above 1 means two
    // trees name the same id.
    std::map<uint64_t, int> seen;
    // Collects subnodes of type 0x1F (values) and 0x05 (attachments), and descends only into
    // attachments, whose own data is kept one level below. The lambda is held in a std::function
    // because it calls itself, and the depth limit ends the walk even if a damaged tree refers
    // back to itself.
    std::function<void(uint64_t, int)> walk = [&](uint64_t bidSub, int depth) {
        if (bidSub == 0 || depth > 4) return;
        store::SubnodeList l;
        st.ReadSubnodeList(bidSub, l);
        for (size_t k = 0; k < l.size(); ++k) {
            const uint64_t type = l.nid[k] & 0x1F;
            if (type == 0x1F || type == 0x05) ++seen[l.nid[k]];
            if (type == 0x05) walk(l.subBid[k], depth + 1);
        }
    };
    size_t messagesWithValues = 0;
    for (size_t i = 0; i < st.folderNodes().size(); ++i)
        st.ForEachMessage(st.folderNodes().nid[i], [&](uint64_t, uint64_t, uint64_t sub) {
            // If the map grows during a message's walk, that message brought at least one id not
            // seen before. All six messages must do so.
            const size_t before = seen.size();
            walk(sub, 0);
            if (seen.size() > before) ++messagesWithValues;
        });
    EXPECT_EQ(messagesWithValues, 6u);
    // Six messages with at least a body value and an attachment each give no fewer than twelve
    // distinct ids. The check also keeps the loop below from passing on an empty map.
    ASSERT_GE(seen.size(), 12u);
    const std::vector<uint8_t> file = ReadFileBytes(w.file);
    for (const auto& [nid, n] : seen) {
        EXPECT_EQ(n, 1) << std::hex << nid;
        // The header keeps one 32-bit counter for each of the 32 node types, indexed by the type
        // bits. For id 0x8025 the type is 5 and the index 0x401, so the counter 20 bytes into the
        // array must be at least 0x402.
        const uint32_t next = store::Le32(file.data() + store::layout::unicode_header::kRgnid + (nid & 0x1F) * 4);
        EXPECT_LT(nid >> 5, next) << std::hex << nid;
    }
}

TEST_F(PstWriterStore, NamedPropertiesGoThroughTheStoresOwnMap) {
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(written_->file));
    const ReadBack rb = ReadWithOurReader(st);
    // The map has to be loaded before either lookup function is used on this store.
    store::LoadNamedPropertyMap(st);
    const uint32_t email1 = store::FindNamedPropertyId(st, 0x8083);
    // Ids from 0x8000 up are reserved for named properties, so a lower result means the name was
    // not found or was mapped wrongly.
    ASSERT_GE(email1, 0x8000u);
    uint16_t lid = 0;
    std::wstring guid;
    // Looks the id up in the other direction, so the map must be consistent both ways and must
    // have kept the GUID and not only the number.
    ASSERT_TRUE(store::FindNamedPropertyName(st, email1, lid, guid));
    EXPECT_EQ(lid, 0x8083);
    EXPECT_EQ(guid, L"{00062004-0000-0000-c000-000000000046}");

    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(rb.nodeOf.at("Jane Contact"), bidData, bidSub);
    store::MessageRecord contact = store::ReadMessage(st, bidData, bidSub);
    EXPECT_EQ(contact.props.GetString(0x001A), L"IPM.Contact");
    EXPECT_EQ(contact.props.GetString(static_cast<uint16_t>(email1)), L"jane@example.com");
    // The appointment shares the same name and so the same id.
    st.FindNode(rb.nodeOf.at("Planning meeting"), bidData, bidSub);
    store::MessageRecord appt = store::ReadMessage(st, bidData, bidSub);
    EXPECT_EQ(appt.props.GetString(static_cast<uint16_t>(email1)), L"shared name");
    // The start time belongs to a different GUID than the address name, which shows that the map
    // keeps property sets apart.
    const uint32_t start = store::FindNamedPropertyId(st, 0x820D);
    ASSERT_TRUE(store::FindNamedPropertyName(st, start, lid, guid));
    EXPECT_EQ(guid, L"{00062002-0000-0000-c000-000000000046}");
    EXPECT_EQ(appt.props.GetInt64(static_cast<uint16_t>(start)), 133100000000000000ull);
}

TEST_F(PstWriterStore, PffexportReadsEveryFolderItemAndAttachment) {
    if (!HavePff()) GTEST_SKIP() << "pffexport is not installed";
    ScratchDir out;
    int rc = -1;
    // Changes into the scratch folder first, because the target "x" is a relative name from which
    // pffexport creates "x.export". An exit code of 0 is not enough, so the log is also searched
    // for its "Unable to" messages.
    const std::string log = RunShell("cd " + Q(out.path()) + " && pffexport -q -t x " + Q(written_->file), &rc);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
    const auto top = out.path() / "x.export" / "Top of Personal Folders";
    auto count = [](const std::filesystem::path& p) {
        size_t n = 0;
        // rfind with position 0 tests whether the name begins with the word. Other entries, such
        // as the subfolder "Bulk" inside "Inbox", are not counted.
        for (const auto& e : std::filesystem::directory_iterator(p))
            n += e.path().filename().string().rfind("Message", 0) == 0 || e.path().filename().string().rfind("Contact", 0) == 0 ||
                 e.path().filename().string().rfind("Appointment", 0) == 0;
        return n;
    };
    ASSERT_TRUE(std::filesystem::is_directory(top / "Inbox")) << log;
    EXPECT_EQ(count(top / "Inbox" / "Bulk"), size_t(kBulk));
    EXPECT_EQ(count(top / "Contacts"), 1u);
    EXPECT_EQ(count(top / "Calendar"), 1u);
    // The report's attachments, byte for byte, wherever pffexport put them.
    std::map<std::string, std::vector<uint8_t>> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top / "Inbox"))
        if (e.is_regular_file() && e.path().parent_path().filename() == "Attachments")
            found[e.path().filename().string()] = ReadFileBytes(e.path());
    // The number before each name is the attachment's position within its message. The inner file
    // starts again at 1 because it is the first attachment of the embedded message, which is
    // exported in a folder of its own.
    EXPECT_EQ(found["1_small.txt"], Pattern(100, 1));
    EXPECT_EQ(found["2_medium.bin"], Pattern(10000, 2));
    EXPECT_EQ(found["3_big.bin"], Pattern(100000, 3));
    EXPECT_EQ(found["1_inner.dat"], Pattern(9000, 4));
}

TEST_F(PstWriterStore, ReadpstReadsEveryFolder) {
    if (!HaveReadpst()) GTEST_SKIP() << "readpst is not installed";
    ScratchDir out;
    int rc = -1;
    // The option -D includes deleted items, and -j0 turns off parallel jobs so that the lines
    // searched for below are not mixed with the output of other processes.
    const std::string log = RunShell("readpst -o " + Q(out.path()) + " -D -j0 " + Q(written_->file), &rc);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("\"Bulk\" - " + std::to_string(kBulk) + " items done, 0 items skipped"), std::string::npos) << log;
    // readpst counts a folder's subfolders among its items.
    EXPECT_NE(log.find("\"Inbox\" - 4 items done, 0 items skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Contacts\" - 1 items done"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Calendar\" - 1 items done"), std::string::npos) << log;
}

// A store name outside ASCII (the store file's own name, upper-cased) once
// made the engine throw while building the path through the locale.
TEST(PstWriter, AStoreNameOutsideAsciiIsItsFileName) {
    // A file of this name is put in place first, so the test covers both the conversion of the
    // name and the search for a free one. The number goes before the extension, which keeps its
    // upper case.
    ScratchDir dir;
    const std::wstring storeName = L"DONN\u00e9ES \u00e9T\u00e9 \u30c7\u30fc\u30bf.PST";
    WriteFileBytes(dir.path() / platform::PathFromWide(storeName), {'k'});
    auto w = engine::MakePstWriter();
    std::wstring err, name;
    std::filesystem::path file;
    ASSERT_TRUE(w->Open(dir.path(), storeName, err)) << platform::WideToUtf8(err);
    // No folder has been created at this point, and the writer must still accept the item.
    ASSERT_TRUE(w->AddItem(Mail(L"one"), {}, err));
    ASSERT_TRUE(w->Close(file, name, err)) << platform::WideToUtf8(err);
    EXPECT_EQ(platform::PathToWide(file.filename()), L"DONN\u00e9ES \u00e9T\u00e9 \u30c7\u30fc\u30bf (2).PST");
    EXPECT_EQ(name, L"DONN\u00e9ES \u00e9T\u00e9 \u30c7\u30fc\u30bf (2)");
    ExpectLintClean(file);
}

TEST(PstWriter, NeverOverwritesAStoreOfTheSameName) {
    ScratchDir dir;
    WriteFileBytes(dir / "Mail.pst", {'k', 'e', 'e', 'p'});
    // One writer for both stores, as a split reconnects: nothing of the
    // first store may leak into the second.
    auto w = engine::MakePstWriter();
    std::wstring err, nameA, nameB;
    std::filesystem::path a, b;
    // "Mail.pst" is taken by the file above, so the first store becomes "Mail (2).pst". The second
    // finds both names in use and moves on to "Mail (3).pst".
    ASSERT_TRUE(w->Open(dir.path(), L"Mail.pst", err));
    ASSERT_TRUE(w->CreateFolder(L"First", engine::FolderClass::Note, nullptr, err));
    ASSERT_TRUE(w->AddItem(Mail(L"one"), {}, err));
    ASSERT_TRUE(w->Close(a, nameA, err));
    ASSERT_TRUE(w->Open(dir.path(), L"Mail.pst", err));
    ASSERT_TRUE(w->CreateFolder(L"Second", engine::FolderClass::Note, err));
    ASSERT_TRUE(w->AddItem(Mail(L"two"), {}, err));
    ASSERT_TRUE(w->Close(b, nameB, err));
    EXPECT_EQ(a.filename(), "Mail (2).pst");
    EXPECT_EQ(b.filename(), "Mail (3).pst");
    EXPECT_EQ(nameA, L"Mail (2)");
    // The existing file must keep its exact bytes. Checking only that it still exists would not
    // notice that it had been opened and cut short.
    EXPECT_EQ(ReadFileBytes(dir / "Mail.pst"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ExpectLintClean(a);
    ExpectLintClean(b);
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(b));
    const ReadBack rb = ReadWithOurReader(st);
    // The second store must not know the folder of the first, which shows that Open or Close
    // resets the folder list kept in the writer.
    EXPECT_EQ(rb.subjects.count("First"), 0u);
    EXPECT_EQ(rb.subjects.at("Second"), std::vector<std::string>{"two"});
}

TEST(PstWriter, OpenRefusesBadPlacesAndNames) {
    ScratchDir dir;
    WriteFileBytes(dir / "plain-file", {'x'});
    // Covers a missing folder, a file where a folder is expected, names with a separator of either
    // kind, and an empty name. The backslash matters even where the platform allows it in a file
    // name.
    const struct {
        std::filesystem::path folder;
        std::wstring name;
    } cases[] = {
        {dir / "missing", L"a.pst"},
        {dir / "plain-file", L"a.pst"},
        {dir.path(), L"../escape.pst"},
        {dir.path(), L"sub\\escape.pst"},
        {dir.path(), L""},
    };
    for (const auto& c : cases) {
        auto w = engine::MakePstWriter();
        std::wstring err;
        // A refused Open must give a reason and leave the writer closed, so the Close that follows
        // has nothing to finish and fails as well.
        EXPECT_FALSE(w->Open(c.folder, c.name, err)) << c.folder << " " << Narrow(c.name);
        EXPECT_FALSE(err.empty());
        std::wstring name;
        std::filesystem::path saved;
        EXPECT_FALSE(w->Close(saved, name, err));
    }
    // The name with two leading dots would have placed its file in the parent folder, so that is
    // where the test looks for a stray one.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.pst"));
}

TEST(PstWriter, AnItemWithAMissingAttachmentFileIsRefusedAndTheStoreStaysGood) {
    ScratchDir dir;
    auto w = engine::MakePstWriter();
    std::wstring err;
    ASSERT_TRUE(w->Open(dir.path(), L"keep.pst", err));
    ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, err));
    // One good item before and one after the refused ones show that a refusal neither damages what
    // was already written nor blocks what follows.
    ASSERT_TRUE(w->AddItem(Mail(L"Before"), {}, err));
    engine::Message bad = Mail(L"Broken");
    bad.attachments.push_back(ByValue(L"gone.bin", {}));
    // The data property is the last one ByValue adds, so back() reaches it. Its declared size of
    // 5,000 stays in force for the second attempt, where the source file holds only 10 bytes.
    bad.attachments.back().props.back().value.file = dir / "no-such-file";
    bad.attachments.back().props.back().value.size = 5000;
    EXPECT_FALSE(w->AddItem(bad, {}, err));
    // The message must name the file, so that a user can tell which attachment caused the refusal.
    EXPECT_NE(err.find(L"no-such-file"), std::wstring::npos);
    // A source file shorter than the value it should hold is refused too.
    WriteFileBytes(dir / "short.bin", Pattern(10, 1));
    bad.attachments.back().props.back().value.file = dir / "short.bin";
    EXPECT_FALSE(w->AddItem(bad, {}, err));
    ASSERT_TRUE(w->AddItem(Mail(L"After"), {}, err));
    std::filesystem::path file;
    std::wstring name;
    ASSERT_TRUE(w->Close(file, name, err));
    ExpectLintClean(file);
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(file));
    const ReadBack rb = ReadWithOurReader(st);
    // Both the list and the folder's count have to leave out the refused message. A row added
    // before the attachment was read would show up here.
    EXPECT_EQ(rb.subjects.at("Inbox"), (std::vector<std::string>{"Before", "After"}));
    EXPECT_EQ(rb.contentCount.at("Inbox"), 2u);
}

// A recipient table too big for its heap keeps its rows in a subnode of
// its own node, not beside it in the message.
TEST(PstWriter, ALargeRecipientTableKeepsItsRowsUnderItsOwnNode) {
    ScratchDir dir;
    // The body is short enough to stay in the message's own heap, and there are no attachments, so
    // the recipient table is the only subnode the message needs.
    engine::Message m = Mail(L"Many recipients");
    for (int i = 0; i < 200; ++i)
        m.recipients.push_back(Recip(1 + i % 3, L"Person " + std::to_wstring(i), L"p" + std::to_wstring(i) + L"@example.com"));
    std::vector<engine::Message> items;
    items.push_back(std::move(m));
    Content c;
    c.emplace_back(L"Inbox", engine::FolderClass::Note, std::move(items));
    const Written w = WriteStore(dir.path(), L"many.pst", c);
    ExpectLintClean(w.file);
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(w.file));
    const ReadBack rb = ReadWithOurReader(st);
    uint64_t bidData = 0, bidSub = 0;
    st.FindNode(rb.nodeOf.at("Many recipients"), bidData, bidSub);
    store::MessageRecord rec = store::ReadMessage(st, bidData, bidSub);
    bool found = false;
    for (size_t i = 0; i < rec.subnodes.size(); ++i) {
        // 0x692 is the fixed node id of a message's recipient table.
        if (rec.subnodes.nid[i] != 0x692) continue;
        found = true;
        // A subnode id other than zero on the table's own entry means that its rows hang below it.
        EXPECT_NE(rec.subnodes.subBid[i], 0u);
    }
    EXPECT_TRUE(found);
    // If the row matrix had been filed beside the table, the message would list a second subnode
    // here.
    EXPECT_EQ(rec.subnodes.size(), 1u) << "only the recipient table belongs to the message itself";
    const auto rows = store::ReadRecipientRows(st, rec.subnodes);
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows[199].emailAddress, L"p199@example.com");
    // The check with an outside reader is an extra: without pffexport, the test still counts on
    // our own reader's result above.
    if (HavePff()) {
        ScratchDir out;
        int rc = -1;
        const std::string log = RunShell("cd " + Q(out.path()) + " && pffexport -q -t x " + Q(w.file), &rc);
        EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
        const auto text = ReadFileBytes(out.path() / "x.export" / "Top of Personal Folders" / "Inbox" / "Message00001" /
                                        "Recipients.txt");
        EXPECT_NE(std::string(text.begin(), text.end()).find("p199@example.com"), std::string::npos);
    }
}

TEST(PstWriter, SizeGrowsWithItemsAndMatchesTheFinishedFile) {
    ScratchDir dir;
    auto w = engine::MakePstWriter();
    std::wstring err;
    ASSERT_TRUE(w->Open(dir.path(), L"grow.pst", err));
    ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, err));
    // Taken after Open and CreateFolder, so the comparison below measures growth caused by the
    // items and not by the empty store.
    const uint64_t start = w->CurrentSize();
    for (int i = 0; i < 30; ++i) {
        engine::Message m = Mail(L"Item " + std::to_wstring(i));
        m.attachments.push_back(ByValue(L"blob.bin", Pattern(60000, i)));
        ASSERT_TRUE(w->AddItem(m, {}, err));
    }
    EXPECT_GT(w->CurrentSize(), start);
    // Thirty attachments of 60,000 bytes are 1,800,000 bytes. The reported size has to include
    // them while the store is still open, not only once Close has run.
    EXPECT_GE(w->CurrentSize(), 30u * 60000);
    std::filesystem::path file;
    std::wstring name;
    ASSERT_TRUE(w->Close(file, name, err));
    // The finished store must end on a 512-byte page boundary.
    EXPECT_EQ(std::filesystem::file_size(file) % 512, 0u);
    EXPECT_GE(std::filesystem::file_size(file), 30u * 60000);
    ExpectLintClean(file);
    // After Close no store is open, and the size drops back to zero instead of keeping the last
    // value.
    EXPECT_EQ(w->CurrentSize(), 0u);
}

// A file size limit stands in for a full disk: the writer must report the
// failure and leave no store behind that claims to be complete.
TEST(PstWriter, AFullDiskGivesAClearFailureAndNoBrokenStore) {
    ScratchDir dir;
    const std::filesystem::path file = dir / "full.pst";
    // The limit is set in a child process because it would otherwise apply to every later test in
    // this one. The child reports through its exit code: 10 is the expected outcome, and 20 to 23
    // tell which expectation failed.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with an error instead, which is what the writer has to cope
        // with.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 1,048,576 bytes, while the loop offers up to 40 items of 100,000 bytes,
        // about four times as much. The store therefore cannot fit, whichever call is the first to
        // notice.
        rlimit lim{1u << 20, 1u << 20};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto w = engine::MakePstWriter();
        std::wstring err;
        // The child leaves through _exit in every case. No destructors or exit handlers run, so it
        // neither cleans up the scratch folder it shares with its parent nor prints test results a
        // second time.
        if (!w->Open(dir.path(), L"full.pst", err)) ::_exit(20);
        w->CreateFolder(L"Inbox", engine::FolderClass::Note, err);
        bool failed = false;
        for (int i = 0; i < 40 && !failed; ++i) {
            engine::Message m = Mail(L"Item " + std::to_wstring(i));
            m.attachments.push_back(ByValue(L"blob.bin", Pattern(100000, i)));
            failed = !w->AddItem(m, {}, err);
        }
        std::filesystem::path saved;
        std::wstring name;
        std::wstring closeErr;
        // Close is called even after a failed AddItem. It must fail too, name the store in its
        // message and leave nothing usable-looking behind.
        const bool closed = w->Close(saved, name, closeErr);
        if (closed) ::_exit(21);
        if (closeErr.find(L"full.pst") == std::wstring::npos) ::_exit(22);
        if (failed && err.empty()) ::_exit(23);
        ::_exit(10);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash in the child is not a normal exit and is caught here before the exit code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
    // The parent checks the folder after the child has ended, so a partial file left behind by the
    // writer would be found.
    EXPECT_FALSE(std::filesystem::exists(file));
}

namespace {

// Turns the reader's text form of a GUID back into the engine's bytes. Braces and dashes are
// dropped, and anything that does not leave exactly 32 hex digits gives a GUID of all zeros.
engine::Guid GuidFromText(const std::wstring& t) {
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to the on-disk byte order.
    std::string hex;
    for (wchar_t c : t)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(c));
    engine::Guid g{};
    if (hex.size() != 32) return g;
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    // The text shows the first three fields with the highest byte first, while the file stores
    // them lowest byte first; the last eight bytes keep their order. The text 00062004 is read as
    // 00 06 20 04 and stored as 04 20 06 00, the same as MapiGuid(0x2004).
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) g[i] = b[order[i]];
    return g;
}

// A property list read by the store reader as the engine's properties.
std::vector<engine::Property> FromList(store::PstStore& st, const store::PropertyList& list) {
    std::vector<engine::Property> out;
    for (const auto& r : list) {
        // Subnode references and values of the object type 0x000D are not copied from the list.
        // FromStore adds attachment data and embedded messages itself.
        if (r.subnodeReference || r.type == 0x000D) continue;
        auto bytes = list.GetBytes(r.id);
        if (!bytes) continue;
        engine::Property p;
        p.type = r.type;
        // An id from 0x8000 up has a meaning only in the source store's own map. It is translated
        // back to its name so that the new store can assign its own id, and a property whose name
        // cannot be found is dropped.
        if (r.id >= 0x8000) {
            uint16_t lid = 0;
            std::wstring guid;
            if (!store::FindNamedPropertyName(st, r.id, lid, guid)) continue;
            engine::PropertyName n;
            n.guid = GuidFromText(guid);
            n.lid = lid;
            p.name = n;
        } else {
            p.id = r.id;
        }
        // Fixed-size values come back padded to four bytes; keep what the type holds.
        if (r.type == 0x000B && bytes->size() > 1) bytes->resize(1);
        p.value.bytes = std::move(*bytes);
        out.push_back(std::move(p));
    }
    return out;
}

// Rebuilds an engine message from the reader's records and calls itself for embedded messages. The
// source's name map must already be loaded, as FromList depends on it.
std::unique_ptr<engine::Message> FromStore(store::PstStore& st, const store::PropertyList& props,
                                           const store::SubnodeList& subnodes, int depth) {
    auto m = std::make_unique<engine::Message>();
    m->props = FromList(st, props);
    for (const auto& r : store::ReadRecipientRows(st, subnodes)) {
        // A recipient row without a type is treated as To.
        engine::Recipient rec = Recip(r.recipientType ? r.recipientType : 1, r.displayName, r.emailAddress);
        // Index 2 is the address type in the list Recip builds, replaced here when the source has
        // one other than the default "SMTP".
        if (!r.addressType.empty()) rec.props[2] = Str(0x3002, r.addressType);
        m->recipients.push_back(std::move(rec));
    }
    for (auto& a : store::ReadAttachments(st, subnodes)) {
        engine::Attachment att;
        att.props = FromList(st, a.props);
        // Inline data is in the list already; the record's data is the whole of it either way.
        std::erase_if(att.props, [](const engine::Property& p) { return !p.name && p.id == 0x3701; });
        // Starting from depth 0, embedded messages are followed for four levels. The limit bounds
        // the recursion for stores whose messages are nested very deeply.
        if (a.embedded && depth < 4) {
            att.embedded = FromStore(st, a.embeddedProps, a.embeddedSubnodes, depth + 1);
        } else if (a.hasData) {
            att.props.push_back(Prop(0x3701, kPtypBinary, a.DataBytes()));
        }
        m->attachments.push_back(std::move(att));
    }
    return m;
}

// What the copy is expected to hold for one message. The attachment count includes embedded
// messages, while attachmentBytes lists only the data of the others, in their original order.
struct SourceItem {
    std::string folder;
    std::string subject;
    size_t attachments = 0;
    std::vector<std::vector<uint8_t>> attachmentBytes;
};

}  // namespace

// Every sample store's items, read with our reader and written to a new
// store, come back from it with the same folders, subjects, recipients and
// attachment bytes, and the new store passes the checker.
TEST(PstWriter, FixtureStoresRoundTripThroughANewStore) {
    size_t pffCompared = 0;
    for (const std::string& name : AllStoreNames()) {
        SCOPED_TRACE(name);
        store::PstStore src;
        // Sample stores the reader cannot open are passed over, since there is nothing to copy
        // from them.
        if (!src.OpenStore(StorePath(name))) continue;
        src.CollectFolders();
        store::LoadNamedPropertyMap(src);
        std::map<uint64_t, std::pair<std::wstring, uint64_t>> folders;   // nid -> name, parent
        for (size_t i = 0; i < src.folderNodes().size(); ++i) {
            store::NodeLocation loc;
            if (!store::LocateNode(src, src.folderNodes().dataBid[i], src.folderNodes().subBid[i], loc)) continue;
            folders[src.folderNodes().nid[i]] = {store::ReadFolderProperties(src, loc).displayName,
                                               src.folderNodes().parentNid[i]};
        }
        auto pathOf = [&](uint64_t nid) {
            std::wstring path;
            // Climbs from a folder to its ancestors and puts each name in front, giving a path
            // like "Inbox\Bulk". It stops at the root 0x122 or at 0x8022, whose names are not part
            // of the path. The guard and the self-parent test end the climb when parent links form
            // a loop, and testing count() first keeps folders[nid] from adding entries.
            for (int guard = 0; guard < 64 && folders.count(nid) && nid != 0x122 && nid != 0x8022; ++guard) {
                const auto& [fname, parent] = folders[nid];
                path = fname + (path.empty() ? L"" : L"\\" + path);
                if (parent == nid) break;
                nid = parent;
            }
            // Messages lying directly in one of the two top nodes have no path of their own and
            // are gathered in a folder made for them.
            return path.empty() ? std::wstring(L"Top items") : path;
        };

        ScratchDir out;
        auto w = engine::MakePstWriter();
        std::wstring err;
        ASSERT_TRUE(w->Open(out.path(), L"copy.pst", err));
        std::vector<SourceItem> items;
        for (const auto& [nid, info] : folders) {
            const std::wstring path = pathOf(nid);
            bool created = false;
            src.ForEachMessage(nid, [&](uint64_t bidData, uint64_t, uint64_t bidSub) {
                store::MessageRecord rec = store::ReadMessage(src, bidData, bidSub);
                auto m = FromStore(src, rec.props, rec.subnodes, 0);
                // The folder is created when its first message turns up, so empty source folders
                // are not copied. As later items go to the current folder, all messages of one
                // folder are added before the loop reaches the next.
                if (!created) created = w->CreateFolder(path, engine::FolderClass::Note, err);
                SourceItem s;
                // Keeps the last part of the path, because ReadBack is keyed by folder name.
                // Without a backslash rfind gives npos, and adding 1 wraps to 0, which keeps the
                // whole path.
                s.folder = Narrow(path.substr(path.rfind(L'\\') + 1));
                s.subject = Narrow(rec.props.GetString(0x0037));
                s.attachments = m->attachments.size();
                for (const auto& a : m->attachments) {
                    if (a.embedded) continue;
                    for (const auto& p : a.props)
                        if (!p.name && p.id == 0x3701) s.attachmentBytes.push_back(p.value.bytes);
                }
                items.push_back(std::move(s));
                EXPECT_TRUE(w->AddItem(*m, {}, err)) << Narrow(err);
            });
        }
        std::filesystem::path file;
        std::wstring storeName;
        ASSERT_TRUE(w->Close(file, storeName, err)) << Narrow(err);
        ExpectLintClean(file);
        ExpectStrictCheckClean(file);

        store::PstStore copy;
        ASSERT_TRUE(copy.OpenStore(file));
        const ReadBack rb = ReadWithOurReader(copy);
        std::map<std::string, std::multiset<std::string>> want, got;
        for (const auto& s : items) want[s.folder].insert(s.subject);
        // Empty folders are left out on this side because the new store has standard folders, such
        // as "Deleted Items", that no source item asked for.
        for (const auto& [f, subjects] : rb.subjects)
            if (!subjects.empty()) got[f].insert(subjects.begin(), subjects.end());
        EXPECT_EQ(got, want);
        // Attachment bytes of every item, in order.
        size_t compared = 0;
        for (const auto& [f, nidUnused] : rb.folderNid) {
            copy.ForEachMessage(nidUnused, [&](uint64_t bidData, uint64_t, uint64_t bidSub) {
                store::MessageRecord rec = store::ReadMessage(copy, bidData, bidSub);
                const std::string subject = Narrow(rec.props.GetString(0x0037));
                auto atts = store::ReadAttachments(copy, rec.subnodes);
                std::vector<std::vector<uint8_t>> bytes;
                for (const auto& a : atts)
                    if (!a.embedded && a.hasData) bytes.push_back(a.DataBytes());
                bool matched = false;
                // Subjects may repeat within a folder, so a copy is matched on folder, subject,
                // number of attachments and the full bytes of each data attachment in order.
                for (const auto& s : items) {
                    if (s.folder == f && s.subject == subject && s.attachments == atts.size() &&
                        s.attachmentBytes == bytes) {
                        matched = true;
                        break;
                    }
                }
                compared += matched;
                if (!matched) {
                    std::string detail;
                    // Lists the source items with the same subject, so the failure message shows
                    // whether an attachment was lost or only its data.
                    for (const auto& s : items)
                        if (s.subject == subject)
                            detail += " source: " + std::to_string(s.attachments) + " attachments, " +
                                      std::to_string(s.attachmentBytes.size()) + " with data;";
                    ADD_FAILURE() << f << " / " << subject << ": copy has " << atts.size() << " attachments, "
                                  << bytes.size() << " with data;" << detail;
                }
            });
        }
        // Every item written must have been met again in the copy and matched. A message that
        // vanished adds no failure inside the loop and is caught only by this total.
        EXPECT_EQ(compared, items.size());

        if (HavePff()) {
            // pffexport leaves some classes out (posts, distribution lists):
            // the copy must give what the source gives.
            auto exportCount = [&](const std::filesystem::path& store, const std::string& tag, bool& clean) {
                // Exports one store under a tag of its own and counts the item folders, which are
                // named with letters and five digits, like Message00001. The clean flag tells the
                // caller whether pffexport itself had trouble with the store.
                int rc = -1;
                const std::string log =
                    RunShell("cd " + Q(out.path()) + " && pffexport -q -m items -t " + tag + " " + Q(store), &rc);
                clean = rc == 0 && log.find("Unable to") == std::string::npos;
                const std::regex itemDir("[A-Za-z]+[0-9]{5}");
                size_t n = 0;
                const auto root = out.path() / (tag + ".export");
                // If nothing was exported, there is no folder to walk and the count stays 0.
                if (!std::filesystem::exists(root)) return n;
                for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                    if (e.is_directory() && std::regex_match(e.path().filename().string(), itemDir) &&
                        e.path().string().find("/Attachments/") == std::string::npos)
                        ++n;
                return n;
            };
            bool copyClean = false, sourceClean = false;
            const size_t copied = exportCount(file, "copy", copyClean);
            EXPECT_TRUE(copyClean);
            const size_t original = exportCount(StorePath(name), "source", sourceClean);
            // The copy always has to export without complaint, but the two counts are compared
            // only if the source did too. A sample that pffexport cannot read fully says nothing
            // about the copy.
            if (sourceClean) EXPECT_EQ(copied, original);
            if (sourceClean && original > 0) ++pffCompared;
        }
    }
    // Guards against a run that passes because almost every store was skipped.
    if (HavePff()) EXPECT_GE(pffCompared, 5u) << "too few stores compared with pffexport";
}

namespace {

// Past 2 GiB the store has its first free-page map, at the head of the
// 8,192nd allocation interval: after that interval's AMap and PMap, at
// 0x7C004800, with the interval's data from the page after (our own check
// once looked for it one page further on, where a block stands). Our
// strict check and the independent linter both take the file whole. The
// file is 2.1 GiB: skipped where the disk has no room for it.
TEST(PstWriter, AStorePastItsFirstFreePageMapPassesEveryCheck) {
    ScratchDir dir;
    std::error_code ec;
    const auto room = std::filesystem::space(dir.path(), ec);
    // A failed query counts as too little room, so the test skips instead of filling the disk.
    if (ec || room.available < (uint64_t{6} << 30)) GTEST_SKIP() << "needs 6 GiB of free disk for a 2.1 GiB store";
    auto w = engine::MakePstWriter();
    std::wstring err;
    ASSERT_TRUE(w->Open(dir.path(), L"large.pst", err)) << platform::WideToUtf8(err);
    ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, err));
    // One mebibyte of the same sequence Pattern would give for seed 0. It is generated once and
    // reused, since making it anew for each of about 2,000 items would dominate the running time.
    std::vector<uint8_t> blob(1 << 20);
    uint32_t x = 1;
    for (auto& b : blob) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    // Follows from the layout: 0x4400 for the first map, plus 8,192 intervals of 253,952 bytes
    // (0x7C000000), plus 0x400 for the two 512-byte map pages that come first.
    constexpr uint64_t kFirstFpMap = 0x7C004800;
    uint64_t items = 0;
    // Goes 16 MiB beyond the map page, so that ordinary data is also placed after it and the
    // checks see both sides.
    while (w->CurrentSize() < kFirstFpMap + (uint64_t{16} << 20)) {
        engine::Message m = Mail(L"Item " + std::to_wstring(items));
        engine::Attachment a;
        a.props.push_back(Prop(0x3705, 0x0003, U32(1)));
        a.props.push_back(Str(0x3707, L"blob.bin"));
        // Changes one byte, so that neighbouring items do not carry identical data, and moves the
        // counter on. The subject above has already used the old value.
        blob[0] = static_cast<uint8_t>(items++);
        a.props.push_back(Prop(0x3701, 0x0102, blob));
        m.attachments.push_back(std::move(a));
        ASSERT_TRUE(w->AddItem(m, {}, err)) << platform::WideToUtf8(err);
    }
    std::filesystem::path file;
    std::wstring name;
    ASSERT_TRUE(w->Close(file, name, err)) << platform::WideToUtf8(err);
    // The page there is a free-page map (ptype 0x85 twice in its trailer)
    // naming its own offset.
    platform::NativeFile f;
    ASSERT_EQ(f.OpenRead(file, false), platform::FileOpen::Ok);
    uint8_t page[512];
    ASSERT_EQ(f.ReadAt(kFirstFpMap, page, sizeof page), sizeof page);
    // The trailer of a 512-byte page begins at offset 496, with the page type stored twice.
    EXPECT_EQ(page[496], 0x85);
    EXPECT_EQ(page[497], 0x85);
    uint64_t id = 0;
    // The page's own id is the last eight bytes of the trailer, lowest byte first. For a map page
    // this id is its position in the file, so a page written to the wrong place would not match.
    for (int i = 0; i < 8; ++i) id |= uint64_t{page[504 + i]} << (8 * i);
    EXPECT_EQ(id, kFirstFpMap);
    f.Close();
    ExpectStrictCheckClean(file);
    ExpectLintClean(file);
}

}  // namespace
