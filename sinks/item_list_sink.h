#pragma once

#include <cstdint>
#include <string>

// The item list of a folder listing: grid rows, contact cards and planner
// appointments.
struct ItemRow {
    int importanceImage = -1;  // 2 high, 3 low, -1 none
    int kindImage = 0;
    int attachmentImage = -1;  // 5 with attachments, -1 none
    std::wstring from;
    std::wstring subject;
    std::wstring date;
    bool lost = false;         // red text and "Lost/Deleted"
    bool unread = false;       // grey background
    uint64_t nid = 0, dataBid = 0, subBid = 0;
};

struct PlannerAppointment {
    uint64_t startFileTime = 0, endFileTime = 0;
    std::wstring description;
    std::wstring location;  // where it takes place, as the item names it; may be empty
    uint32_t colour = 0;
    // An all-day event: the dates it covers (days since 1601-01-01, the end
    // exclusive), whatever zone it was made in.
    bool allDayEvent = false;
    int64_t firstDay = 0, endDay = 0;
};

class IItemListSink {
public:
    virtual ~IItemListSink() = default;
    // Empties the grid and the contact cards before a listing.
    virtual void Clear() = 0;
    virtual void AddRow(const ItemRow& row) = 0;
    virtual void AddContactCard(const std::wstring& renderedText) = 0;
    virtual void AddAppointment(const PlannerAppointment& appointment) = 0;
    // The grid lays itself out again (every 30 rows).
    virtual void RecalculateLayout() = 0;
    virtual size_t RowCount() const = 0;
};
