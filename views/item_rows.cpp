/*
 * Packs the grid's rows into fixed-size records plus one shared run of UTF-8 text, and works out
 * sort orders over them. Add converts and appends, Text gives a view into the shared text, and Get
 * rebuilds a full row with wide strings. The sort functions leave the store as it is and return
 * row indexes in display order, after making all their keys first. A view from Text holds only
 * until the next Add or Clear, since both may move or drop the bytes.
 */
#include "views/item_rows.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <numeric>

#include "platform/text.h"

void ItemRowStore::Clear() {
    rows_.clear();
    // Clearing alone would keep the capacity, and MemoryBytes would go on counting it.
    rows_.shrink_to_fit();
    arena_.clear();
    arena_.shrink_to_fit();
}

void ItemRowStore::Add(const ItemRow& row) {
    Packed p{};
    p.nid = row.nid;
    p.dataBid = row.dataBid;
    p.subBid = row.subBid;
    // Taken before the first put, as the arena grows with each one. The order from, subject, date
    // is the layout Text counts on.
    p.text = arena_.size();
    // A text longer than this is cut: nobody reads a subject of 64 KB in a grid.
    auto put = [&](const std::wstring& w) {
        std::string u = platform::WideToUtf8(w);
        if (u.size() > 65535) u.resize(65535);
        arena_ += u;
        return static_cast<uint32_t>(u.size());
    };
    p.fromLen = put(row.from);
    p.subjectLen = put(row.subject);
    p.dateLen = put(row.date);
    // The clamp keeps the value within int8_t: 200 would otherwise wrap to -56, and is stored as
    // 100.
    p.importance = static_cast<int8_t>(std::clamp(row.importanceImage, -1, 100));
    p.kind = static_cast<int8_t>(std::clamp(row.kindImage, -1, 100));
    p.attachment = static_cast<int8_t>(std::clamp(row.attachmentImage, -1, 100));
    p.lost = row.lost;
    p.unread = row.unread;
    rows_.push_back(p);
}

// Only the start of the row is stored, so later fields are found by adding lengths: with lengths 5
// and 12 the date begins 17 bytes in. The index is not checked.
std::string_view ItemRowStore::Text(size_t index, Field field) const {
    const Packed& p = rows_[index];
    const char* base = arena_.data() + p.text;
    switch (field) {
        case kFrom: return {base, p.fromLen};
        case kSubject: return {base + p.fromLen, p.subjectLen};
        default: return {base + p.fromLen + p.subjectLen, p.dateLen};
    }
}

ItemRow ItemRowStore::Get(size_t index) const {
    const Packed& p = rows_[index];
    ItemRow r;
    r.importanceImage = p.importance;
    r.kindImage = p.kind;
    r.attachmentImage = p.attachment;
    r.from = platform::Utf8ToWide(std::string(Text(index, kFrom)));
    r.subject = platform::Utf8ToWide(std::string(Text(index, kSubject)));
    r.date = platform::Utf8ToWide(std::string(Text(index, kDate)));
    r.lost = p.lost;
    r.unread = p.unread;
    r.nid = p.nid;
    r.dataBid = p.dataBid;
    r.subBid = p.subBid;
    return r;
}

// Collects runs of digits and ignores all else, AM and PM included, since the hour is already on
// the 24-hour clock. The example below gives 200601021000.
uint64_t DateSortKey(std::string_view t) {
    // "Mon 01/02/2006 10:00 AM": month, day, year, hour, minute.
    uint64_t n[5] = {};
    size_t count = 0;
    bool in = false;
    for (char c : t) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!in && count == 5) break;
            if (!in) n[count++] = 0;
            uint64_t& v = n[count - 1];
            // Further digits are dropped once a number has nine, so the key built below cannot
            // overflow 64 bits.
            if (v < 100000000) v = v * 10 + static_cast<uint64_t>(c - '0');
            in = true;
        } else {
            in = false;
        }
    }
    // The 0 puts such rows first when ascending and last when descending.
    if (count < 5 || n[0] > 12 || n[1] > 31 || n[3] > 23 || n[4] > 59) return 0;
    return ((((n[2] * 100 + n[0]) * 100 + n[1]) * 100 + n[3]) * 100) + n[4];
}

std::string FoldedSortText(std::string_view u) {
    const bool ascii = std::all_of(u.begin(), u.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string s(u);
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    std::wstring w = platform::Utf8ToWide(std::string(u));
    for (wchar_t& c : w) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return platform::WideToUtf8(w);
}

namespace {

// Index order of `n` rows under `less` (a strict weak order on row
// indexes); descending turns the comparison round rather than the result,
// so equal rows keep the listing's order both ways.
template <class Less>
std::vector<uint32_t> StableOrder(size_t n, bool ascending, Less less) {
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    if (ascending)
        std::stable_sort(order.begin(), order.end(), less);
    else
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return less(b, a); });
    return order;
}

}  // namespace

std::vector<uint32_t> SortedByText(const ItemRowStore& rows, ItemRowStore::Field field, bool ascending) {
    // Every row's folded text in one arena.
    const size_t n = rows.size();
    std::string arena;
    // Offsets and not pointers, because the arena may move while it grows; its base address is
    // taken only after the last append.
    std::vector<std::pair<size_t, uint32_t>> at(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string key = FoldedSortText(rows.Text(i, field));
        at[i] = {arena.size(), static_cast<uint32_t>(key.size())};
        arena += key;
    }
    const char* base = arena.data();
    return StableOrder(n, ascending, [&](uint32_t a, uint32_t b) {
        return std::string_view(base + at[a].first, at[a].second) < std::string_view(base + at[b].first, at[b].second);
    });
}

// keys[i] belongs to row i. Keys 5, 2, 5 give the order 1, 0, 2 ascending and 0, 2, 1 descending.
std::vector<uint32_t> SortedByNumber(const std::vector<uint64_t>& keys, bool ascending) {
    return StableOrder(keys.size(), ascending, [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
}
