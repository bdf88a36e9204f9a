#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumorra::ring {

// The ring's two pairing slots as its last complete slot report gave them.
struct RingSlotOverview {
    std::int64_t selected = 0;   // 0 to 2
    std::int64_t boundMask = 0;  // bit 0 the phone's slot, bit 1 the Mac's
    std::int64_t flags = 0;      // 0 to 255, uninterpreted
    std::string phoneName;
    std::string macName;
    bool fresh = false;       // built from a report of the current connection
    double observedAt = 0;    // seconds since 1970

    // The seven keys of the snapshot's "slots"; also the stored JSON form.
    nlohmann::json dictionary() const;
    nlohmann::json toJson() const { return dictionary(); }
    // All seven keys required with their types (an integer for "selected", a bool for "fresh").
    static RingSlotOverview fromJson(const core::JsonReader& reader);

    bool operator==(const RingSlotOverview&) const = default;
};

}  // namespace lumorra::ring
