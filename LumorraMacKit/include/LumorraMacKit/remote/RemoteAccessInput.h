#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/MacAppPhase.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraRemoteProtocol/host/RemoteHostStatus.h"

#include <optional>
#include <set>

namespace lumorra::mackit {

// Everything an agent's remote-access model knows, as RemoteAccessResolver reads it.
struct RemoteAccessInput {
    bool isAuthenticated = false;
    bool isPausedByUser = false;
    bool hasEnrollmentIntent = false;
    bool isCheckingPermissions = false;
    std::set<MacPermission> missingPermissions;
    bool screenCaptureGuidedSinceLaunch = false;
    protocol::RemoteHostStatus observedStatus = protocol::RemoteHostStatus::unknown;
    std::optional<core::WallPoint> lastPresenceSuccessAt;
    MacAppPhase sessionPhase = SignedOutPhase{};
    bool operator==(const RemoteAccessInput&) const = default;
};

}  // namespace lumorra::mackit
