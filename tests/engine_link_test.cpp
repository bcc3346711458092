// The link to the companion engine: the records' byte layouts, the frames
// on the socket, the engine's handling of each record, and the link against
// a stand-in engine that misbehaves in each way an engine can: missing,
// never listening, slow, crashing, another user's.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/engine_server.h"
#include "engine/engine_writer.h"
#include "export/engine_link.h"
#include "platform/engine_records.h"
#include "export/output_naming.h"
#include "platform/text.h"
#include "tests/test_support.h"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::wstring Repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

bool AllZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// ---------------------------------------------------------------- layouts

TEST(EngineRecords, ConnectRecordLayout) {
    const auto b = platform::ConnectRecord(L"/out/dir", L"NEWOUTLOOK.PST");
    ASSERT_EQ(b.size(), 3042u);
    // UTF-16LE, NUL-terminated, at 0 and 520.
    EXPECT_EQ(b[0], '/');
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 'o');
    EXPECT_EQ(platform::GetWideField(b, 0, 260), L"/out/dir");
    EXPECT_EQ(b[16], 0);
    EXPECT_EQ(b[17], 0);
    EXPECT_EQ(b[520], 'N');
    EXPECT_EQ(platform::GetWideField(b, 520, 260), L"NEWOUTLOOK.PST");
    // The unused fields and the two last bytes stay zero.
    EXPECT_TRUE(AllZero(b, 1040, 3042));
    EXPECT_TRUE(AllZero(b, 18, 520));
}

TEST(EngineRecords, FolderAndItemRecordLayouts) {
    const auto f = platform::FolderRecord(L"Inbox\\Sub\\", 0x04030201);
    ASSERT_EQ(f.size(), 10004u);
    EXPECT_EQ(platform::GetWideField(f, 0, 5000), L"Inbox\\Sub\\");
    EXPECT_EQ(f[10000], 0x01);
    EXPECT_EQ(f[10001], 0x02);
    EXPECT_EQ(f[10002], 0x03);
    EXPECT_EQ(f[10003], 0x04);

    const auto i = platform::ItemRecord(L"/work/tempjj32125", L"/dest/Inbox/7.msg");
    ASSERT_EQ(i.size(), 1204u);
    EXPECT_EQ(platform::GetWideField(i, 0, 300), L"/work/tempjj32125");
    EXPECT_EQ(i[600], '/');
    EXPECT_EQ(platform::GetWideField(i, 600, 300), L"/dest/Inbox/7.msg");
    EXPECT_EQ(platform::GetUint32(i, 1200), 3u);
    EXPECT_EQ(i[1200], 3);
    // PST items have no target: the field is all zero.
    EXPECT_TRUE(AllZero(platform::ItemRecord(L"/w", L""), 600, 1200));

    const auto size = platform::PstSizeReport(0x0102030405060708ull);
    EXPECT_EQ(size, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    const auto saved = platform::SavedPstReport(L"/d/A.PST", L"A");
    ASSERT_EQ(saved.size(), 1204u);
    EXPECT_EQ(platform::GetWideField(saved, 0, 300), L"/d/A.PST");
    EXPECT_EQ(platform::GetWideField(saved, 600, 300), L"A");
}

// Long texts are cut to fit their field with room for the NUL, and never
// spill into the next field.
TEST(EngineRecords, LongFieldsAreCutToFit) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        size_t offset, chars;
        std::wstring expected;
        size_t nextFieldOffset;  // 0: none to check
        wchar_t nextFieldFirst;
    };
    const std::vector<Case> cases = {
        {"store folder", platform::ConnectRecord(Repeat(L'f', 400), L"S.PST"), 0, 260, Repeat(L'f', 259), 520, L'S'},
        {"store name", platform::ConnectRecord(L"/d", Repeat(L'n', 261)), 520, 260, Repeat(L'n', 259), 0, 0},
        {"folder path", platform::FolderRecord(Repeat(L'p', 6000), 2), 0, 5000, Repeat(L'p', 4999), 0, 0},
        {"work folder", platform::ItemRecord(Repeat(L'w', 300), L"/t.msg"), 0, 300, Repeat(L'w', 299), 600, L'/'},
        {"target", platform::ItemRecord(L"/w", Repeat(L't', 1000)), 600, 300, Repeat(L't', 299), 0, 0},
        // A character outside the basic plane is two UTF-16 units: at the
        // cut it goes whole or not at all.
        {"surrogate pair", platform::ItemRecord(Repeat(L'a', 298) + L"\U0001F600", L""), 0, 300, Repeat(L'a', 298), 0,
         0},
        {"pair that fits", platform::ItemRecord(Repeat(L'a', 297) + L"\U0001F600", L""), 0, 300,
         Repeat(L'a', 297) + L"\U0001F600", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::GetWideField(c.block, c.offset, c.chars), c.expected);
        // The field's last unit is always the terminator.
        const size_t end = c.offset + c.chars * 2;
        EXPECT_EQ(c.block[end - 2], 0);
        EXPECT_EQ(c.block[end - 1], 0);
        if (c.nextFieldOffset != 0) {
            EXPECT_EQ(c.block[c.nextFieldOffset], c.nextFieldFirst);
        }
    }
    // The class code after a full path is untouched.
    EXPECT_EQ(platform::GetUint32(platform::FolderRecord(Repeat(L'p', 6000), 6), 10000), 6u);
    EXPECT_EQ(platform::GetUint32(platform::ItemRecord(Repeat(L'w', 900), Repeat(L't', 900)), 1200), 3u);
}

