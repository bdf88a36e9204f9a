#pragma once

#include "LumorraMacKit/remote/MacPermission.h"
#include "LumorraRemoteProtocol/host/RemoteHostStatus.h"

#include <string>
#include <variant>
#include <vector>

namespace lumorra::mackit {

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

}  // namespace lumorra::mackit
