// The dates of all-day events: stored as the midnights of the zone they were
// made in, laid out by those dates in any zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/all_day.h"

namespace {

constexpr uint64_t kTicksPerMinute = 600000000;

// Days since 1601-01-01 of a Gregorian date.
int64_t DayNumber(int y, int m, int d) {
    const int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045 - 2305814;
}

// The UTC FILETIME of local midnight of a date in a zone `offset` minutes
// east of UTC.
uint64_t LocalMidnight(int y, int m, int d, int offset) {
    return static_cast<uint64_t>(DayNumber(y, m, d) * 1440 - offset) * kTicksPerMinute;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A zone definition as Outlook writes one: a header with the zone's key
// name, then one 66-byte rule per bias set {bias, standard, daylight}.
std::vector<uint8_t> ZoneDefinition(const std::vector<std::vector<int32_t>>& rules) {
    const std::u16string key = u"Test Zone";
    const size_t header = 2 + 2 + 2 + key.size() * 2 + 2;  // after the size field
    std::vector<uint8_t> b(4 + header + rules.size() * 66, 0);
    b[0] = 2;
    b[1] = 1;
    Put16(b, 2, static_cast<uint16_t>(header));
    Put16(b, 4, 2);
    Put16(b, 6, static_cast<uint16_t>(key.size()));
    for (size_t i = 0; i < key.size(); ++i) Put16(b, 8 + 2 * i, key[i]);
    Put16(b, 4 + header - 2, static_cast<uint16_t>(rules.size()));
    for (size_t r = 0; r < rules.size(); ++r) {
        const size_t at = 4 + header + r * 66;
        b[at] = 2;
        b[at + 1] = 1;
        Put16(b, at + 2, 0x3E);
        Put32(b, at + 22, rules[r][0]);
        Put32(b, at + 26, rules[r][1]);
        Put32(b, at + 30, rules[r][2]);
    }
    return b;
}

TEST(AllDayDates, EventsKeepTheDatesTheyWereMadeFor) {
    const std::vector<uint8_t> pacific = ZoneDefinition({{480, 0, -60}});
    const std::vector<uint8_t> tokyo = ZoneDefinition({{-540, 0, 0}});
    const std::vector<uint8_t> auckland = ZoneDefinition({{-720, 0, -60}});
    const std::vector<uint8_t> kiritimati = ZoneDefinition({{-840, 0, 0}});
    // A zone whose rules changed: the event's year uses the second rule.
    const std::vector<uint8_t> moved = ZoneDefinition({{300, 0, -60}, {-180, 0, 0}});
    struct Case {
        const char* name;
        uint64_t start, end;
        const std::vector<uint8_t>* zone;
        int64_t first, end_;
    };
    const Case cases[] = {
        {"Pacific daylight, three days", LocalMidnight(2021, 8, 15, -420), LocalMidnight(2021, 8, 18, -420), &pacific,
         DayNumber(2021, 8, 15), DayNumber(2021, 8, 18)},
        {"Pacific standard, one day", LocalMidnight(2021, 12, 25, -480), LocalMidnight(2021, 12, 26, -480), &pacific,
         DayNumber(2021, 12, 25), DayNumber(2021, 12, 26)},
        {"Tokyo, the day before in UTC", LocalMidnight(2022, 1, 1, 540), LocalMidnight(2022, 1, 2, 540), &tokyo,
         DayNumber(2022, 1, 1), DayNumber(2022, 1, 2)},
        {"Auckland daylight, twelve hours would round wrong", LocalMidnight(2022, 1, 10, 780),
         LocalMidnight(2022, 1, 12, 780), &auckland, DayNumber(2022, 1, 10), DayNumber(2022, 1, 12)},
        {"Kiritimati, fourteen hours ahead", LocalMidnight(2023, 3, 1, 840), LocalMidnight(2023, 3, 2, 840),
         &kiritimati, DayNumber(2023, 3, 1), DayNumber(2023, 3, 2)},
        {"second rule of a zone that moved", LocalMidnight(2020, 6, 1, 180), LocalMidnight(2020, 6, 3, 180), &moved,
         DayNumber(2020, 6, 1), DayNumber(2020, 6, 3)},
        {"no zone: nearest UTC midnights", LocalMidnight(2021, 8, 15, -420), LocalMidnight(2021, 8, 18, -420),
         nullptr, DayNumber(2021, 8, 15), DayNumber(2021, 8, 18)},
        {"no zone, east of UTC", LocalMidnight(2021, 8, 15, 330), LocalMidnight(2021, 8, 16, 330), nullptr,
         DayNumber(2021, 8, 15), DayNumber(2021, 8, 16)},
        {"zone that does not fit: rounding", LocalMidnight(2021, 8, 15, 120), LocalMidnight(2021, 8, 16, 120),
         &pacific, DayNumber(2021, 8, 15), DayNumber(2021, 8, 16)},
        {"no length: one day", LocalMidnight(2021, 8, 15, 0), LocalMidnight(2021, 8, 15, 0), nullptr,
         DayNumber(2021, 8, 15), DayNumber(2021, 8, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto zone = c.zone;
        const auto dates = render::AllDayDatesOf(c.start, c.end, zone ? zone->data() : nullptr, zone ? zone->size() : 0);
        ASSERT_TRUE(dates.has_value());
        EXPECT_EQ(dates->firstDay, c.first);
        EXPECT_EQ(dates->endDay, c.end_);
    }
    EXPECT_FALSE(render::AllDayDatesOf(0, LocalMidnight(2021, 8, 15, 0), nullptr, 0));
    EXPECT_FALSE(render::AllDayDatesOf(LocalMidnight(2021, 8, 16, 0), LocalMidnight(2021, 8, 15, 0), nullptr, 0));
}

// A damaged zone definition is read no further than it goes: a rule count
// past the end, a header size past the end, a cut rule, another version.
TEST(AllDayDates, DamagedZoneDefinitionsAreReadWithinTheirBounds) {
    const uint64_t start = LocalMidnight(2021, 8, 15, -420), end = LocalMidnight(2021, 8, 16, -420);
    std::vector<uint8_t> manyRules = ZoneDefinition({{480, 0, -60}});
    Put16(manyRules, 4 + (manyRules[2] | (manyRules[3] << 8)) - 2, 0xFFFF);
    std::vector<uint8_t> longHeader = ZoneDefinition({{480, 0, -60}});
    Put16(longHeader, 2, 0xFFFF);
    std::vector<uint8_t> cut = ZoneDefinition({{480, 0, -60}});
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> version = ZoneDefinition({{480, 0, -60}});
    version[0] = 1;
    std::vector<uint8_t> absurdBias = ZoneDefinition({{0x7FFFFFFF, 0x7FFFFFFF, -60}});
    for (std::vector<uint8_t>* zone : {&manyRules, &longHeader, &cut, &version, &absurdBias}) {
        // Each copy is handed over at exactly its own length, so a reader
        // that strays past it is caught by the sanitizer builds.
        const std::vector<uint8_t> exact(*zone);
        const auto dates = render::AllDayDatesOf(start, end, exact.data(), exact.size());
        ASSERT_TRUE(dates.has_value());
        EXPECT_EQ(dates->firstDay, DayNumber(2021, 8, 15));
        EXPECT_EQ(dates->endDay, DayNumber(2021, 8, 16));
    }
    const uint8_t tiny[3] = {2, 1, 0};
    EXPECT_TRUE(render::AllDayDatesOf(start, end, tiny, sizeof tiny).has_value());
}

}  // namespace
