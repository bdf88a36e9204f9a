#pragma once

#include "LumorraRemoteMac/identity/HostCredential.h"

#include <variant>

namespace lumorra::host {

struct HostEnrollmentApproved {
    HostCredential credential;
    bool operator==(const HostEnrollmentApproved&) const = default;
};
struct HostEnrollmentPending {
    bool operator==(const HostEnrollmentPending&) const = default;
};
struct HostEnrollmentExpired {
    bool operator==(const HostEnrollmentExpired&) const = default;
};

// What one poll learns: approved with the credential, not decided yet, or the device code expired.
using HostEnrollmentPollResult = std::variant<HostEnrollmentApproved, HostEnrollmentPending, HostEnrollmentExpired>;

}  // namespace lumorra::host
