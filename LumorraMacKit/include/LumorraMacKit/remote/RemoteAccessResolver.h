#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/MacAppPhase.h"
#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraRemoteProtocol/host/RemoteHostStatus.h"

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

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

// How remote access stands, for the agents' app model.
namespace presentation {
struct SignedOut {
    bool operator==(const SignedOut&) const = default;
};
struct IncomingSession {
    std::string controllerName;
    bool operator==(const IncomingSession&) const = default;
};
struct InSession {
    bool canControl = false;
    bool operator==(const InSession&) const = default;
};
struct Reconnecting {
    bool operator==(const Reconnecting&) const = default;
};
struct TransferringFiles {
    bool operator==(const TransferringFiles&) const = default;
};
struct Paused {
    bool operator==(const Paused&) const = default;
};
struct Failed {
    std::string code;
    bool operator==(const Failed&) const = default;
};
struct CheckingPermissions {
    bool operator==(const CheckingPermissions&) const = default;
};
struct RestartRequired {
    bool operator==(const RestartRequired&) const = default;
};
struct NeedsPermissions {
    std::vector<MacPermission> missing;  // sorted by text
    bool operator==(const NeedsPermissions&) const = default;
};
struct Online {
    bool operator==(const Online&) const = default;
};
struct HostNotReady {
    protocol::RemoteHostStatus status = protocol::RemoteHostStatus::unknown;
    bool operator==(const HostNotReady&) const = default;
};
struct NotEnabled {
    bool operator==(const NotEnabled&) const = default;
};
}  // namespace presentation

using RemoteAccessPresentation =
    std::variant<presentation::SignedOut, presentation::IncomingSession, presentation::InSession,
                 presentation::Reconnecting, presentation::TransferringFiles, presentation::Paused,
                 presentation::Failed, presentation::CheckingPermissions, presentation::RestartRequired,
                 presentation::NeedsPermissions, presentation::Online, presentation::HostNotReady,
                 presentation::NotEnabled>;

// Reduces the model's input to one presentation: sign-in first, then a session's phase, the pause
// switch, failures, permissions and last the host agent's status. A presence success has no age limit,
// so `now` does not change the result.
struct RemoteAccessResolver {
    RemoteAccessResolver() = delete;

    static RemoteAccessPresentation resolve(const RemoteAccessInput& input, core::WallPoint now);
};

}  // namespace lumorra::mackit