TEST(EngineRecords, AddressBookFoldersGoAsOne) {
    EXPECT_EQ(platform::EngineFolderPath(L"All AddressBook Contacts\\Friends\\"), L"All AddressBook Contacts\\");
    EXPECT_EQ(platform::EngineFolderPath(L"All AddressBook Contacts\\"), L"All AddressBook Contacts\\");
    EXPECT_EQ(platform::EngineFolderPath(L"Inbox\\All AddressBook Contacts\\"), L"Inbox\\All AddressBook Contacts\\");
    EXPECT_EQ(platform::EngineFolderPath(L"Contacts\\"), L"Contacts\\");
}

TEST(EngineRecords, OnlyGuidWindowNamesNameASocket) {
    const std::map<std::wstring, bool> names = {
        {L"<GUID>{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}", true},
        {L"<GUID>{0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3}", true},
        {L"<GUID>{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D}", false},
        {L"<GUID>{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}x", false},
        {L"<GUID>{0A1B2C3D/4E5F-4A6B-8C7D-8E9FA0B1C2D3}", false},
        {L"<GUID>../../../../etc/passwd-000000000000", false},
        {L"{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}", false},
        {L"", false},
    };
    for (const auto& [name, ok] : names) {
        EXPECT_EQ(platform::IsEngineWindowName(name), ok) << platform::WideToUtf8(name);
        EXPECT_EQ(!platform::EngineSocketPath(name).empty(), ok) << platform::WideToUtf8(name);
    }
    const std::wstring fresh = L"<GUID>" + platform::NewGuidText();
    EXPECT_TRUE(platform::IsEngineWindowName(fresh));
    EXPECT_EQ(platform::EngineSocketPath(fresh).parent_path(), platform::PrivateTempFolder());
}

// ----------------------------------------------------------------- frames

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void Close(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

TEST(EngineFrames, RoundTripAndEveryWayAReadEnds) {
    {
        SocketPair s;
        const platform::Frame sent{platform::FrameKind::Record, 1125, platform::FolderRecord(L"Inbox\\", 1)};
        ASSERT_EQ(platform::WriteFrame(s.fd[0], sent, 1000), platform::IoStatus::Ok);
        platform::Frame got;
        ASSERT_EQ(platform::ReadFrame(s.fd[1], got, 1000), platform::IoStatus::Ok);
        EXPECT_EQ(got.kind, platform::FrameKind::Record);
        EXPECT_EQ(got.dwData, 1125u);
        EXPECT_EQ(got.block, sent.block);
        // Nothing more is coming: the read gives up in time.
        EXPECT_EQ(platform::ReadFrame(s.fd[1], got, 50), platform::IoStatus::TimedOut);
    }
    {
        // The other end dies half way through a frame.
        SocketPair s;
        const uint8_t head[12] = {1, 0, 0, 0, 0x66, 4, 0, 0, 0xB4, 4, 0, 0};
        ASSERT_EQ(::write(s.fd[0], head, sizeof head), 12);
        ASSERT_EQ(::write(s.fd[0], "abc", 3), 3);
        s.Close(0);
        platform::Frame got;
        EXPECT_EQ(platform::ReadFrame(s.fd[1], got, 1000), platform::IoStatus::Closed);
    }
    {
        // A size no record has is refused before anything is allocated.
        SocketPair s;
        const uint8_t head[12] = {1, 0, 0, 0, 0x66, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
        ASSERT_EQ(::write(s.fd[0], head, sizeof head), 12);
        platform::Frame got;
        EXPECT_EQ(platform::ReadFrame(s.fd[1], got, 1000), platform::IoStatus::BadFrame);
        const uint8_t kind[12] = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        SocketPair s2;
        ASSERT_EQ(::write(s2.fd[0], kind, sizeof kind), 12);
        EXPECT_EQ(platform::ReadFrame(s2.fd[1], got, 1000), platform::IoStatus::BadFrame);
    }
    {
        // Writing to a closed peer fails; it does not kill us with SIGPIPE.
        SocketPair s;
        s.Close(1);
        EXPECT_EQ(platform::WriteFrame(s.fd[0], platform::Frame{}, 1000), platform::IoStatus::Closed);
    }
}

TEST(EngineFrames, SeveralFramesInOneWriteAreTheSameBytesAsOneWriteEach) {
    const std::vector<platform::Frame> frames = {
        {platform::FrameKind::Record, platform::kReportPstSize, platform::PstSizeReport(0x123456789ull)},
        {platform::FrameKind::Record, 4, std::vector<uint8_t>(1204, 0x41)},
        {platform::FrameKind::Result, 1, {}},
    };
    auto drain = [](int fd) {
        std::vector<uint8_t> all;
        uint8_t buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) all.insert(all.end(), buf, buf + n);
        return all;
    };
    SocketPair one, each;
    ASSERT_EQ(platform::WriteFrames(one.fd[0], frames, 1000), platform::IoStatus::Ok);
    for (const platform::Frame& f : frames) ASSERT_EQ(platform::WriteFrame(each.fd[0], f, 1000), platform::IoStatus::Ok);
    const std::vector<uint8_t> a = drain(one.fd[1]), b = drain(each.fd[1]);
    EXPECT_EQ(a.size(), 3 * 12 + frames[0].block.size() + 1204);
    EXPECT_EQ(a, b);

    // Read back frame by frame, in order.
    SocketPair s;
    ASSERT_EQ(platform::WriteFrames(s.fd[0], frames, 1000), platform::IoStatus::Ok);
    for (const platform::Frame& want : frames) {
        platform::Frame got;
        ASSERT_EQ(platform::ReadFrame(s.fd[1], got, 1000), platform::IoStatus::Ok);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.dwData, want.dwData);
        EXPECT_EQ(got.block, want.block);
    }

    // A block too large for any frame is refused and nothing at all is sent,
    // not even the frames before it.
    SocketPair bad;
    std::vector<platform::Frame> tooLarge = frames;
    tooLarge.push_back({platform::FrameKind::Record, 1126, std::vector<uint8_t>(platform::kMaxFrameBlock + 1)});
    EXPECT_EQ(platform::WriteFrames(bad.fd[0], tooLarge, 1000), platform::IoStatus::BadFrame);
    EXPECT_TRUE(drain(bad.fd[1]).empty());
}

