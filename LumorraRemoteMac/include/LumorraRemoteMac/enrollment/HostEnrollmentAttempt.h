#pragma once

#include <cstdint>
#include <string>

namespace lumorra::host {

// One enrolment attempt as the service started it; the device code authorises its proof and polls.
struct HostEnrollmentAttempt {
    std::string id;
    std::string deviceCode;
    std::string challenge;
    std::int64_t expiresAt = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::int64_t intervalSeconds = 0;
    bool operator==(const HostEnrollmentAttempt&) const = default;
};

}  // namespace lumorra::host
