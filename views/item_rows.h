#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sinks/item_list_sink.h"

// The rows of the item grid, kept compact: a folder may hold a hundred
// thousand items, and the grid draws only the rows on screen, so the texts
// live in one UTF-8 arena and a row costs a few dozen bytes besides them.
class ItemRowStore {
public:
    void Clear();
    void Add(const ItemRow& row);
    size_t size() const { return rows_.size(); }
    ItemRow Get(size_t index) const;

    enum Field { kFrom = 0, kSubject = 1, kDate = 2 };
    // One text as UTF-8 bytes (pointer and length into the arena).
    std::string_view Text(size_t index, Field field) const;
    int ImportanceImage(size_t i) const { return rows_[i].importance; }
    int KindImage(size_t i) const { return rows_[i].kind; }
    int AttachmentImage(size_t i) const { return rows_[i].attachment; }
    bool Lost(size_t i) const { return rows_[i].lost; }
    bool Unread(size_t i) const { return rows_[i].unread; }

    // Bytes held, arena included.
    size_t MemoryBytes() const { return rows_.capacity() * sizeof(Packed) + arena_.capacity(); }

private:
    struct Packed {
        uint64_t nid, dataBid, subBid;
        uint64_t text;  // arena offset of from, subject and date, one after the other
        uint32_t fromLen, subjectLen, dateLen;
        int8_t importance, kind, attachment;
        bool lost, unread;
    };
    std::vector<Packed> rows_;
    std::string arena_;
};

// The order of the rows sorted by a text field, compared without regard to
// case, or by a number per row; rows that compare equal keep the listing's
// order, ascending or descending. The keys are made once per sort, so a
// comparison is a plain compare of bytes or numbers.
std::vector<uint32_t> SortedByText(const ItemRowStore& rows, ItemRowStore::Field field, bool ascending);
std::vector<uint32_t> SortedByNumber(const std::vector<uint64_t>& keys, bool ascending);
// A text folded to lower case (UTF-8 in, UTF-8 out): the byte order of two
// folded texts is their case-blind code point order.
std::string FoldedSortText(std::string_view utf8);

// A sort key of a grid date text ("%a %m/%d/%Y %H:%M %p"): the digits as
// YYYYMMDDHHMM, 0 for an empty or odd text.
uint64_t DateSortKey(std::string_view dateText);
