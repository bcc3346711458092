#include "export/eml_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "export/output_naming.h"
#include "platform/native_file.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace export_ {

// Writes `bytes` as the file `target`, replacing any file of that name as a
// copy would, but never writing through what is there: the bytes go into a
// new file beside it, which is then renamed over it.
bool WriteFileInPlace(const fs::path& target, const std::string& bytes, std::wstring* error) {
    // A file with no name until it is whole, where the system has them;
    // else (and over a name already taken, which is written over) a
    // ".part" file renamed when complete.
    auto fail = [&](const std::wstring& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    switch (platform::WriteWholeNewFile(target, bytes.data(), bytes.size(), error)) {
        case platform::WholeFile::Done: return true;
        case platform::WholeFile::Failed: return false;
        case platform::WholeFile::Exists:
        case platform::WholeFile::Unsupported: break;
    }
    fs::path part = target;
    part += ".part";
    platform::NativeFile file;
    platform::FileOpen opened = file.CreateNew(part, /*privateToUser=*/false);
    std::error_code ec;
    if (opened == platform::FileOpen::Exists) {
        // Left by a save that was cut short.
        fs::remove(part, ec);
        opened = file.CreateNew(part, /*privateToUser=*/false);
    }
    if (opened != platform::FileOpen::Ok) return fail(file.ErrorText());
    bool written = file.WriteAt(0, bytes.data(), bytes.size());
    // Where folders cannot be flushed as a whole, each file is.
    if (written && platform::kFlushEachFile) written = file.Flush();
    std::wstring why = file.ErrorText();
    if (!file.Close() || !written) {
        if (why.empty()) why = file.ErrorText();
        fs::remove(part, ec);
        return fail(why);
    }
    fs::rename(part, target, ec);
    if (!ec) return true;
    why = platform::Utf8ToWide(ec.message());
    fs::remove(part, ec);
    return fail(why);
}

// Files written on threads of their own (two: a file's write and its link
// into the folder overlap another's; one on two cores, where the save's
// own thread keeps the other; none on one core, where every hand-over
// would only cost a switch), reported in the order given. At most
// a few messages (and a bounded number of bytes) wait; past that, Add waits
// for room.
class EmlWriter::FileQueue {
public:
    explicit FileQueue(unsigned threads) {
        for (unsigned i = 0; i < std::min(threads, kThreads); ++i) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                // No thread to be had: the ones started write, or each file
                // is written as it is given.
                break;
            }
        }
    }
    ~FileQueue() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Takes `bytes` (leaving a spare buffer, or an empty string, in its
    // place) to be written as `target`.
    void Add(const fs::path& target, std::string& bytes) {
        Job job;
        job.target = target;
        job.bytes.swap(bytes);
        std::unique_lock<std::mutex> hold(lock_);
        job.sequence = nextSequence_++;
        if (threads_.empty()) {
            hold.unlock();
            job.written = WriteFileInPlace(job.target, job.bytes, &job.error);
            job.bytes.clear();
            hold.lock();
            done_.emplace(job.sequence, std::move(job));
            return;
        }
        room_.wait(hold, [&] { return waiting_.size() < kMaxWaiting && waitingBytes_ < kMaxWaitingBytes; });
        waitingBytes_ += job.bytes.size();
        waiting_.push_back(std::move(job));
        if (!spare_.empty()) {
            bytes.swap(spare_.back());
            spare_.pop_back();
        }
        hold.unlock();
        work_.notify_one();
    }

    // Waits until every file given is written.
    void Drain() {
        std::unique_lock<std::mutex> hold(lock_);
        room_.wait(hold, [&] { return waiting_.empty() && busy_ == 0; });
    }

    // The files written since the last call, in the order given (up to the
    // first still being written), each with whether it was written and, if
    // not, why.
    struct Done {
        fs::path target;
        bool written = false;
        std::wstring error;
    };
    std::vector<Done> TakeDone() {
        std::vector<Done> out;
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = done_.begin(); it != done_.end() && it->first == nextReport_; it = done_.erase(it)) {
            out.push_back({std::move(it->second.target), it->second.written, std::move(it->second.error)});
            ++nextReport_;
        }
        return out;
    }

