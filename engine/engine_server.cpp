#include "engine/engine_server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/text.h"

namespace fs = std::filesystem;
using platform::Frame;
using platform::FrameKind;
using platform::IoStatus;

namespace engine {

namespace {

void Log(const std::wstring& text) { std::fprintf(stderr, "morvane-engine: %s\n", platform::WideToUtf8(text).c_str()); }

// Sets the error and yields the failure result 0, so a handler can refuse a record in one return
// statement.
uint32_t Fail(std::wstring& error, std::wstring text) {
    error = std::move(text);
    return 0;
}

// Both separators are refused on every platform, so a name such as a\b fails on Linux too, and a
// name that passes stays one part when joined to a folder.
bool IsPlainFileName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == std::wstring::npos;
}

}  // namespace

// Looks at whole parts: "/a/../b" is refused while "/a/..b" passes. Only the text is checked;
// symbolic links are not resolved.
bool IsPlainAbsolutePath(const fs::path& p) {
    if (!p.is_absolute()) return false;
    for (const fs::path& part : p)
        if (part == "." || part == "..") return false;
    return true;
}

uint32_t EngineSession::HandleRecord(uint32_t dwData, std::span<const uint8_t> block, std::vector<Frame>& reports,
                                     std::wstring& error) {
    switch (dwData) {
        case platform::kRecordConnect:
            if (block.size() != platform::kConnectRecordSize) return Fail(error, L"Bad connect record");
            return Connect(block, reports, error);
        case platform::kRecordCreateFolder:
            if (block.size() != platform::kFolderRecordSize) return Fail(error, L"Bad folder record");
            return CreateFolder(block, error);
        case platform::kRecordSaveItem: {
            ItemRead read = ReadItem(block);
            return SaveItem(read, reports, error);
        }
        case platform::kRecordFolderProperties:
            if (block.size() != platform::kFolderPropertiesRecordSize) return Fail(error, L"Bad folder properties record");
            return FolderProperties(block, error);
        default:
            return Fail(error, L"Unknown record " + std::to_wstring(dwData));
    }
}

uint32_t EngineSession::Connect(std::span<const uint8_t> block, std::vector<Frame>& reports, std::wstring& error) {
    // A second connect starts a new output; the one before is finished.
    Finish(reports);
    const std::wstring folder = platform::GetWideField(block, 0, platform::kStoreFolderChars);
    const std::wstring storeName = platform::GetWideField(block, 520, platform::kStoreNameChars);
    const bool pst = !storeName.empty();
    if (pst) {
        if (!IsPlainAbsolutePath(platform::PathFromWide(folder)))
            return Fail(error, L"The PST folder is not a full path: " + folder);
        if (!IsPlainFileName(storeName)) return Fail(error, L"The store name is not a file name: " + storeName);
    }
    if (!settings_.makeWriter) return Fail(error, L"No writer");
    std::unique_ptr<IEngineWriter> w = settings_.makeWriter(pst);
    if (!w) return Fail(error, pst ? L"No PST writer" : L"No MSG writer");
    if (!w->Open(pst ? platform::PathFromWide(folder) : fs::path{}, pst ? storeName : std::wstring{}, error)) return 0;
    // The program learns where the file is until it is finished, to clear
    // it away should this engine end before that.
    if (const fs::path partial = w->FileInProgress(); !partial.empty())
        reports.push_back(Frame{FrameKind::Record, platform::kReportPstBegun,
                                platform::SavedPstReport(platform::PathToWide(partial), storeName)});
    writer_ = std::move(w);
    return 1;
}

uint32_t EngineSession::CreateFolder(std::span<const uint8_t> block, std::wstring& error) {
    // The properties given before this record are this folder's alone.
    std::optional<handoff::FolderRecords> own = std::move(pendingFolder_);
    pendingFolder_.reset();
    if (!writer_) return Fail(error, L"No output is open");
    const std::wstring path = platform::EngineFolderPath(platform::GetWideField(block, 0, platform::kFolderPathChars));
    const auto cls = FolderClassFromCode(static_cast<int32_t>(platform::GetUint32(block, 10000)));
    if (!cls) return Fail(error, L"Unknown folder class " + std::to_wstring(platform::GetUint32(block, 10000)));
    return writer_->CreateFolder(path, *cls, own ? &*own : nullptr, error) ? 1 : 0;
}

