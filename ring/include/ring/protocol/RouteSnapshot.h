#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace lumorra::ring::RingProtocol {

// The revisions of the routing state that the Mac and the ring compare.
struct RouteSnapshot {
    std::uint32_t accountRev = 0;
    std::uint32_t phoneRouteRev = 0;
    std::uint32_t voiceRingRev = 0;
    std::uint32_t contextToken = 0;
    std::uint32_t unix = 0;  // seconds since 1970

    // The five keys, all required, each an unsigned 32-bit number.
    nlohmann::json toJson() const;
    static RouteSnapshot fromJson(const core::JsonReader& reader);

    bool operator==(const RouteSnapshot&) const = default;
};

}  // namespace lumorra::ring::RingProtocol
