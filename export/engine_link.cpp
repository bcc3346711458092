#include "export/engine_link.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/engine_records.h"
#include "platform/process.h"
#include "platform/temp_paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform;

namespace export_ {

const wchar_t* const kEngineMissingText = L"Unable to open outlook engine";
const wchar_t* const kEngineUnreachableText = L"Can not comunicate with service";

namespace {

using Clock = std::chrono::steady_clock;

// The longest pause between two looks for the engine, and how many looks a
// millisecond apart come first.
constexpr std::chrono::milliseconds kLookPauseCap{5};
constexpr int kQuickLooks = 50;
// How long the rest of a frame may take once its first bytes are in.
constexpr int kFrameRestMs = 2000;

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

C1PelkoOutlookComunicator::~C1PelkoOutlookComunicator() {
    CloseEngine();
    DropEngineAhead();
}

fs::path C1PelkoOutlookComunicator::EnginePath() {
    const fs::path folder = OwnProgramFolder();
    if (folder.empty()) return {};
    return folder / ProgramFileName("morvane-engine");
}

// The engine is looked for as soon as it may be there: each wait bounds how
// long to look, and an engine that comes up quickly does not cost it in full.
bool C1PelkoOutlookComunicator::WaitForEngine(std::chrono::milliseconds d) {
    if (sleep) {
        sleep(d);
        return TryConnect();
    }
    const Clock::time_point deadline = Clock::now() + d;
    // A look costs a few microseconds and the engine is usually up within
    // a few milliseconds: look every millisecond at first, so as not to
    // sleep long past the moment it starts listening, then less often.
    auto pause = 1ms;
    Clock::time_point lastWhile = Clock::now();
    for (int looks = 0;; ++looks) {
        if (TryConnect()) return true;
        if (ChildGone() || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, std::chrono::milliseconds(MsLeft(deadline))));
        if (looks >= kQuickLooks) pause = std::min(pause + 1ms, kLookPauseCap);
        if (whileWaiting && Clock::now() - lastWhile >= kWaitSlice) {
            whileWaiting();
            lastWhile = Clock::now();
        }
    }
}

IoStatus C1PelkoOutlookComunicator::ReadNextFrame(Frame& f, Clock::time_point deadline) {
    if (!whileWaiting) return ReadFrame(fd_, f, MsLeft(deadline));
    // Nothing is read until the frame's first bytes are there, so a slice
    // that ends empty-handed leaves the stream as it was.
    for (;;) {
        const int left = MsLeft(deadline);
        const IoStatus ready = WaitReadable(fd_, std::min<int>(left, static_cast<int>(kWaitSlice.count())));
        if (ready != IoStatus::TimedOut) break;  // data, the end of the link, or a fault: the read tells
        if (left == 0) return IoStatus::TimedOut;
        whileWaiting();
    }
    // The rest of a frame follows its first bytes at once; time spent in
    // whileWaiting (a message box the user leaves open) is not held
    // against an answer that has arrived meanwhile.
    return ReadFrame(fd_, f, std::max(MsLeft(deadline), kFrameRestMs));
}

bool C1PelkoOutlookComunicator::WaitEngineGone(std::chrono::milliseconds limit) {
    if (!whileWaiting) return engine_.WaitGone(limit);
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (engine_.WaitGone(std::min<std::chrono::milliseconds>(kWaitSlice, std::chrono::milliseconds(MsLeft(deadline)))))
            return true;
        if (Clock::now() >= deadline) return false;
        whileWaiting();
    }
}

bool C1PelkoOutlookComunicator::ChildGone() { return engine_.Gone(); }

bool C1PelkoOutlookComunicator::TryConnect() {
    // Only the engine we started answers: our user, our child.
    const LinkHandle link = ConnectToEngine(socketPath_, engine_.Id());
    if (link == kNoLink) return false;
    fd_ = link;
    return true;
}

bool C1PelkoOutlookComunicator::ConnectEngine(const std::wstring& storeFolder, const std::wstring& storeName) {
    // An engine left from an earlier connect is finished first: one engine
    // per link.
    if (!engine_.Gone() || fd_ != kNoLink) EndEngine(true);
    connected = false;
    errorText.clear();
    engineAnswered = false;
    closeError.clear();
    pstInProgress.clear();
    goneText_.clear();
    currentPstSize = 0;

    const fs::path engine = enginePath.empty() ? EnginePath() : enginePath;
    if (engine.empty() || !IsRunnableFile(engine)) {
        errorText = kEngineMissingText;
        return false;
    }
    // An engine started ahead is taken while it still waits for us; one
    // that gave up waiting (a long scan) is replaced by one started now.
    bool startedAhead = !aheadName_.empty() && !ahead_.Gone();
    if (startedAhead) {
        engine_.TakeFrom(ahead_);
        windowName = aheadName_;
        aheadName_.clear();
    } else {
        DropEngineAhead();
        windowName = L"<GUID>" + platform::NewGuidText();
    }
    for (;;) {
        socketPath_ = EngineSocketPath(windowName);
        if (socketPath_.empty()) {
            errorText = kEngineUnreachableText;
            windowName.clear();
            return false;
        }
        // Started directly, with the window name as its one argument.
        if (!startedAhead && !engine_.Start(engine, windowName)) {
            errorText = kEngineMissingText;
            windowName.clear();
            return false;
        }
        bool found = WaitForEngine(startWait);
        for (int i = 0; !found && i < connectRetries && !ChildGone(); ++i) found = WaitForEngine(retryWait);
        if (found) break;
        EndEngine(false);
        if (!startedAhead) {
            errorText = kEngineUnreachableText;
            return false;
        }
        startedAhead = false;
        windowName = L"<GUID>" + platform::NewGuidText();
    }
    connected = SendRecord(kRecordConnect, ConnectRecord(storeFolder, storeName));
    return connected;
}

