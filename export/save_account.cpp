/*
 * Gathers what writers report during a save and boils it down to a verdict, a short list of
 * reasons and one line of text. BeginFolder hands out an index, and later reports use it to reach
 * their folder. Item reports add to a total for the whole save and, when the index is known, to
 * the folder's own count. Reasons for a refusal without a known folder become notes instead.
 */
#include "export/save_account.h"

#include <algorithm>

namespace export_ {

void SaveAccount::Reset() { *this = SaveAccount(); }

size_t SaveAccount::BeginFolder(const std::wstring& path) {
    FolderAccount f;
    f.path = path;
    folders_.push_back(std::move(f));
    return folders_.size() - 1;
}

// Null for kNoFolder too, as it is the largest size_t. The pointer holds only until the next
// BeginFolder, which may move the folders in memory.
FolderAccount* SaveAccount::At(size_t folder) { return folder < folders_.size() ? &folders_[folder] : nullptr; }

void SaveAccount::SetOutput(size_t folder, const std::wstring& where) {
    if (FolderAccount* f = At(folder)) f->output = where;
}

void SaveAccount::Saved(size_t folder, uint64_t count) {
    saved_ += count;
    if (FolderAccount* f = At(folder)) f->saved += count;
}

void SaveAccount::Refused(size_t folder, uint32_t number, const std::wstring& subject, const std::wstring& reason) {
    ++refused_;
    FolderAccount* f = At(folder);
    if (f == nullptr) {
        // Not in a folder: the reason still reaches the user.
        Note(reason);
        return;
    }
    ++f->refused;
    // Only the list is capped: after 25 refusals the count says 25 and the list holds the first
    // 10.
    if (f->refusals.size() < kKeptPerFolder) f->refusals.push_back({number, subject, reason});
}

void SaveAccount::AlreadyThere(size_t folder, uint64_t count) {
    alreadyThere_ += count;
    if (FolderAccount* f = At(folder)) f->alreadyThere += count;
}

void SaveAccount::RefuseFolder(size_t folder, const std::wstring& reason) {
    if (FolderAccount* f = At(folder)) {
        // The first reason stays. No item is counted here, yet the problem alone keeps the verdict
        // from Complete.
        if (f->problem.empty()) f->problem = reason;
    } else {
        Note(reason);
    }
}

void SaveAccount::RefusedMany(size_t folder, uint64_t count, const std::wstring& reason) {
    if (count == 0) return;
    refused_ += count;
    FolderAccount* f = At(folder);
    if (f == nullptr) {
        Note(reason);
        return;
    }
    f->refused += count;
    if (f->refusals.size() < kKeptPerFolder) f->refusals.push_back({0, L"", reason});
}

void SaveAccount::Note(const std::wstring& text) {
    // Compared with the kept notes only, so a text dropped for lack of room is counted again each
    // time it comes.
    if (text.empty() || std::find(notes_.begin(), notes_.end(), text) != notes_.end()) return;
    if (notes_.size() < kKeptNotes)
        notes_.push_back(text);
    else
        ++notesDropped_;
}

void SaveAccount::FolderNotice(size_t folder, const std::wstring& text) {
    if (FolderAccount* f = At(folder)) f->notice = f->notice.empty() ? text : f->notice + L" " + text;
}

void SaveAccount::End(SaveEnd how, const std::wstring& reason) {
    end_ = how;
    endReason_ = reason;
}

// Items already there count as held by the output: none saved, 5 already there and 1 refused is
// Partial. A save stopped before its first item is Nothing, though nothing was refused.
SaveAccount::Verdict SaveAccount::verdict() const {
    const bool whole = end_ == SaveEnd::Finished && refused_ == 0 && notes_.empty() && notesDropped_ == 0 &&
                       std::none_of(folders_.begin(), folders_.end(),
                                    [](const FolderAccount& f) { return !f.problem.empty(); });
    if (whole) return Verdict::Complete;
    return saved_ + alreadyThere_ > 0 ? Verdict::Partial : Verdict::Nothing;
}

std::vector<std::wstring> SaveAccount::FirstReasons(size_t n) const {
    std::vector<std::wstring> out;
    auto add = [&](const std::wstring& r) {
        if (out.size() < n && !r.empty() && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    };
    add(endReason_);
    for (const std::wstring& note : notes_) add(note);
    // One per folder: a folder's items mostly fail alike, each with its own
    // file named.
    for (const FolderAccount& f : folders_) {
        add(f.problem);
        // Skipped when the folder has a problem, since its items are refused with that same
        // reason.
        if (f.problem.empty() && !f.refusals.empty()) add(f.refusals.front().reason);
    }
    return out;
}

std::wstring SaveAccount::Summary() const {
    // Items already there stay out of this sum: 3 saved, 1 refused and 5 already there reads "3 of
    // 4 item(s) saved, 1 not saved, 5 already there from an earlier save."
    const uint64_t met = saved_ + refused_;
    std::wstring s;
    if (refused_ == 0)
        s = std::to_wstring(saved_) + L" item(s) saved";
    else if (saved_ == 0)
        s = L"No item saved, " + std::to_wstring(refused_) + L" not saved";
    else
        s = std::to_wstring(saved_) + L" of " + std::to_wstring(met) + L" item(s) saved, " +
            std::to_wstring(refused_) + L" not saved";
    if (alreadyThere_ != 0)
        s += L", " + std::to_wstring(alreadyThere_) + L" already there from an earlier save";
    switch (end_) {
        case SaveEnd::Finished: break;
        case SaveEnd::Stopped: s += L"; stopped by the user"; break;
        case SaveEnd::Cancelled: s += L"; ended: no shorter destination was chosen"; break;
        case SaveEnd::Failed: s += L"; the save could not go on"; break;
    }
    return s + L".";
}

}  // namespace export_
