#include "views/item_rows.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

void ItemRowStore::Clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    arena_.clear();
    arena_.shrink_to_fit();
}

void ItemRowStore::Add(const ItemRow& row) {
    Packed p{};
    p.nid = row.nid;
    p.dataBid = row.dataBid;
    p.subBid = row.subBid;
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
    p.importance = static_cast<int8_t>(std::clamp(row.importanceImage, -1, 100));
    p.kind = static_cast<int8_t>(std::clamp(row.kindImage, -1, 100));
    p.attachment = static_cast<int8_t>(std::clamp(row.attachmentImage, -1, 100));
    p.lost = row.lost;
    p.unread = row.unread;
    rows_.push_back(p);
}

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

uint64_t DateSortKey(std::string_view t) {
    // "Mon 01/02/2006 10:00 AM": month, day, year, hour, minute.
    std::vector<uint64_t> n;
    uint64_t v = 0;
    bool in = false;
    for (char c : t) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            in = true;
        } else if (in) {
            n.push_back(v);
            v = 0;
            in = false;
        }
    }
    if (in) n.push_back(v);
    if (n.size() < 5 || n[0] > 12 || n[1] > 31 || n[3] > 23 || n[4] > 59) return 0;
    return ((((n[2] * 100 + n[0]) * 100 + n[1]) * 100 + n[3]) * 100) + n[4];
}