uint32_t EngineSession::FolderProperties(std::span<const uint8_t> block, std::wstring& error) {
    pendingFolder_.reset();
    if (!writer_) return Fail(error, L"No output is open");
    const fs::path folder = platform::PathFromWide(platform::GetWideField(block, 0, platform::kItemPathChars));
    if (!IsPlainAbsolutePath(folder)) return Fail(error, L"The folder properties' folder is not a full path");
    handoff::FolderRecords records;
    if (!handoff::ReadFolderRecords(folder / handoff::kFolderRecordsFileName, records, error)) return 0;
    pendingFolder_ = std::move(records);
    return 1;
}

EngineSession::ItemRead EngineSession::ReadItem(std::span<const uint8_t> block) const {
    ItemRead r;
    // Nothing is read for no output (the answer says so, below).
    if (!writer_) return r;
    if (block.size() != platform::kItemRecordSize) {
        r.error = L"Bad item record";
        return r;
    }
    const fs::path work = platform::PathFromWide(platform::GetWideField(block, 0, platform::kItemPathChars));
    const std::wstring targetText = platform::GetWideField(block, 600, platform::kItemPathChars);
    if (!IsPlainAbsolutePath(work)) {
        r.error = L"The item folder is not a full path";
        return r;
    }
    if (!targetText.empty()) {
        // The MSG file goes exactly where the record says, into a folder the
        // program made: no way out through "..", and nothing overwritten.
        r.target = platform::PathFromWide(targetText);
        if (!IsPlainAbsolutePath(r.target) || !r.target.has_filename()) {
            r.error = L"The target is not a full file path: " + targetText;
            return r;
        }
    }
    r.refused = false;
    if (!settings_.readHandoff) {
        r.error = L"No hand-off reader";
        return r;
    }
    try {
        r.read = settings_.readHandoff(work, work, r.item, r.error);
    } catch (const std::exception& e) {
        r.read = false;
        r.item = Message{};
        r.error = L"The item's hand-off files could not be read: " + platform::Utf8ToWide(e.what());
    }
    return r;
}

namespace {

// The checks of an MSG file's place, made just before it is written.
bool TargetIsFree(const fs::path& target, std::wstring& error) {
    if (target.empty()) return true;
    std::error_code ec;
    const std::wstring text = platform::PathToWide(target);
    if (!fs::is_directory(target.parent_path(), ec)) return Fail(error, L"The target's folder does not exist: " + text);
    if (fs::exists(fs::symlink_status(target, ec))) return Fail(error, L"The target exists: " + text);
    return true;
}

}  // namespace

void EngineSession::BuildAhead(ItemRead& read) const {
    if (read.refused || !read.read) return;
    read.builtAhead = true;
    try {
        read.buildFailed = !writer_->BuildItem(read.item, read.built, read.error);
    } catch (const std::exception& e) {
        read.buildFailed = true;
        read.error = L"The item could not be put together: " + platform::Utf8ToWide(e.what());
    }
    // Its values are no longer needed while the answer waits its turn,
    // unless it is to be put together then.
    if (read.buildFailed || !read.built.empty()) read.item = Message{};
}

uint32_t EngineSession::SaveItem(ItemRead& read, std::vector<Frame>& reports, std::wstring& error) {
    if (!writer_) return Fail(error, L"No output is open");
    // A record refused by its own checks gets no size report.
    if (read.refused) return Fail(error, read.error);
    if (read.read && !TargetIsFree(read.target, read.error)) return Fail(error, read.error);
    bool ok = false;
    error = read.error;
    if (read.builtAhead && read.buildFailed) {
        ok = false;
    } else if (read.builtAhead && !read.built.empty()) {
        error.clear();
        ok = writer_->AddBuilt(read.built, read.target, error);
    } else if (read.read) {
        error.clear();
        ok = writer_->AddItem(read.item, read.target, error);
    }
    // The size goes back after every item, saved or not: the split rule
    // reads it.
    reports.push_back(Frame{FrameKind::Record, platform::kReportPstSize, platform::PstSizeReport(writer_->CurrentSize())});
    return ok ? 1 : 0;
}