TEST(EngineFrames, PeerCredentialsAreChecked) {
    SocketPair s;
    pid_t pid = 0;
    EXPECT_TRUE(platform::PeerIsUser(s.fd[0], ::getuid(), &pid));
    EXPECT_EQ(pid, ::getpid());
    EXPECT_FALSE(platform::PeerIsUser(s.fd[0], ::getuid() + 1));
    EXPECT_FALSE(platform::PeerIsUser(-1, ::getuid()));
}

// ------------------------------------------------------- engine's records

// What a writer was asked, for the session tests.
struct WriterLog {
    std::vector<bool> made;  // pst?
    std::vector<std::string> calls;
    uint64_t size = 0;
};

class LoggingWriter final : public engine::IEngineWriter {
public:
    explicit LoggingWriter(WriterLog& log) : log_(log) {}
    bool Open(const fs::path& folder, const std::wstring& store, std::wstring&) override {
        log_.calls.push_back("open " + folder.string() + "|" + platform::WideToUtf8(store));
        return true;
    }
    bool CreateFolder(const std::wstring& path, engine::FolderClass cls, const handoff::FolderRecords*,
                      std::wstring&) override {
        log_.calls.push_back("folder " + platform::WideToUtf8(path) + "|" +
                             platform::WideToUtf8(engine::ContainerClassOf(cls)));
        return true;
    }
    bool AddItem(const engine::Message& m, const fs::path& target, std::wstring&) override {
        log_.calls.push_back("item " + target.string() + "|" + std::to_string(m.props.size()));
        log_.size += 4096;
        return true;
    }
    uint64_t CurrentSize() const override { return log_.size; }
    bool Close(fs::path& saved, std::wstring& store, std::wstring&) override {
        log_.calls.push_back("close");
        saved = "/out/X.PST";
        store = L"X";
        return true;
    }

private:
    WriterLog& log_;
};

struct SessionFixture {
    WriterLog log;
    std::vector<std::pair<fs::path, fs::path>> handoffs;
    engine::EngineSettings settings;
    engine::EngineSession session{settings};
    std::vector<platform::Frame> reports;
    std::wstring error;

    SessionFixture() {
        settings.makeWriter = [this](bool pst) {
            log.made.push_back(pst);
            return std::make_unique<LoggingWriter>(log);
        };
        settings.readHandoff = [this](const fs::path& w, const fs::path& t, engine::Message& m, std::wstring&) {
            handoffs.emplace_back(w, t);
            m.Set(0x0037, 0x001F, {'a', 0});
            return true;
        };
    }
    uint32_t Send(uint32_t dwData, const std::vector<uint8_t>& block) {
        reports.clear();
        error.clear();
        return session.HandleRecord(dwData, block, reports, error);
    }
};

