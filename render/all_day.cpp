#include "render/all_day.h"

#include <vector>

#include "render/item_text.h"
#include "store/property_list.h"
#include "store/types.h"

namespace render {
namespace {

constexpr int64_t kTicksPerMinute = 600000000;
constexpr int64_t kMinutesPerDay = 24 * 60;
constexpr uint32_t kLidAppointmentSubType = 0x8215;
constexpr uint32_t kLidTimeZoneDefinitionStartDisplay = 0x825E;

using store::Le16;
int32_t SignedLe32(const uint8_t* p) { return static_cast<int32_t>(store::Le32(p)); }

// The UTC offsets (minutes, local = UTC + offset) a TZDEFINITION's rules
// give: each rule's standard and daylight offset. A header of version 2
// carries the size of what follows its size field; each rule is 66 bytes
// with its biases at 22, 26 and 30.
std::vector<int32_t> ZoneOffsets(const uint8_t* d, size_t n) {
    std::vector<int32_t> out;
    if (d == nullptr || n < 6 || d[0] != 2) return out;
    const size_t rulesAt = 4 + size_t{Le16(d + 2)};
    if (rulesAt < 6 || rulesAt > n) return out;
    const size_t count = Le16(d + rulesAt - 2);
    constexpr size_t kRule = 66;
    for (size_t i = 0; i < count && rulesAt + (i + 1) * kRule <= n; ++i) {
        const uint8_t* r = d + rulesAt + i * kRule;
        const int64_t bias = SignedLe32(r + 22), standard = SignedLe32(r + 26), daylight = SignedLe32(r + 30);
        for (const int64_t b : {bias + standard, bias + daylight})
            if (b > -kMinutesPerDay && b < kMinutesPerDay) out.push_back(static_cast<int32_t>(-b));
    }
    return out;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<AllDayDates> AllDayDatesOf(uint64_t startFileTime, uint64_t endFileTime, const uint8_t* zoneDefinition,
                                         size_t zoneDefinitionLength) {
    if (startFileTime == 0 || endFileTime < startFileTime || endFileTime > (uint64_t{1} << 62)) return std::nullopt;
    const int64_t start = static_cast<int64_t>(startFileTime / kTicksPerMinute);
    const int64_t end = static_cast<int64_t>(endFileTime / kTicksPerMinute);
    AllDayDates dates;
    bool found = false;
    for (const int32_t offset : ZoneOffsets(zoneDefinition, zoneDefinitionLength)) {
        if ((start + offset) % kMinutesPerDay == 0 && (end + offset) % kMinutesPerDay == 0) {
            dates = {(start + offset) / kMinutesPerDay, (end + offset) / kMinutesPerDay};
            found = true;
            break;
        }
    }
    if (!found) {
        auto nearest = [](int64_t minutes) { return FloorDiv(minutes + kMinutesPerDay / 2, kMinutesPerDay); };
        dates = {nearest(start), nearest(end)};
    }
    if (dates.endDay <= dates.firstDay) dates.endDay = dates.firstDay + 1;
    return dates;
}

std::optional<AllDayDates> AllDayDatesOf(const store::PstStore& st, const store::PropertyList& props,
                                         uint64_t startFileTime, uint64_t endFileTime) {
    uint16_t id = 0;
    if (!NamedPropertyIdInSet(st, kPsetidAppointment, kLidAppointmentSubType, id)) return std::nullopt;
    const store::PropertyRecord* flag = props.FindProperty(id);
    if (flag == nullptr || flag->type != store::kPtypBoolean || (props.GetInt32(id) & 0xFF) == 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> zone;
    if (NamedPropertyIdInSet(st, kPsetidAppointment, kLidTimeZoneDefinitionStartDisplay, id))
        zone = props.GetBytes(id);
    return AllDayDatesOf(startFileTime, endFileTime, zone ? zone->data() : nullptr, zone ? zone->size() : 0);
}

}  // namespace render
