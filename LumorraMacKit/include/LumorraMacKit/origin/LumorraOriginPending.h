#pragma once

#include "LumorraMacKit/origin/LumorraOriginEvent.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The content of the pending trust-event file: one compact JSON object.
struct LumorraOriginPending {
    std::int64_t version = 1;
    std::vector<LumorraOriginEvent> events;  // oldest first
    std::optional<double> nextFlushAt;       // milliseconds since 1970
    std::optional<std::int64_t> failures;

    bool operator==(const LumorraOriginPending&) const = default;

    // Any version is decoded; "version" and "events" are required, and each event's six plain
    // fields. Throws core::StrictJsonError or core::JsonReadError.
    static LumorraOriginPending decode(std::span<const std::uint8_t> bytes);
    // Optional fields are written only when present. Throws core::JsonWriteError for text that is not
    // UTF-8 or a number that is not finite.
    std::string encode() const;
};

}  // namespace lumorra::mackit