TEST(EngineSession, TheConnectRecordChoosesTheWriter) {
    SessionFixture pst;
    EXPECT_EQ(pst.Send(1124, platform::ConnectRecord(L"/out", L"OUTLOOK.PST")), 1u);
    EXPECT_EQ(pst.log.made, std::vector<bool>{true});
    EXPECT_EQ(pst.log.calls, std::vector<std::string>{"open /out|OUTLOOK.PST"});

    SessionFixture msg;
    EXPECT_EQ(msg.Send(1124, platform::ConnectRecord(L"", L"")), 1u);
    EXPECT_EQ(msg.log.made, std::vector<bool>{false});
    EXPECT_EQ(msg.log.calls, std::vector<std::string>{"open |"});

    // A store name that would leave its folder, a folder that is not a full
    // path, a block of the wrong size: no writer.
    for (const auto& block : {platform::ConnectRecord(L"/out", L"../X.PST"), platform::ConnectRecord(L"/out", L"a/b.pst"),
                              platform::ConnectRecord(L"out", L"X.PST"), platform::ConnectRecord(L"/out/../etc", L"X.PST"),
                              std::vector<uint8_t>(3000, 0)}) {
        SessionFixture bad;
        EXPECT_EQ(bad.Send(1124, block), 0u);
        EXPECT_TRUE(bad.log.made.empty());
        EXPECT_FALSE(bad.error.empty());
    }
}

TEST(EngineSession, FoldersItemsAndReports) {
    SessionFixture s;
    // Nothing before the connect record.
    EXPECT_EQ(s.Send(1125, platform::FolderRecord(L"Inbox\\", 1)), 0u);
    EXPECT_EQ(s.Send(1126, platform::ItemRecord(L"/work", L"")), 0u);
    EXPECT_TRUE(s.log.made.empty());

    ASSERT_EQ(s.Send(1124, platform::ConnectRecord(L"/out", L"A.PST")), 1u);
    EXPECT_EQ(s.Send(1125, platform::FolderRecord(L"Inbox\\", 1)), 1u);
    EXPECT_EQ(s.Send(1125, platform::FolderRecord(L"Contacts\\", 3)), 1u);
    EXPECT_EQ(s.Send(1125, platform::FolderRecord(L"All AddressBook Contacts\\Friends\\", 3)), 1u);
    EXPECT_EQ(s.Send(1125, platform::FolderRecord(L"Odd\\", 7)), 0u);
    EXPECT_EQ(s.Send(1125, platform::FolderRecord(L"Odd\\", 0)), 0u);
    EXPECT_EQ(s.Send(1126, platform::ItemRecord(L"/work/tempjj32125", L"")), 1u);
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_EQ(s.reports[0].dwData, 3u);
    EXPECT_EQ(s.reports[0].block, platform::PstSizeReport(4096));
    EXPECT_EQ(s.Send(1126, platform::ItemRecord(L"work", L"")), 0u);  // not a full path
    EXPECT_EQ(s.Send(1127, std::vector<uint8_t>(1204, 0)), 0u);
    EXPECT_EQ(s.log.calls, (std::vector<std::string>{"open /out|A.PST", "folder Inbox\\|IPF.Note",
                                                     "folder Contacts\\|IPF.Contact",
                                                     "folder All AddressBook Contacts\\|IPF.Contact",
                                                     "item |1"}));
    ASSERT_EQ(s.handoffs.size(), 1u);
    EXPECT_EQ(s.handoffs[0].first, fs::path("/work/tempjj32125"));
    // The property files come from the same folder: it is the saving
    // process's own, so two saves at once never read each other's item.
    EXPECT_EQ(s.handoffs[0].second, fs::path("/work/tempjj32125"));

    std::vector<platform::Frame> out;
    s.session.Finish(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dwData, 4u);
    EXPECT_EQ(platform::GetWideField(out[0].block, 0, 300), L"/out/X.PST");
    EXPECT_EQ(platform::GetWideField(out[0].block, 600, 300), L"X");
    EXPECT_FALSE(s.session.HasWriter());
}

