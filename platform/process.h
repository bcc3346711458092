#pragma once

// Programs of our own started from this one (the companion engine), where
// this program lives, and the command line and console as the system has
// them: the parts of running a program that differ between systems.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The folder holding the running program; empty when the system cannot say.
std::filesystem::path OwnProgramFolder();

// `stem` as this system names a program file ("morvane-engine.exe" on
// Windows, the stem alone elsewhere).
std::filesystem::path ProgramFileName(const std::string& stem);

// True when `path` is a plain file this user may start.
bool IsRunnableFile(const std::filesystem::path& path);

// The command line's arguments in UTF-8. On Windows they are read wide from
// the system (the narrow argv has lost every character outside the ANSI
// code page); elsewhere argv is already the bytes given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Standard output and error carry bytes as written: no line-end translation,
// and a console shows them as UTF-8.
void UseBinaryUtf8Output();

// Sets the heap up for a program that builds items of a few hundred KB to
// a few MB one after the other: freed memory is kept for the next item
// instead of being given back and faulted in again page by page, and the
// heap is backed by huge pages where the system offers them. Called once,
// first thing in main.
void KeepHeapForLargeItems();

// A write to a connection the other end has closed fails with an error
// instead of ending the program (a network save reports and retries it).
void IgnoreBrokenPipes();

// The value of an environment variable that holds a secret, removed from
// the environment as it is read, so no program started later inherits it.
// Empty when it is not set.
std::string TakeEnvironmentSecret(const char* name);

// Reads one line typed at the terminal without showing it (a password).
// False when there is no terminal to ask, or nothing was typed.
bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret);

// A child program started directly, without a shell, with one argument. It
// inherits none of our handles (a store we hold exclusively stays ours) and
// runs in a group of its own, so Ctrl-C at a terminal reaches us and we end
// it in order rather than the terminal killing it mid-file.
class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // The process passes to another owner; this one is left with none.
    void TakeFrom(ChildProcess& other);

    bool Start(const std::filesystem::path& program, const std::wstring& argument);
    // True once it has exited (it is then reaped) or was never started.
    bool Gone();
    // Waits up to `limit` for it to exit, waking as it does; Gone() after.
    bool WaitGone(std::chrono::milliseconds limit);
    // Ends it at once and waits for it.
    void Kill();
    // Its process id while it runs; 0 otherwise.
    uint32_t Id() const { return pid_; }
    // How it ended, in words ("it exited with code 1", "it was killed by
    // signal 9 (Killed)"), once it has been seen gone; empty before, and
    // when we ended it ourselves.
    const std::wstring& ExitText() const { return exitText_; }

private:
    void NoteExit(int status);
    uint32_t pid_ = 0;
    std::wstring exitText_;
    void* handle_ = nullptr;  // Windows: the process handle
};

}  // namespace platform
