#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace store {
class PstStore;
class PropertyList;
}  // namespace store

namespace render {

// The calendar dates an all-day event covers, as days since 1601-01-01:
// `firstDay` the first, `endDay` the day after the last.
struct AllDayDates {
    int64_t firstDay = 0;
    int64_t endDay = 0;
};

// An all-day event is stored as the midnights that begin and end it in the
// time zone it was made in, written as UTC. Drawn in another zone those
// instants fall inside the days before or after, so the event is laid out
// by the dates it was made for: the offset of its zone definition (a
// TZDEFINITION stream; standard or daylight, whichever turns both times into
// midnights), else the nearest UTC midnights (right for zones within twelve
// hours of UTC). Nothing when the times are missing or out of order.
std::optional<AllDayDates> AllDayDatesOf(uint64_t startFileTime, uint64_t endFileTime, const uint8_t* zoneDefinition,
                                         size_t zoneDefinitionLength);

// The dates of an appointment flagged all-day (PidLidAppointmentSubType),
// with its start and end and its start's zone read through the store's map;
// nothing for an item that is not flagged all-day.
std::optional<AllDayDates> AllDayDatesOf(const store::PstStore& st, const store::PropertyList& props,
                                         uint64_t startFileTime, uint64_t endFileTime);

}  // namespace render
