#pragma once

#include <optional>

namespace lumorra::protocol {

// One sample of connection quality. Construction keeps only valid values: a round-trip time and a
// bitrate that are finite and at least 0, a loss fraction that is finite and within [0, 1]; any other
// value becomes absent.
class RemoteConnectionStatistics {
public:
    RemoteConnectionStatistics() = default;
    RemoteConnectionStatistics(std::optional<double> roundTripTimeMs, std::optional<double> packetLossFraction,
                               std::optional<double> receivedVideoBitrateBps) noexcept;

    const std::optional<double>& roundTripTimeMs() const noexcept { return roundTripTimeMs_; }
    const std::optional<double>& packetLossFraction() const noexcept { return packetLossFraction_; }
    const std::optional<double>& receivedVideoBitrateBps() const noexcept { return receivedVideoBitrateBps_; }

    bool operator==(const RemoteConnectionStatistics&) const = default;

private:
    std::optional<double> roundTripTimeMs_;
    std::optional<double> packetLossFraction_;
    std::optional<double> receivedVideoBitrateBps_;
};

}  // namespace lumorra::protocol
