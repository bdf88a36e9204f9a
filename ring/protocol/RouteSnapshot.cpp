/*
 * Converts a route snapshot to JSON and back, with all five numbers required on reading.
 */
#include "ring/protocol/RouteSnapshot.h"

namespace lumorra::ring::RingProtocol {

nlohmann::json RouteSnapshot::toJson() const {
    return {{"accountRev", accountRev},
            {"phoneRouteRev", phoneRouteRev},
            {"voiceRingRev", voiceRingRev},
            {"contextToken", contextToken},
            {"unix", unix}};
}

RouteSnapshot RouteSnapshot::fromJson(const core::JsonReader& reader) {
    // The values share one type and are matched by position, so two swapped entries would compile
    // and exchange their fields.
    return {reader.required<std::uint32_t>("accountRev"), reader.required<std::uint32_t>("phoneRouteRev"),
            reader.required<std::uint32_t>("voiceRingRev"), reader.required<std::uint32_t>("contextToken"),
            reader.required<std::uint32_t>("unix")};
}

}  // namespace lumorra::ring::RingProtocol
