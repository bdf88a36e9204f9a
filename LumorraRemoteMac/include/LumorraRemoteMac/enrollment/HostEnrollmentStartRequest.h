#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// What the host announces when an enrolment starts. The access token travels as the bearer credential,
// never in the body.
struct HostEnrollmentStartRequest {
    std::string algorithm;
    std::vector<std::uint8_t> publicKey;
    std::string displayName;
    std::string appVersion;
    std::string accessToken;
    std::optional<std::string> machineId;
    std::optional<std::string> hardwareName;
    std::optional<std::string> hardwareModel;
    std::optional<std::string> osVersion;
    bool operator==(const HostEnrollmentStartRequest&) const = default;
};

}  // namespace lumorra::host