TEST(EngineSession, MsgTargetsStayWhereTheySayAndAreNeverOverwritten) {
    ScratchDir dest;
    fs::create_directories(dest / "Inbox");
    WriteFileBytes(dest / "Inbox" / "1.msg", {'o', 'l', 'd'});
    const std::string d = dest.path().string();
    struct Case {
        std::string target;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {d + "/Inbox/2.msg", true},
        {d + "/Inbox/1.msg", false},             // exists
        {d + "/Inbox/../../escape.msg", false},  // leaves by ".."
        {d + "/Inbox/./3.msg", false},
        {"Inbox/4.msg", false},                  // not a full path
        {d + "/Missing/5.msg", false},           // no such folder
    };
    SessionFixture s;
    ASSERT_EQ(s.Send(1124, platform::ConnectRecord(L"", L"")), 1u);
    for (const Case& c : cases) {
        const size_t before = s.log.calls.size();
        EXPECT_EQ(s.Send(1126, platform::ItemRecord(L"/work", platform::Utf8ToWide(c.target))), c.accepted ? 1u : 0u)
            << c.target;
        EXPECT_EQ(s.log.calls.size(), before + (c.accepted ? 1 : 0)) << c.target;
    }
    EXPECT_EQ(ReadFileBytes(dest / "Inbox" / "1.msg"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// MSG items whose records have arrived are put together ahead, on other
// threads, but each file gets its name only in its turn: until its answer
// goes back, nothing of it is under its name (an engine killed before then
// leaves no file the program would not count), and a name taken meanwhile
// is still never written over.
TEST(EngineSession, MsgFilesPutTogetherAheadAreNamedOnlyInTheirTurn) {
    ScratchDir dest;
    fs::create_directories(dest / "Inbox");
    engine::EngineSettings settings;
    settings.makeWriter = [](bool) { return engine::MakeMsgWriter(); };
    settings.readHandoff = [](const fs::path&, const fs::path&, engine::Message& m, std::wstring&) {
        m.Set(0x001A, 0x001F, {'I', 0, 'P', 0, 'M', 0, '.', 0, 'N', 0, 'o', 0, 't', 0, 'e', 0});
        m.Set(0x0037, 0x001F, {'h', 0, 'i', 0});
        return true;
    };
    engine::EngineSession session(settings);
    std::vector<platform::Frame> reports;
    std::wstring error;
    ASSERT_EQ(session.HandleRecord(1124, platform::ConnectRecord(L"", L""), reports, error), 1u);
    ASSERT_TRUE(session.BuildsAhead());
    auto ahead = [&](const fs::path& target) {
        engine::EngineSession::ItemRead r = session.ReadItem(platform::ItemRecord(L"/work", target.wstring()));
        session.BuildAhead(r);
        EXPECT_TRUE(r.builtAhead);
        EXPECT_FALSE(r.built.empty());
        return r;
    };
    const fs::path first = dest / "Inbox" / "1.msg", second = dest / "Inbox" / "2.msg";
    engine::EngineSession::ItemRead a = ahead(first), b = ahead(second);
    // Put together, not written: the folder is as it was.
    EXPECT_TRUE(fs::is_empty(dest / "Inbox"));

    EXPECT_EQ(session.SaveItem(a, reports, error), 1u) << platform::WideToUtf8(error);
    const std::vector<uint8_t> msg = ReadFileBytes(first);
    ASSERT_GE(msg.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(msg.begin(), msg.begin() + 4), (std::vector<uint8_t>{0xD0, 0xCF, 0x11, 0xE0}));
    EXPECT_FALSE(fs::exists(second));

    // Another's file took the second name meanwhile: it stays as it was.
    WriteFileBytes(second, {'o', 'l', 'd'});
    EXPECT_EQ(session.SaveItem(b, reports, error), 0u);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileBytes(second), (std::vector<uint8_t>{'o', 'l', 'd'}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dest / "Inbox")) ++entries;
    EXPECT_EQ(entries, 2u);
}

// ------------------------------------------------- the link, end to end


// No child process is left, running or as a zombie.
bool NoChildren() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct LinkFixture {
    ScratchDir dir;
    ScopedEnv log{"MORVANE_FAKE_ENGINE_LOG", (dir / "engine.log").string()};
    export_::C1PelkoOutlookComunicator link;
    fs::path work = dir / "work";

    LinkFixture() {
        link.enginePath = MORVANE_FAKE_ENGINE_PATH;
        fs::create_directories(work);
        WriteFileBytes(work / "EmlFile.Eml", {'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\r', '\n'});
    }
    std::vector<std::string> Log() { return Lines(dir / "engine.log"); }
    // Short waits for the cases where the engine is not going to answer.
    void Impatient() {
        link.startWait = 20ms;
        link.retryWait = 50ms;
    }
};

// An engine started ahead (while the command line scans) is the one the
// connect takes, handed from link to link; one never connected goes with
// its link, leaving no process and no socket behind.
TEST(EngineLink, AnEngineStartedAheadIsTheOneConnectedOrIsEnded) {
    {
        LinkFixture f;
        export_::C1PelkoOutlookComunicator ahead;
        ahead.enginePath = MORVANE_FAKE_ENGINE_PATH;
        ahead.StartEngineAhead();
        f.link.TakeEngineAhead(ahead);
        ASSERT_TRUE(f.link.ConnectEngine(L"", L"")) << platform::WideToUtf8(f.link.errorText);
        EXPECT_TRUE(f.link.SaveEngineItem(f.work, f.dir / "1.msg"));
        f.link.CloseEngine();
        EXPECT_TRUE(fs::is_regular_file(f.dir / "1.msg"));
        const auto log = f.Log();
        // One engine was started, and it served the item.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("start ", 0) == 0; }),
                  1);
        EXPECT_NE(std::find(log.begin(), log.end(), "open |"), log.end());
        EXPECT_TRUE(NoChildren());
    }
    // One that gave up before the connect (gone), or that never listens,
    // is replaced by an engine started then.
    for (const char* mode : {"never", "hang"}) {
        SCOPED_TRACE(mode);
        LinkFixture f;
        f.Impatient();
        {
            ScopedEnv bad("MORVANE_FAKE_ENGINE_MODE", mode);
            f.link.StartEngineAhead();
        }
        if (std::string(mode) == "never") std::this_thread::sleep_for(100ms);  // gone by the connect
        ASSERT_TRUE(f.link.ConnectEngine(L"", L"")) << platform::WideToUtf8(f.link.errorText);
        EXPECT_TRUE(f.link.SaveEngineItem(f.work, f.dir / "1.msg"));
        f.link.CloseEngine();
        const auto log = f.Log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("start ", 0) == 0; }),
                  2);
        EXPECT_TRUE(NoChildren());
    }
    auto sockets = [] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(platform::PrivateTempFolder()))
            if (e.path().filename().string().rfind("<GUID>", 0) == 0) names.insert(e.path().filename().string());
        return names;
    };
    const auto before = sockets();
    {
        LinkFixture f;
        {
            export_::C1PelkoOutlookComunicator ahead;
            ahead.enginePath = MORVANE_FAKE_ENGINE_PATH;
            ahead.StartEngineAhead();
            f.link.TakeEngineAhead(ahead);
        }
        // The link that was handed the engine still has it; without a
        // connect it ends it with itself.
        EXPECT_FALSE(NoChildren());
    }
    EXPECT_TRUE(NoChildren());
    EXPECT_EQ(sockets(), before);
}