void C1PelkoOutlookComunicator::StartEngineAhead() {
    DropEngineAhead();
    const fs::path engine = enginePath.empty() ? EnginePath() : enginePath;
    if (engine.empty() || !IsRunnableFile(engine)) return;  // ConnectEngine says so
    const std::wstring name = L"<GUID>" + platform::NewGuidText();
    if (EngineSocketPath(name).empty() || !ahead_.Start(engine, name)) return;
    aheadName_ = name;
}

void C1PelkoOutlookComunicator::TakeEngineAhead(C1PelkoOutlookComunicator& other) {
    if (&other == this) return;
    DropEngineAhead();
    ahead_.TakeFrom(other.ahead_);
    aheadName_ = std::move(other.aheadName_);
    other.aheadName_.clear();
}

void C1PelkoOutlookComunicator::DropEngineAhead() {
    if (!ahead_.Gone()) ahead_.Kill();
    if (!aheadName_.empty()) {
        // It may have made its socket before it was ended.
        RemoveEngineLinkName(EngineSocketPath(aheadName_));
        aheadName_.clear();
    }
}

bool C1PelkoOutlookComunicator::CreateEngineFolder(const std::wstring& relativePath, int classCode) {
    return SendRecord(kRecordCreateFolder, FolderRecord(EngineFolderPath(relativePath), classCode));
}

bool C1PelkoOutlookComunicator::SendEngineFolderProperties(const fs::path& folder) {
    return SendRecord(kRecordFolderProperties, FolderPropertiesRecord(platform::PathToWide(folder)));
}

bool C1PelkoOutlookComunicator::SaveEngineItem(const fs::path& itemFolder, const fs::path& target) {
    return BeginSaveEngineItem(itemFolder, target) && FinishSaveEngineItem();
}

bool C1PelkoOutlookComunicator::BeginSaveEngineItem(const fs::path& itemFolder, const fs::path& target) {
    while (pending_ > 0 && pending_ >= std::max<size_t>(itemsInFlight, 1)) AwaitResult();
    if (!WriteRecord(kRecordSaveItem, ItemRecord(platform::PathToWide(itemFolder), platform::PathToWide(target))))
        return false;
    ++pending_;
    return true;
}

bool C1PelkoOutlookComunicator::FinishSaveEngineItem() {
    // No answer left to wait for: the link went after the record was sent.
    answerLost_ = true;
    return pending_ > 0 && AwaitResult();
}

bool C1PelkoOutlookComunicator::SendRecord(uint32_t dwData, const std::vector<uint8_t>& block) {
    // Records are answered in order: the outstanding ones first.
    while (pending_ > 0) AwaitResult();
    if (!WriteRecord(dwData, block)) return false;
    ++pending_;
    return AwaitResult();
}

std::wstring C1PelkoOutlookComunicator::LostText(IoStatus how) {
    // A link that ended is an engine ending: its exit status is waited for
    // (a loaded machine can take a while over a process that is going), so
    // the account says how it ended. One that is silent but there stopped
    // answering: it is given a moment, then ended.
    if (engine_.Id() != 0) {
        if (WaitEngineGone(EndWait(how)))
            goneText_ = L"the engine stopped, " + engine_.ExitText();
        else if (how == IoStatus::TimedOut)
            goneText_ = L"the engine stopped answering and was ended";
    }
    return goneText_.empty() ? std::wstring(kEngineUnreachableText)
                             : std::wstring(kEngineUnreachableText) + L": " + goneText_;
}

std::chrono::milliseconds C1PelkoOutlookComunicator::EndWait(IoStatus how) const {
    return how == IoStatus::TimedOut ? std::min(exitTimeout, kSilentEngineWait) : exitTimeout;
}

bool C1PelkoOutlookComunicator::Broken(IoStatus how) {
    // The stream cannot be trusted after a half exchange: the engine goes,
    // the records outstanding fail with it, and later records fail at once.
    pending_ = 0;
    const std::wstring why = LostText(how);
    EndEngine(false);
    errorText = why;
    engineAnswered = false;
    return false;
}

