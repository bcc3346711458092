#pragma once

// Fixed-size records added in any order and read back once, sorted, with
// a bounded number of them in memory whatever their count: a full run is
// sorted and written to a scratch file, and the reading merges the runs.
// The index entries of a store of many gigabytes (a block entry per 8 KB)
// would otherwise grow the writer's memory with the store.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <type_traits>
#include <vector>

#include "platform/file_system.h"

namespace engine::pst {

template <class T, class Less>
class SortedSpill {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Records held in memory before a run goes to the scratch file, and
    // read back at a time from each run while merging.
    explicit SortedSpill(size_t runRecords = size_t{1} << 15, size_t readRecords = 512)
        : runRecords_(std::max<size_t>(runRecords, 1)), readRecords_(std::max<size_t>(readRecords, 1)) {}
    ~SortedSpill() {
        if (file_ != nullptr) std::fclose(file_);
    }
    SortedSpill(const SortedSpill&) = delete;
    SortedSpill& operator=(const SortedSpill&) = delete;

    // False when the scratch file could not take a full run (the records
    // are then lost: the caller fails its file).
    bool Add(const T& record) {
        run_.push_back(record);
        ++size_;
        return run_.size() < runRecords_ || WriteRun();
    }
    uint64_t size() const { return size_; }

    // Calls `visit` for every record, in order (records that compare equal
    // in the order they were added); false when a run could not be read
    // back. Call once, after the last Add.
    bool ForEachSorted(const std::function<void(const T&)>& visit) {
        std::stable_sort(run_.begin(), run_.end(), Less());
        if (runs_.empty()) {
            for (const T& r : run_) visit(r);
            return true;
        }
        struct Cursor {
            uint64_t next = 0, end = 0;  // records of the run still in the file
            std::vector<T> buffer;
            size_t at = 0;
            size_t run = 0;
        };
        std::vector<Cursor> cursors(runs_.size() + 1);
        for (size_t i = 0; i < runs_.size(); ++i) {
            cursors[i].next = runs_[i].first;
            cursors[i].end = runs_[i].first + runs_[i].second;
            cursors[i].run = i;
        }
        cursors.back().buffer = std::move(run_);  // the last run, still here
        cursors.back().run = runs_.size();
        bool ok = true;
        auto fill = [&](Cursor& c) {
            if (c.at < c.buffer.size() || c.next == c.end) return;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(readRecords_, c.end - c.next));
            c.buffer.resize(n);
            c.at = 0;
            if (!platform::SeekFile(file_, c.next * sizeof(T)) || std::fread(c.buffer.data(), sizeof(T), n, file_) != n) {
                ok = false;
                c.buffer.clear();
                c.next = c.end;
                return;
            }
            c.next += n;
        };
        // Ties go to the earlier run, which was added first.
        auto later = [&](size_t a, size_t b) {
            const T& x = cursors[a].buffer[cursors[a].at];
            const T& y = cursors[b].buffer[cursors[b].at];
            if (Less()(y, x)) return true;
            if (Less()(x, y)) return false;
            return cursors[a].run > cursors[b].run;
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
        for (size_t i = 0; i < cursors.size(); ++i) {
            fill(cursors[i]);
            if (cursors[i].at < cursors[i].buffer.size()) heap.push(i);
        }
        while (!heap.empty()) {
            const size_t i = heap.top();
            heap.pop();
            Cursor& c = cursors[i];
            visit(c.buffer[c.at++]);
            fill(c);
            if (c.at < c.buffer.size()) heap.push(i);
        }
        return ok;
    }

private:
    bool WriteRun() {
        if (file_ == nullptr) file_ = platform::OpenScratchFile();
        std::stable_sort(run_.begin(), run_.end(), Less());
        const bool ok = file_ != nullptr && platform::SeekFile(file_, written_ * sizeof(T)) &&
                        std::fwrite(run_.data(), sizeof(T), run_.size(), file_) == run_.size();
        if (ok) {
            runs_.push_back({written_, run_.size()});
            written_ += run_.size();
        }
        run_.clear();
        return ok;
    }

    size_t runRecords_, readRecords_;
    std::vector<T> run_;
    std::vector<std::pair<uint64_t, uint64_t>> runs_;  // first record and count of each run in the file
    uint64_t written_ = 0, size_ = 0;
    std::FILE* file_ = nullptr;
};

}  // namespace engine::pst
