#pragma once

#include "LumorraRemoteMac/controlplane/HostClaimedSession.h"
#include "LumorraRemoteMac/controlplane/HostPendingApproval.h"

#include <string>
#include <variant>
#include <vector>

namespace lumorra::host {

// The outcome of one session claim: a session to start, approvals waiting for the user (in the
// service's order), a request to release the local privacy mode, or nothing to do.
struct HostSessionClaim {
    struct Session {
        HostClaimedSession session;
        bool operator==(const Session&) const = default;
    };
    struct Approvals {
        std::vector<HostPendingApproval> approvals;
        bool operator==(const Approvals&) const = default;
    };
    struct PrivacyRelease {
        std::string requestId;
        bool operator==(const PrivacyRelease&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<Session, Approvals, PrivacyRelease, None> value = None{};

    bool operator==(const HostSessionClaim&) const = default;
};

}  // namespace lumorra::host