TEST(EngineLink, PstSaveReportsReachTheLists) {
    LinkFixture f;
    const fs::path out = f.dir / "out";
    fs::create_directories(out);
    std::vector<uint32_t> seen;
    f.link.onReport = [&](uint32_t d, const std::vector<uint8_t>&) { seen.push_back(d); };

    ASSERT_TRUE(f.link.ConnectEngine(out.wstring(), L"MY.PST")) << platform::WideToUtf8(f.link.errorText);
    EXPECT_TRUE(f.link.connected);
    EXPECT_TRUE(platform::IsEngineWindowName(f.link.windowName));
    const pid_t pid = f.link.EngineProcess();
    EXPECT_GT(pid, 0);
    // The socket is gone from the folder as soon as the program is in.
    EXPECT_FALSE(fs::exists(platform::EngineSocketPath(f.link.windowName)));

    EXPECT_TRUE(f.link.CreateEngineFolder(L"All AddressBook Contacts\\Friends\\", 3));
    EXPECT_TRUE(f.link.SaveEngineItem(f.work, {}));
    EXPECT_EQ(f.link.currentPstSize, 1000u);
    EXPECT_TRUE(f.link.SaveEngineItem(f.work, {}));
    EXPECT_EQ(f.link.currentPstSize, 2000u);
    // An item whose files are missing fails alone; the link stays up.
    EXPECT_FALSE(f.link.SaveEngineItem(f.dir / "nowhere", {}));
    EXPECT_EQ(f.link.errorText.rfind(L"no EmlFile.Eml in ", 0), 0u) << platform::WideToUtf8(f.link.errorText);
    EXPECT_TRUE(f.link.SaveEngineItem(f.work, {}));
    f.link.CloseEngine();

    EXPECT_EQ(f.link.savedPstFiles, std::vector<std::wstring>{(out / "MY.PST").wstring()});
    EXPECT_EQ(f.link.savedStoreNames, std::vector<std::wstring>{L"MY"});
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 3, 3, 3, 4}));
    EXPECT_TRUE(f.link.windowName.empty());
    EXPECT_EQ(f.link.EngineProcess(), 0);
    EXPECT_TRUE(NoChildren());
    EXPECT_EQ(::kill(pid, 0), -1);

    const auto log = f.Log();
    ASSERT_FALSE(log.empty());
    // One argument: the window name.
    EXPECT_EQ(log.front().substr(0, 12), "start <GUID>");
    EXPECT_NE(log.front().find(" args=1"), std::string::npos);
    // Only the work folder's file is this test's to give.
    std::vector<std::string> calls;
    for (auto it = log.begin() + 1; it != log.end(); ++it)
        calls.push_back(it->rfind("handoff ", 0) == 0 ? it->substr(0, 13) : *it);
    const std::vector<std::string> expected = {
        "open " + out.string() + "|MY.PST", "folder All AddressBook Contacts\\|3",
        "handoff eml=1", "item |1", "handoff eml=1", "item |1",
        "handoff eml=0", "handoff eml=1", "item |1", "close", "exit 0"};
    EXPECT_EQ(calls, expected);

    // Records after the close fail at once.
    EXPECT_FALSE(f.link.SaveEngineItem(f.work, {}));
}