bool C1PelkoOutlookComunicator::WriteRecord(uint32_t dwData, const std::vector<uint8_t>& block) {
    if (fd_ == kNoLink || writeFailed_) {
        if (errorText.empty() || writeFailed_) errorText = LostText();
        return false;
    }
    const Clock::time_point deadline = Clock::now() + replyTimeout;
    const IoStatus wrote = WriteFrame(fd_, Frame{FrameKind::Record, dwData, block}, MsLeft(deadline));
    if (wrote == IoStatus::Ok) return true;
    // The answers of the records already sent may still be there to read
    // (an engine that died after writing them): they are read first, and
    // the link goes once they are in.
    if (pending_ == 0) return Broken(wrote);
    writeFailed_ = true;
    errorText = LostText(wrote);
    return false;
}

// The answer to the oldest outstanding record. Its time runs from when we
// start waiting: the engine has had at least that long since the record
// went.
bool C1PelkoOutlookComunicator::AwaitResult() {
    if (pending_ == 0 || fd_ == kNoLink) {
        pending_ = 0;
        if (errorText.empty()) errorText = kEngineUnreachableText;
        return false;
    }
    const Clock::time_point deadline = Clock::now() + replyTimeout;
    for (;;) {
        Frame f;
        if (const IoStatus read = ReadNextFrame(f, deadline); read != IoStatus::Ok) return Broken(read);
        if (f.kind == FrameKind::Result) {
            --pending_;
            answerLost_ = false;
            const bool ok = f.dwData != 0;
            if (!ok && !f.block.empty()) {
                errorText = platform::Utf16LeToWide(f.block.data(), f.block.size());
                engineAnswered = true;
            }
            if (pending_ == 0 && writeFailed_) Broken(IoStatus::Closed);
            return ok;
        }
        if (f.kind != FrameKind::Record) return Broken(IoStatus::BadFrame);
        // One of the engine's reports; the answer is still to come.
        KeepReport(f.dwData, f.block);
    }
}

void C1PelkoOutlookComunicator::KeepReport(uint32_t dwData, const std::vector<uint8_t>& block) {
    // Reports of another size are not ours to read, as the frame always did.
    if (dwData == kReportPstSize && block.size() == kPstSizeReportSize) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{block[static_cast<size_t>(i)]} << (8 * i);
        currentPstSize = v;
    } else if (dwData == kReportSavedPst && block.size() == kSavedPstReportSize) {
        savedPstFiles.push_back(GetWideField(block, 0, 300));
        savedStoreNames.push_back(GetWideField(block, 600, 300));
        pstInProgress.clear();
    } else if (dwData == kReportPstBegun && block.size() == kSavedPstReportSize) {
        pstInProgress = GetWideField(block, 0, 300);
    }
    if (onReport) onReport(dwData, block);
}

void C1PelkoOutlookComunicator::EndEngine(bool polite) {
    // Items still being written are waited for (and their reports kept):
    // closing under them would lose them.
    while (polite && pending_ > 0 && fd_ != kNoLink) AwaitResult();
    pending_ = 0;
    // A link that could no longer take records gets no close record either.
    if (writeFailed_) polite = false;
    writeFailed_ = false;
    if (fd_ != kNoLink) {
        if (polite) {
            // The engine finishes its file on the close record and reports
            // it before answering.
            const Clock::time_point deadline = Clock::now() + replyTimeout;
            bool answered = false;
            IoStatus link = WriteFrame(fd_, Frame{FrameKind::Close, 0, {}}, MsLeft(deadline));
            if (link == IoStatus::Ok) {
                for (;;) {
                    Frame f;
                    if (link = ReadNextFrame(f, deadline); link != IoStatus::Ok) break;
                    if (f.kind != FrameKind::Record) {
                        // The close's answer: 0 with the reason when the
                        // output could not be finished.
                        answered = f.kind == FrameKind::Result;
                        if (answered && f.dwData == 0)
                            closeError = f.block.empty() ? std::wstring(L"the engine could not finish its file")
                                                         : platform::Utf16LeToWide(f.block.data(), f.block.size());
                        break;
                    }
                    KeepReport(f.dwData, f.block);
                }
            }
            if (!answered) {
                std::wstring how;
                if (engine_.Id() != 0 && WaitEngineGone(EndWait(link))) how = engine_.ExitText();
                closeError = how.empty() ? L"the engine did not answer when asked to finish its file"
                                         : L"the engine stopped before it finished its file: " + how;
            }
        }
        CloseLink(fd_);
        fd_ = kNoLink;
    }
    if (!engine_.Gone()) {
        // It exits right after its answer.
        if (polite) WaitEngineGone(exitTimeout);
        engine_.Kill();
    }
    if (!socketPath_.empty()) {
        // The engine removes its socket once connected; one that never got
        // that far leaves it behind.
        RemoveEngineLinkName(socketPath_);
        socketPath_.clear();
    }
    connected = false;
}

void C1PelkoOutlookComunicator::CloseEngine() {
    if (!windowName.empty() || !engine_.Gone() || fd_ != kNoLink) EndEngine(true);
    windowName.clear();
    connected = false;
}

}  // namespace export_