private:
    struct Job {
        uint64_t sequence = 0;
        fs::path target;
        std::string bytes;
        bool written = false;
        std::wstring error;
    };
    static constexpr unsigned kThreads = 2;
    static constexpr size_t kMaxWaiting = 16;
    static constexpr size_t kMaxWaitingBytes = size_t{32} << 20;
    // Buffers past this size are given back to the system, not kept for
    // the next message.
    static constexpr size_t kMaxSpareBytes = size_t{1} << 20;

    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            work_.wait(hold, [&] { return quit_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // quit, and nothing left to write
            Job job = std::move(waiting_.front());
            waiting_.pop_front();
            ++busy_;
            hold.unlock();
            job.written = WriteFileInPlace(job.target, job.bytes, &job.error);
            const size_t size = job.bytes.size();
            std::string buffer;
            if (job.bytes.capacity() <= kMaxSpareBytes) {
                buffer.swap(job.bytes);
                buffer.clear();
            }
            std::string().swap(job.bytes);
            hold.lock();
            --busy_;
            waitingBytes_ -= size;
            if (buffer.capacity() != 0 && spare_.size() < kMaxWaiting) spare_.push_back(std::move(buffer));
            done_.emplace(job.sequence, std::move(job));
            room_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable work_, room_;
    std::deque<Job> waiting_;
    std::map<uint64_t, Job> done_;  // by sequence
    std::vector<std::string> spare_;
    uint64_t nextSequence_ = 0, nextReport_ = 0;
    size_t waitingBytes_ = 0;
    int busy_ = 0;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

EmlWriter::EmlWriter() = default;
EmlWriter::~EmlWriter() = default;

bool EmlWriter::Begin(SaveSession& session) {
    session_ = &session;
    currentFolderPath.clear();
    given_.clear();
    onDisk_.Reset();
    outputFolders_.Reset();
    numbered_.Close();
    files_ = std::make_unique<FileQueue>(session.cores - 1);
    return true;
}

void EmlWriter::CountWritten() {
    if (!files_ || session_ == nullptr) return;
    for (const FileQueue::Done& d : files_->TakeDone()) {
        if (given_.empty()) break;
        const Given g = std::move(given_.front());
        given_.pop_front();
        Written(g.folder, g.number, g.subject, d.target, d.written, d.error);
    }
}

void EmlWriter::Written(size_t folder, uint32_t number, const std::wstring& subject, const fs::path& target,
                        bool written, const std::wstring& error) {
    if (!written) {
        session_->ItemRefusedIn(folder, number, subject,
                                L"Cannot write " + platform::PathToWide(target) +
                                    (error.empty() ? std::wstring() : L": " + error));
        return;
    }
    // Counted as saved when the folder's files are on the disk.
    onDisk_.Written(folder, target, session_->listFiles);
}

void EmlWriter::FlushFolder() {
    onDisk_.Settle(*session_, numbered_, session_->options.destinationPath + currentFolderPath, L"files");
}

void EmlWriter::End() {
    if (files_) {
        files_->Drain();
        CountWritten();
        files_.reset();
    }
    if (session_ != nullptr) {
        FlushFolder();
        onDisk_.SettleAll(*session_);
    }
    given_.clear();
    numbered_.Close();
    MailClientWriter::End();
}

void EmlWriter::EndFolder() {
    // Every file of the folder is written, on the disk and counted before
    // the next folder begins.
    if (files_) {
        files_->Drain();
        CountWritten();
    }
    FlushFolder();
}

bool EmlWriter::BeginFolder(const SaveFolder& folder) {
    bool made = false;
    std::wstring reason;
    numbered_.Close();
    switch (outputFolders_.Prepare(*session_, folder, L".eml", currentFolderPath, numbered_, reason, &made)) {
        case FolderReady::Ready: break;
        case FolderReady::Cancelled: return false;
        case FolderReady::Refused:
            session_->FolderRefused(reason);
            return true;
    }
    const fs::path here = platform::PathFromWide(session_->options.destinationPath + currentFolderPath);
    session_->FolderOutput(platform::PathToWide(here));
    if (std::wstring why; !onDisk_.Open(here, why)) {
        session_->FolderRefused(L"Cannot open the folder " + platform::PathToWide(here) + L": " + why);
        return true;
    }
    // A folder made just now holds nothing to sweep.
    if (made) return true;
    // "N.eml.part" files a save cut short left here go: a file written as
    // a nameless one never meets its ".part" name to replace it.
    std::error_code ec;
    std::vector<fs::path> stale;
    for (auto it = fs::directory_iterator(here, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Compared in the system's own characters: a name in any script
        // is read without conversion.
        using Char = fs::path::value_type;
        const fs::path file = it->path().filename();
        const auto& name = file.native();
        static const auto suffix = fs::path(".eml.part").native();
        size_t digits = 0;
        while (digits < name.size() && name[digits] >= Char('0') && name[digits] <= Char('9')) ++digits;
        if (digits == 0 || name.size() != digits + suffix.size() || name.compare(digits, suffix.size(), suffix) != 0)
            continue;
        std::error_code kind;
        if (fs::is_regular_file(fs::symlink_status(it->path(), kind))) stale.push_back(it->path());
    }
    for (const fs::path& f : stale) fs::remove(f, ec);
    return true;
}

void EmlWriter::WriteItemForOutlookExpress(const PreparedItem& item) {
    bool alreadyThere = false;
    std::wstring why;
    const uint32_t number = numbered_.Place(item.identity, item.number, alreadyThere, why);
    if (alreadyThere) {
        session_->ItemAlreadyThere();
        return;
    }
    if (number == 0) {
        session_->ItemRefused(item.number, item.facts.subject, why);
        return;
    }
    wchar_t name[32];
    std::swprintf(name, 32, L"%u.eml", static_cast<unsigned>(number));
    const fs::path target = platform::PathFromWide(session_->options.destinationPath + currentFolderPath + name);
    if (!files_) files_ = std::make_unique<FileQueue>(session_->cores - 1);
    const size_t folder = session_->CurrentFolder();
    if (item.file.empty()) {
        // Built in memory: one write, on the writing thread.
        given_.push_back({folder, number, item.facts.subject});
        files_->Add(target, item.message);
        CountWritten();
        return;
    }
    // Counted in order: the files given before this one first.
    files_->Drain();
    CountWritten();
    // The built file is not needed after this (the working folder is
    // cleared before the next item), so it is moved when it can be, and
    // copied only across file systems.
    std::error_code ec;
    fs::rename(item.file, target, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(item.file, target, fs::copy_options::overwrite_existing, ec);
    }
    Written(folder, number, item.facts.subject, target, !ec, ec ? platform::Utf8ToWide(ec.message()) : L"");
}

}  // namespace export_