// A slow engine (starting, writing an item, finishing its file): the link
// calls back between slices of every wait and reads exactly what it reads
// without the call-back; an answer that came in while the call-back held the
// link up past the record's time is taken, not counted as the engine lost.
TEST(EngineLink, WaitsOnABusyEngineCallBackAndReadTheSame) {
    LinkFixture f;
    const fs::path out = f.dir / "out";
    fs::create_directories(out);
    ScopedEnv start("MORVANE_FAKE_ENGINE_START_DELAY_MS", "300");
    ScopedEnv slow("MORVANE_FAKE_ENGINE_MODE", "slow");
    ScopedEnv itemDelay("MORVANE_FAKE_ENGINE_DELAY_MS", "300");
    ScopedEnv closeDelay("MORVANE_FAKE_ENGINE_CLOSE_DELAY_MS", "300");
    std::map<std::string, int> calls;
    std::string phase = "start";
    f.link.whileWaiting = [&] { ++calls[phase]; };
    std::vector<uint32_t> seen;
    f.link.onReport = [&](uint32_t d, const std::vector<uint8_t>&) { seen.push_back(d); };
    ASSERT_TRUE(f.link.ConnectEngine(out.wstring(), L"MY.PST")) << platform::WideToUtf8(f.link.errorText);
    phase = "item";
    EXPECT_TRUE(f.link.SaveEngineItem(f.work, {}));
    EXPECT_EQ(f.link.currentPstSize, 1000u);
    // Held up in the call-back four times the record's time.
    f.link.replyTimeout = 100ms;
    phase = "held";
    f.link.whileWaiting = [&] {
        if (calls[phase]++ == 0) std::this_thread::sleep_for(400ms);
    };
    EXPECT_TRUE(f.link.SaveEngineItem(f.work, {})) << platform::WideToUtf8(f.link.errorText);
    EXPECT_EQ(f.link.currentPstSize, 2000u);
    f.link.replyTimeout = std::chrono::minutes(5);
    phase = "close";
    f.link.whileWaiting = [&] { ++calls[phase]; };
    f.link.CloseEngine();
    EXPECT_TRUE(f.link.closeError.empty()) << platform::WideToUtf8(f.link.closeError);
    EXPECT_EQ(f.link.savedPstFiles, std::vector<std::wstring>{(out / "MY.PST").wstring()});
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 3, 4}));
    // Every 10 ms or so over 300 ms.
    for (const char* p : {"start", "item", "close"}) EXPECT_GT(calls[p], 5) << p;
    EXPECT_GE(calls["held"], 1);
    const auto log = f.Log();
    EXPECT_EQ(log.back(), "exit 0");
    EXPECT_TRUE(NoChildren());
}

// What the link says of the fake engine's crash (a kill on POSIX, an exit
// with 137 on Windows).
#ifdef _WIN32
const wchar_t* const kCrashText = L"Can not comunicate with service: the engine stopped, it exited with code 137";
#else
const wchar_t* const kCrashText =
    L"Can not comunicate with service: the engine stopped, it was killed by signal 9 (Killed)";
#endif

TEST(EngineLink, EachWayAnEngineFailsGivesItsTextAndLeavesNoProcess) {
    struct Case {
        const char* mode;          // fake engine behaviour; "missing": no executable
        bool connects;             // the connect record succeeds
        const wchar_t* errorText;  // after the failure
    };
    const std::vector<Case> cases = {
        {"missing", false, L"Unable to open outlook engine"},
        {"never", false, L"Can not comunicate with service"},
        {"hang", false, L"Can not comunicate with service"},
        {"wrong-uid", false, L"Can not comunicate with service"},
        // One that went silent is ended, and the text says so.
        {"slow", true, L"Can not comunicate with service: the engine stopped answering and was ended"},
        // An engine that ended by itself: how it ended follows.
        {"crash", true, kCrashText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        LinkFixture f;
        ScopedEnv mode("MORVANE_FAKE_ENGINE_MODE", c.mode);
        ScopedEnv delay("MORVANE_FAKE_ENGINE_DELAY_MS", "30000");
        if (std::string(c.mode) == "missing") f.link.enginePath = f.dir / "no-such-engine";
        // The other user's case waits as long as a real connect does, so
        // the engine is surely listening when it turns us away.
        if (!c.connects && std::string(c.mode) != "wrong-uid") f.Impatient();
        f.link.replyTimeout = 300ms;
        // An engine that dropped the link is waited for this long before
        // it is ended (the one that turns us away stays).
        f.link.exitTimeout = 1s;
        const bool connected = f.link.ConnectEngine(L"", L"");
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            const pid_t pid = f.link.EngineProcess();
            EXPECT_TRUE(f.link.CreateEngineFolder(L"Inbox\\", 1));
            // The item record is where this engine stops answering or dies:
            // the record fails, the engine is ended and waited for.
            EXPECT_FALSE(f.link.SaveEngineItem(f.work, f.dir / "1.msg"));
            EXPECT_EQ(f.link.EngineProcess(), 0);
            EXPECT_EQ(::kill(pid, 0), -1);
            // Later records fail at once.
            EXPECT_FALSE(f.link.SaveEngineItem(f.work, f.dir / "2.msg"));
            EXPECT_FALSE(f.link.connected);
        }
        EXPECT_EQ(f.link.errorText, c.errorText);
        f.link.CloseEngine();
        EXPECT_EQ(f.link.EngineProcess(), 0);
        EXPECT_TRUE(NoChildren());
        // Nothing of the engine's is left in the private folder.
        for (const auto& e : fs::directory_iterator(platform::PrivateTempFolder()))
            EXPECT_EQ(e.path().filename().string().rfind("<GUID>", 0), std::string::npos) << e.path();
        if (std::string(c.mode) == "wrong-uid") {
            // It did start and listen; it turned us away.
            const auto log = f.Log();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front().substr(0, 12), "start <GUID>");
            EXPECT_EQ(std::count(log.begin(), log.end(), "open |"), 0);
        }
    }
}

