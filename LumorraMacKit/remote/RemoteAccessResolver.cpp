#include "LumorraMacKit/remote/RemoteAccessResolver.h"

#include <optional>

namespace lumorra::mackit {

namespace {

// What a session's phase alone decides.
std::optional<RemoteAccessPresentation> bySession(const RemoteAccessInput& input) {
    const MacAppPhase& phase = input.sessionPhase;
    if (const auto* incoming = std::get_if<IncomingSessionPhase>(&phase)) {
        return presentation::IncomingSession{incoming->controller.displayName};
    }
    if (std::holds_alternative<ConnectingPhase>(phase)) return presentation::InSession{false};
    if (std::holds_alternative<ControlledPhase>(phase)) {
        return presentation::InSession{!input.missingPermissions.contains(MacPermission::accessibility)};
    }
    if (std::holds_alternative<ReconnectingPhase>(phase)) return presentation::Reconnecting{};
    if (std::holds_alternative<TransferringFilesPhase>(phase)) return presentation::TransferringFiles{};
    return std::nullopt;
}

}  // namespace

RemoteAccessPresentation RemoteAccessResolver::resolve(const RemoteAccessInput& input, core::WallPoint) {
    if (!input.isAuthenticated) return presentation::SignedOut{};
    if (auto session = bySession(input)) return *session;
    if (input.isPausedByUser) return presentation::Paused{};
    if (const auto* failed = std::get_if<SetupFailedPhase>(&input.sessionPhase)) {
        return presentation::Failed{failed->code};
    }
    if (std::holds_alternative<RevokedPhase>(input.sessionPhase)) return presentation::Failed{"access_revoked"};
    if (input.isCheckingPermissions) return presentation::CheckingPermissions{};
    if (!input.missingPermissions.empty()) {
        if (input.screenCaptureGuidedSinceLaunch) return presentation::RestartRequired{};
        // The set is ordered by the permissions' texts.
        return presentation::NeedsPermissions{{input.missingPermissions.begin(), input.missingPermissions.end()}};
    }
    if (input.hasEnrollmentIntent) {
        if (input.observedStatus == protocol::RemoteHostStatus::ready) return presentation::Online{};
        return presentation::HostNotReady{input.observedStatus};
    }
    return presentation::NotEnabled{};
}

}  // namespace lumorra::mackit
