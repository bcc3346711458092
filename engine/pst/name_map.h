#pragma once

// The store's own name-to-id map: named properties get ids 0x8000 and up
// in the order they are first met.

#include <cstdint>
#include <map>
#include <vector>

#include "engine/message.h"
#include "engine/pst/ltp_writer.h"

namespace engine::pst {

class NameMap {
public:
    // Starts with two names every Outlook store knows, so that no stream
    // of the map is empty (readers refuse a map without entries).
    NameMap();
    // The property id of `name`, adding it when new; 0 when the map is full.
    uint16_t IdOf(const PropertyName& name);
    size_t Count() const { return names_.size(); }
    // The map's node (0x61) as a property context.
    void Fill(PcBuilder& pc) const;

    static constexpr uint32_t kBuckets = 251;

private:
    uint16_t GuidIndex(const Guid& g);
    std::vector<PropertyName> names_;
    std::map<std::vector<uint8_t>, uint16_t> lookup_;
    std::vector<Guid> guids_;   // index 3 and up
};

}  // namespace engine::pst