// The item record in two halves: the answer of an item sent ahead is read
// before any other record goes, and closing waits for it, so the records
// stay in order and nothing is lost.
TEST(EngineLink, AnItemSentAheadIsAnsweredBeforeAnythingElse) {
    LinkFixture f;
    ScopedEnv mode("MORVANE_FAKE_ENGINE_MODE", "slow");
    ScopedEnv delay("MORVANE_FAKE_ENGINE_DELAY_MS", "100");
    ASSERT_TRUE(f.link.ConnectEngine(L"", L""));
    ASSERT_TRUE(f.link.BeginSaveEngineItem(f.work, f.dir / "1.msg"));
    EXPECT_TRUE(f.link.ItemPending());
    EXPECT_TRUE(f.link.FinishSaveEngineItem());
    EXPECT_FALSE(f.link.ItemPending());
    // Nothing outstanding: no answer to wait for.
    EXPECT_FALSE(f.link.FinishSaveEngineItem());

    ASSERT_TRUE(f.link.BeginSaveEngineItem(f.work, f.dir / "2.msg"));
    EXPECT_TRUE(f.link.CreateEngineFolder(L"Next\\", 1));
    EXPECT_FALSE(f.link.ItemPending());
    ASSERT_TRUE(f.link.BeginSaveEngineItem(f.work, f.dir / "3.msg"));
    f.link.CloseEngine();
    EXPECT_EQ(f.link.EngineProcess(), 0);
    EXPECT_TRUE(NoChildren());
    for (const char* name : {"1.msg", "2.msg", "3.msg"}) EXPECT_TRUE(fs::is_regular_file(f.dir / name)) << name;
    std::vector<std::string> calls;
    for (const std::string& l : f.Log())
        if (l.rfind("item ", 0) == 0 || l.rfind("folder ", 0) == 0 || l == "close") calls.push_back(l);
    const std::vector<std::string> expected = {"item " + (f.dir / "1.msg").string() + "|1",
                                               "item " + (f.dir / "2.msg").string() + "|1", "folder Next\\|1",
                                               "item " + (f.dir / "3.msg").string() + "|1", "close"};
    EXPECT_EQ(calls, expected);

    // An engine that dies under an item sent ahead fails it, with its text.
    LinkFixture g;
    ScopedEnv crash("MORVANE_FAKE_ENGINE_MODE", "crash");
    ASSERT_TRUE(g.link.ConnectEngine(L"", L""));
    ASSERT_TRUE(g.link.BeginSaveEngineItem(g.work, g.dir / "1.msg"));
    EXPECT_FALSE(g.link.FinishSaveEngineItem());
    EXPECT_EQ(g.link.errorText, kCrashText);
    EXPECT_EQ(g.link.EngineProcess(), 0);
    EXPECT_FALSE(g.link.BeginSaveEngineItem(g.work, g.dir / "2.msg"));
    EXPECT_FALSE(g.link.ItemPending());
    EXPECT_TRUE(NoChildren());
}

TEST(EngineLink, TheRealEngineSaysWhatIsMissing) {
    // Until the writers are merged the engine answers the connect record
    // with the missing writer's name; once they are in, it opens.
    for (const auto& [store, what] : {std::pair{std::wstring(L""), std::wstring(L"MSG")},
                                      std::pair{std::wstring(L"T.PST"), std::wstring(L"PST")}}) {
        ScratchDir out;
        export_::C1PelkoOutlookComunicator link;
        link.enginePath = MORVANE_ENGINE_PATH;
        const bool ok = link.ConnectEngine(store.empty() ? L"" : out.path().wstring(), store);
        if (!ok) {
            EXPECT_EQ(link.errorText, L"The " + what + L" writer is not built into this engine");
        }
        link.CloseEngine();
        EXPECT_TRUE(NoChildren());
    }
}

}  // namespace
