#include "LumorraRemoteProtocol/transport/RemoteConnectionStatistics.h"

#include <cmath>

namespace lumorra::protocol {

namespace {
std::optional<double> keptWithin(std::optional<double> value, double lowest, double highest) noexcept {
    // NaN fails both comparisons and is dropped with the rest.
    if (value && std::isfinite(*value) && *value >= lowest && *value <= highest) return value;
    return std::nullopt;
}
}  // namespace

RemoteConnectionStatistics::RemoteConnectionStatistics(std::optional<double> roundTripTimeMs,
                                                       std::optional<double> packetLossFraction,
                                                       std::optional<double> receivedVideoBitrateBps) noexcept
    : roundTripTimeMs_(keptWithin(roundTripTimeMs, 0, INFINITY)),
      packetLossFraction_(keptWithin(packetLossFraction, 0, 1)),
      receivedVideoBitrateBps_(keptWithin(receivedVideoBitrateBps, 0, INFINITY)) {}

}  // namespace lumorra::protocol
