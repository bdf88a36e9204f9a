#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraMacKit/remote/RemoteControllerIdentity.h"

#include <set>
#include <string>
#include <variant>

namespace lumorra::mackit {

// The phases of the remote-access app model.
struct PermissionsRequiredPhase {
    std::set<MacPermission> missing;
    bool operator==(const PermissionsRequiredPhase&) const = default;
};
struct IncomingSessionPhase {
    RemoteControllerIdentity controller;
    bool operator==(const IncomingSessionPhase&) const = default;
};
struct ConnectingPhase {
    RemoteControllerIdentity controller;
    bool operator==(const ConnectingPhase&) const = default;
};
struct ControlledPhase {
    RemoteControllerIdentity controller;
    core::WallPoint connectedAt;
    bool operator==(const ControlledPhase&) const = default;
};
struct ReconnectingPhase {
    RemoteControllerIdentity controller;
    int attempt = 0;
    bool operator==(const ReconnectingPhase&) const = default;
};
struct TransferringFilesPhase {
    RemoteControllerIdentity controller;
    bool operator==(const TransferringFilesPhase&) const = default;
};
struct SetupFailedPhase {
    std::string code;
    bool operator==(const SetupFailedPhase&) const = default;
};
struct SignedOutPhase {
    bool operator==(const SignedOutPhase&) const = default;
};
struct LinkingPhase {
    bool operator==(const LinkingPhase&) const = default;
};
struct OnlinePhase {
    bool operator==(const OnlinePhase&) const = default;
};
struct RevokedPhase {
    bool operator==(const RevokedPhase&) const = default;
};

using MacAppPhase = std::variant<PermissionsRequiredPhase, IncomingSessionPhase, ConnectingPhase, ControlledPhase,
                                 ReconnectingPhase, TransferringFilesPhase, SetupFailedPhase, SignedOutPhase,
                                 LinkingPhase, OnlinePhase, RevokedPhase>;

// Whether the phase is one of the five session phases.
bool isSessionPhase(const MacAppPhase& phase) noexcept;

}  // namespace lumorra::mackit
