#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace export_ {

// How a save came to its end.
enum class SaveEnd {
    Finished,   // every ticked folder was gone through
    Stopped,    // the user stopped it
    Cancelled,  // the user gave up on a shorter destination
    Failed,     // the output could not be opened, or broke down on the way
};

// One item the output does not hold, and why, in the words of whoever
// refused it: the operating system, the engine, the mail store.
struct RefusedItem {
    uint32_t number = 0;  // its number in its folder (that of its file); 0 when it got none
    std::wstring subject;
    std::wstring reason;
};

// What became of one ticked folder.
struct FolderAccount {
    std::wstring path;    // its names, each followed by a backslash
    std::wstring output;  // where its items went (a folder, a PST file, a mail folder)
    uint64_t saved = 0;
    uint64_t refused = 0;
    // Items the output already held from an earlier save of the same
    // folder, left as they were.
    uint64_t alreadyThere = 0;
    // Why the folder itself could not be saved; its items are then refused
    // with this reason.
    std::wstring problem;
    // What the user should know that is no failure (its items went to the
    // folder above, as the output could not take its name).
    std::wstring notice;
    std::vector<RefusedItem> refusals;  // the first kKeptPerFolder
};

// The account of one save: per ticked folder the items saved and the items
// refused with their reasons, what concerns the output as a whole (a PST file
// that could not be finished), and how the save ended. The save driver keeps
// it; every writer reports into it, on the save's own thread. Its size does
// not grow with the number of items: each folder keeps its first few
// refusals and counts the rest.
class SaveAccount {
public:
    static constexpr size_t kKeptPerFolder = 10;
    static constexpr size_t kKeptNotes = 50;
    // "No folder": a report that belongs to the output as a whole.
    static constexpr size_t kNoFolder = static_cast<size_t>(-1);

    void Reset();

    // A ticked folder as the driver reaches it; the index reports name it by.
    size_t BeginFolder(const std::wstring& path);
    // The folder begun last, kNoFolder before the first.
    size_t CurrentFolder() const { return folders_.empty() ? kNoFolder : folders_.size() - 1; }
    void SetOutput(size_t folder, const std::wstring& where);

    void Saved(size_t folder, uint64_t count = 1);
    void Refused(size_t folder, uint32_t number, const std::wstring& subject, const std::wstring& reason);
    void AlreadyThere(size_t folder, uint64_t count = 1);
    // The folder cannot be saved at all; its items are refused one by one
    // as the driver meets them (with this reason).
    void RefuseFolder(size_t folder, const std::wstring& reason);
    // Several items refused for one reason (those written into a PST file
    // that could not be finished, or files that could not be flushed): kept
    // as one entry.
    void RefusedMany(size_t folder, uint64_t count, const std::wstring& reason);
    // A failure that concerns the output as a whole, in words for the user.
    void Note(const std::wstring& text);
    // Something about the folder that is no failure of the save.
    void FolderNotice(size_t folder, const std::wstring& text);

    void End(SaveEnd how, const std::wstring& reason = {});

    SaveEnd end() const { return end_; }
    const std::wstring& endReason() const { return endReason_; }
    uint64_t saved() const { return saved_; }
    uint64_t refused() const { return refused_; }
    uint64_t alreadyThere() const { return alreadyThere_; }
    const std::vector<FolderAccount>& folders() const { return folders_; }
    const std::vector<std::wstring>& notes() const { return notes_; }
    const FolderAccount* folder(size_t i) const { return i < folders_.size() ? &folders_[i] : nullptr; }

    // What a save amounts to: everything it met is in the output; part of
    // it; nothing of it. A save that met nothing to save is complete.
    enum class Verdict { Complete, Partial, Nothing };
    Verdict verdict() const;

    // The different reasons given, the earliest first, at most `n`: the
    // save's own end, the notes, then each folder's problem or its first
    // item's reason.
    std::vector<std::wstring> FirstReasons(size_t n) const;
    // One line: "68 of 71 items saved, 3 not saved" and how it ended.
    std::wstring Summary() const;

private:
    FolderAccount* At(size_t folder);

    std::vector<FolderAccount> folders_;
    std::vector<std::wstring> notes_;
    uint64_t notesDropped_ = 0;
    uint64_t saved_ = 0, refused_ = 0, alreadyThere_ = 0;
    SaveEnd end_ = SaveEnd::Finished;
    std::wstring endReason_;
};

}  // namespace export_