bool EngineSession::Finish(std::vector<Frame>& reports, std::wstring& error) {
    if (!writer_) return true;
    fs::path saved;
    std::wstring storeName;
    const bool ok = writer_->Close(saved, storeName, error);
    if (ok) {
        if (!saved.empty())
            reports.push_back(Frame{FrameKind::Record, platform::kReportSavedPst,
                                    platform::SavedPstReport(platform::PathToWide(saved), storeName)});
    } else {
        Log(L"the output could not be finished: " + error);
    }
    writer_.reset();
    return ok;
}

namespace {

// The text is cut to 2000 wide characters before encoding, which bounds the block: 4000 bytes when
// each takes one UTF-16 unit.
std::vector<uint8_t> ErrorBlock(const std::wstring& error) {
    std::string u = platform::WideToUtf16Le(error.substr(0, 2000));
    return std::vector<uint8_t>(u.begin(), u.end());
}

// The reports and the result go in one write: the program waiting for
// them is woken once, not once a frame.
bool SendAll(platform::LinkHandle fd, const std::vector<Frame>& frames, int timeoutMs) {
    return platform::WriteFrames(fd, frames, timeoutMs) == IoStatus::Ok;
}

// A few threads that each run the jobs given them in turn; the caller
// waits for each job's end by its own means.
class JobThreads {
public:
    explicit JobThreads(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~JobThreads() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    bool empty() const { return threads_.empty(); }
    void Give(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_one();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            hold.unlock();
            job();
            hold.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

// A frame taken off the link and not answered yet; for a save-item record,
// the reading of its item, started as soon as no other kind of record is
// ahead of it.
struct Waiting {
    Frame frame;
    bool item = false;
    bool started = false;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    EngineSession::ItemRead read;
};

// Records taken off the link ahead of the one being answered, at most: the
// program sends no more items than it keeps in flight anyway.
constexpr size_t kMostWaiting = 32;

}  // namespace

void ServeConnection(platform::LinkHandle fd, const EngineSettings& settings) {
    EngineSession session(settings);
    std::deque<std::unique_ptr<Waiting>> waiting;
    // After the records it reads for: its threads end (each with its last
    // job done) before those go.
    JobThreads threads(settings.itemThreads);
    bool linkGone = false;
    // Starts the reading of every item record that no record of another
    // kind precedes (the output they go into is then the current one).
    auto startReady = [&] {
        for (auto& w : waiting) {
            if (!w->item) return;
            if (w->started) continue;
            w->started = true;
            Waiting* job = w.get();
            const bool buildToo = session.BuildsAhead();
            threads.Give([&session, job, buildToo] {
                EngineSession::ItemRead read;
                try {
                    read = session.ReadItem(job->frame.block);
                    if (buildToo) session.BuildAhead(read);
                } catch (...) {
                    // Out of memory, say: this item fails, and the oldest
                    // is never waited for in vain.
                    read = EngineSession::ItemRead{};
                    read.error = L"The item could not be read";
                }
                std::lock_guard<std::mutex> hold(job->lock);
                job->read = std::move(read);
                job->finished = true;
                job->done.notify_all();
            });
        }
    };
    // Answers the oldest record; false when the connection is over.
    auto answerOldest = [&]() -> bool {
        std::unique_ptr<Waiting> w = std::move(waiting.front());
        waiting.pop_front();
        std::vector<Frame> out;
        const Frame& f = w->frame;
        if (f.kind == FrameKind::Close) {
            // The program learns whether its file is whole, and if not why.
            std::wstring error;
            const bool finished = session.Finish(out, error);
            out.push_back(
                Frame{FrameKind::Result, finished ? 1u : 0u, finished ? std::vector<uint8_t>{} : ErrorBlock(error)});
            if (!linkGone) SendAll(fd, out, settings.frameTimeoutMs);
            return false;
        }
        uint32_t result = 0;
        std::wstring error;
        if (w->item) {
            EngineSession::ItemRead read;
            if (w->started) {
                std::unique_lock<std::mutex> hold(w->lock);
                w->done.wait(hold, [&] { return w->finished; });
                read = std::move(w->read);
            } else {
                read = session.ReadItem(f.block);
            }
            result = session.SaveItem(read, out, error);
        } else if (f.kind == FrameKind::Record) {
            result = session.HandleRecord(f.dwData, f.block, out, error);
        } else {
            error = L"Unexpected frame";
        }
        if (result == 0 && !error.empty()) Log(error);
        out.push_back(Frame{FrameKind::Result, result, result == 0 ? ErrorBlock(error) : std::vector<uint8_t>{}});
        if (!linkGone && !SendAll(fd, out, settings.frameTimeoutMs)) linkGone = true;
        return true;
    };
    for (;;) {
        // Asked to end (a termination signal), the engine answers what it
        // has taken off the link and finishes its file first.
        if (settings.stopRequested && settings.stopRequested()) {
            startReady();
            while (!waiting.empty() && waiting.front()->frame.kind != FrameKind::Close) answerOldest();
            std::vector<Frame> out;
            session.Finish(out);
            if (!linkGone) SendAll(fd, out, 1000);
            return;
        }
        // Between records the program may take as long as it likes; once a
        // frame has begun, the rest must follow in time. With records
        // waiting, only what has arrived already is taken.
        while (!linkGone && waiting.size() < kMostWaiting) {
            const int wait = !waiting.empty() ? 0 : settings.stopRequested ? 200 : -1;
            const IoStatus waited = platform::WaitReadable(fd, wait);
            if (waited == IoStatus::TimedOut) break;
            Frame f;
            if (waited != IoStatus::Ok || platform::ReadFrame(fd, f, settings.frameTimeoutMs) != IoStatus::Ok) {
                linkGone = true;
                break;
            }
            auto w = std::make_unique<Waiting>();
            w->item = f.kind == FrameKind::Record && f.dwData == platform::kRecordSaveItem;
            w->frame = std::move(f);
            const bool close = w->frame.kind == FrameKind::Close;
            waiting.push_back(std::move(w));
            if (close) break;
        }
        if (!threads.empty()) startReady();
        if (waiting.empty()) {
            if (linkGone) break;
            continue;
        }
        if (!answerOldest()) return;
    }
    // The program went away without closing: what was written is finished
    // all the same, so a PST written so far stays readable.
    std::vector<Frame> unsent;
    session.Finish(unsent);
}

#ifdef _WIN32
int RunEngine(const std::wstring& windowName, const EngineSettings& settings) {
    const fs::path name = platform::EngineSocketPath(windowName);
    if (name.empty()) {
        Log(L"no pipe can be made for " + windowName);
        return 2;
    }
    // One instance only: should anyone have made a pipe of this name first,
    // creating ours fails and we serve nobody.
    const platform::LinkHandle pipe = platform::CreateEnginePipe(name);
    if (pipe == platform::kNoLink) {
        Log(L"cannot listen on " + name.wstring());
        return 1;
    }
    if (!platform::AwaitEngineClient(pipe, settings.acceptTimeoutMs)) {
        platform::CloseLink(pipe);
        Log(L"nobody connected");
        return 1;
    }
    ServeConnection(pipe, settings);
    platform::CloseLink(pipe);
    return 0;
}
#else
int RunEngine(const std::wstring& windowName, const EngineSettings& settings) {
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path path = platform::EngineSocketPath(windowName);
    if (path.empty()) {
        Log(L"no socket can be made for " + windowName);
        return 2;
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 1;
    // The socket is ours alone, like the folder it is in.
    const mode_t old = ::umask(077);
    const bool bound = platform::BindUnixSocket(s, path);
    ::umask(old);
    if (!bound || ::listen(s, 4) != 0) {
        Log(L"cannot listen on " + platform::PathToWide(path));
        ::close(s);
        return 1;
    }
    int client = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.acceptTimeoutMs);
    while (client < 0) {
        if (settings.stopRequested && settings.stopRequested()) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{s, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        if (!platform::PeerIsUser(c, settings.allowedUid)) {
            Log(L"refused a connection from another user");
            ::close(c);
            continue;
        }
        client = c;
    }
    // One program per engine: nobody else needs to find it now.
    ::unlink(path.c_str());
    ::close(s);
    if (client < 0) {
        Log(L"nobody connected");
        return 1;
    }
    ServeConnection(client, settings);
    ::close(client);
    return 0;
}
#endif

}  // namespace engine
