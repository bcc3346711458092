#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/engine_records.h"
#include "platform/process.h"

namespace export_ {

extern const wchar_t* const kEngineMissingText;
extern const wchar_t* const kEngineUnreachableText;

// The link to the companion program that writes PST and MSG files
// ("morvane-engine" beside our own executable). Each record is sent over
// the engine's local socket (a named pipe on Windows) and answered before the call returns; the
// engine's own reports (the size of the PST being written, the PST files
// finished) arrive on the same connection before that answer and are kept
// here for the save driver and the save job.
//
// Every wait is bounded: an engine that dies or stops answering fails the
// record, is ended and waited for, and later records fail at once.
class C1PelkoOutlookComunicator {
public:
    C1PelkoOutlookComunicator() = default;
    C1PelkoOutlookComunicator(const C1PelkoOutlookComunicator&) = delete;
    C1PelkoOutlookComunicator& operator=(const C1PelkoOutlookComunicator&) = delete;
    virtual ~C1PelkoOutlookComunicator();

    // Where the engine program is looked for: beside our own executable.
    static std::filesystem::path EnginePath();

    bool ConnectEngine(const std::wstring& storeFolder, const std::wstring& storeName);
    // Starts the engine ahead of the first ConnectEngine, which then looks
    // for this one instead of starting its own (the command line starts it
    // before it scans the store, so that neither waits for the other). An
    // engine started ahead and never connected is ended with the link.
    void StartEngineAhead();
    // The engine `other` started ahead becomes this link's to connect to.
    void TakeEngineAhead(C1PelkoOutlookComunicator& other);
    bool CreateEngineFolder(const std::wstring& relativePath, int classCode);
    // Our own record before a folder record: the folder holding the next
    // folder's own properties ("FolderRecords.mrec").
    bool SendEngineFolderProperties(const std::filesystem::path& folder);
    bool SaveEngineItem(const std::filesystem::path& itemFolder, const std::filesystem::path& target);
    void CloseEngine();

    // The save-item record in two halves, so that the next items are
    // prepared while the engine writes this one: Begin sends the record,
    // Finish waits for the oldest outstanding answer (and the reports before
    // it) and returns it. Answers come in the order the records went. At
    // most `itemsInFlight` item records are outstanding (Begin takes the
    // oldest answer first when that many are); any other record, and
    // closing, first takes every outstanding answer. A false Begin is the
    // item's failed answer.
    bool BeginSaveEngineItem(const std::filesystem::path& itemFolder, const std::filesystem::path& target);
    bool FinishSaveEngineItem();
    // After a false Finish: the record had reached the engine but the link
    // went before its answer came, so the engine may have done the item.
    bool AnswerLost() const { return answerLost_; }
    bool ItemPending() const { return pending_ > 0; }
    size_t ItemsPending() const { return pending_; }

    // The engine process while one runs (0 otherwise).
    pid_t EngineProcess() const { return static_cast<pid_t>(engine_.Id()); }

    std::wstring errorText;
    // Whether errorText is the engine's own answer (else it is ours: the
    // engine missing, unreachable, or gone).
    bool engineAnswered = false;
    // The engine's answer to the close record: empty when it finished its
    // output, else why it could not.
    std::wstring closeError;
    std::wstring windowName;
    bool connected = false;

    // Filled by the engine's reports: the size of the PST being written
    // (report 3), and each PST file finished with its store name, in pairs
    // (report 4). The lists grow over splits; the save empties them.
    uint64_t currentPstSize = 0;
    std::vector<std::wstring> savedPstFiles;
    std::vector<std::wstring> savedStoreNames;
    // The file the engine writes its PST into until it is finished (our
    // report 5); cleared when the finished file is reported.
    std::wstring pstInProgress;
    // Called for every report, known or not, after it was kept.
    std::function<void(uint32_t dwData, const std::vector<uint8_t>& block)> onReport;

    // Settings. An empty engine path means EnginePath().
    std::filesystem::path enginePath;
    std::chrono::milliseconds startWait{500};     // the longest first look for the engine
    std::chrono::milliseconds retryWait{1000};    // each further look
    int connectRetries = 3;
    size_t itemsInFlight = 2;
    std::chrono::milliseconds replyTimeout{std::chrono::minutes(5)};  // one record's answer
    std::chrono::milliseconds exitTimeout{std::chrono::seconds(10)};  // the engine's exit after closing
    std::function<void(std::chrono::milliseconds)> sleep;           // empty: really sleep
    // Called over and over while the link waits for the engine (its start,
    // each answer, its close and exit), about every kWaitSlice: the desktop
    // program keeps its window answering there. It must not use the link.
    std::function<void()> whileWaiting;
    static constexpr std::chrono::milliseconds kWaitSlice{10};
    // How long an engine that went silent is given to end by itself.
    static constexpr std::chrono::milliseconds kSilentEngineWait{500};

private:
    bool SendRecord(uint32_t dwData, const std::vector<uint8_t>& block);
    bool WriteRecord(uint32_t dwData, const std::vector<uint8_t>& block);
    bool AwaitResult();
    // The link lost as `how` says (it ended, failed or timed out).
    bool Broken(platform::IoStatus how);
    // Why the link is lost, with how the engine ended when it did.
    std::wstring LostText(platform::IoStatus how = platform::IoStatus::Closed);
    // How long to wait for the engine's exit once the link is lost so.
    std::chrono::milliseconds EndWait(platform::IoStatus how) const;
    void KeepReport(uint32_t dwData, const std::vector<uint8_t>& block);
    // Tries to reach the engine until it answers, it is gone, or `d` is up.
    bool WaitForEngine(std::chrono::milliseconds d);
    // Drops the connection and ends the engine: a polite close first when
    // `polite`, then a bounded wait for its exit, then a kill; always reaped.
    void EndEngine(bool polite);
    bool TryConnect();
    // The next frame within `deadline`, the wait cut into slices with
    // whileWaiting between them.
    platform::IoStatus ReadNextFrame(platform::Frame& f, std::chrono::steady_clock::time_point deadline);
    // Waits up to `limit` for the engine to end, the same way; true when it has.
    bool WaitEngineGone(std::chrono::milliseconds limit);
    bool ChildGone();
    void DropEngineAhead();

    platform::LinkHandle fd_ = platform::kNoLink;
    platform::ChildProcess engine_;
    // An engine started ahead and its name, until ConnectEngine takes it.
    platform::ChildProcess ahead_;
    std::wstring aheadName_;
    size_t pending_ = 0;  // records sent whose answers are still to be read
    bool answerLost_ = false;
    bool writeFailed_ = false;  // a record could not be sent: only answers are read now
    std::filesystem::path socketPath_;
    std::wstring goneText_;  // how the engine of this connection ended, or was ended
};

}  // namespace export_
