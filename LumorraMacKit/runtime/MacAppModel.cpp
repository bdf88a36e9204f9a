#include "LumorraMacKit/runtime/MacAppModel.h"

#include "LumorraMacKit/remote/RemoteAccessResolver.h"

#include <type_traits>
#include <utility>
#include <vector>

namespace lumorra::mackit {

namespace {

bool readFlag(const platform::UserDefaults& defaults, std::string_view key) {
    return defaults.boolean(std::string(key)).value_or(false);
}

// The names of the missing permissions in text order (the order of the set).
std::vector<std::string> permissionNames(const std::set<MacPermission>& missing) {
    std::vector<std::string> names;
    for (const MacPermission permission : missing) names.emplace_back(macPermissionText(permission));
    return names;
}

}  // namespace

MacAppModel::MacAppModel(MacAppPhase phase, bool remoteAccessEnabled, std::shared_ptr<platform::UserDefaults> defaults,
                         core::Clock& clock)
    : clock_(&clock), defaults_(std::move(defaults)), phase_(std::move(phase)) {
    screenCaptureGuidedSinceLaunch_ = readFlag(*defaults_, permissionsGuidedKey);
    remoteAccessPausedByUser_ = readFlag(*defaults_, pausedByUserKey);
    remoteAccessIntent_ = remoteAccessEnabled;
    launchAtLoginUserManaged_ = readFlag(*defaults_, launchAtLoginUserManagedKey);
    qualityPreset_ = MacQualityPresets::stored(*defaults_);
    launchAtLoginApprovalHintDismissed_ = readFlag(*defaults_, launchAtLoginApprovalHintDismissedKey);
}

MacAppModel::SubscriptionToken MacAppModel::subscribe(Subscriber subscriber) {
    const SubscriptionToken token = ++nextToken_;
    subscribers_.emplace(token, std::move(subscriber));
    return token;
}

void MacAppModel::unsubscribe(SubscriptionToken token) { subscribers_.erase(token); }

void MacAppModel::notify(Property property) {
    for (const auto& [token, subscriber] : subscribers_) subscriber(property);
}

template <class T>
void MacAppModel::write(T& field, T value, Property property) {
    field = std::move(value);
    notify(property);
}

void MacAppModel::setPhase(MacAppPhase phase) { write(phase_, std::move(phase), Property::phase); }
void MacAppModel::setPendingApproval(std::optional<host::HostPendingApproval> approval) {
    write(pendingApproval_, std::move(approval), Property::pendingApproval);
}
void MacAppModel::setMissingPermissions(std::set<MacPermission> missing) {
    write(missingPermissions_, std::move(missing), Property::missingPermissions);
}
void MacAppModel::setIsCheckingPermissions(bool checking) {
    write(isCheckingPermissions_, checking, Property::isCheckingPermissions);
}
void MacAppModel::setHasPermissionSnapshot(bool has) {
    write(hasPermissionSnapshot_, has, Property::hasPermissionSnapshot);
}
void MacAppModel::setObservedRemoteStatus(protocol::RemoteHostStatus status) {
    write(observedRemoteStatus_, status, Property::observedRemoteStatus);
}
void MacAppModel::setLastPresenceSuccessAt(std::optional<core::WallPoint> at) {
    write(lastPresenceSuccessAt_, at, Property::lastPresenceSuccessAt);
}
void MacAppModel::setScreenCaptureGuidedSinceLaunch(bool guided) {
    write(screenCaptureGuidedSinceLaunch_, guided, Property::screenCaptureGuidedSinceLaunch);
}
void MacAppModel::setRemoteAccessPausedByUser(bool paused) {
    defaults_->setBoolean(std::string(pausedByUserKey), paused);
    write(remoteAccessPausedByUser_, paused, Property::remoteAccessPausedByUser);
}
void MacAppModel::setRemoteAccessIntent(bool intent) {
    write(remoteAccessIntent_, intent, Property::remoteAccessIntent);
}
void MacAppModel::setLaunchAtLoginStatus(MacLaunchAtLoginStatus status) {
    write(launchAtLoginStatus_, status, Property::launchAtLoginStatus);
}
void MacAppModel::setLaunchAtLoginUpdateFailed(bool failed) {
    write(launchAtLoginUpdateFailed_, failed, Property::launchAtLoginUpdateFailed);
}
void MacAppModel::setLaunchAtLoginUserManaged(bool managed) {
    defaults_->setBoolean(std::string(launchAtLoginUserManagedKey), managed);
    write(launchAtLoginUserManaged_, managed, Property::launchAtLoginUserManaged);
}
void MacAppModel::setLaunchAtLoginApprovalHintPending(bool pending) {
    write(launchAtLoginApprovalHintPending_, pending, Property::launchAtLoginApprovalHintPending);
}
void MacAppModel::setQualityPreset(MacQualityPreset preset) {
    write(qualityPreset_, preset, Property::qualityPreset);
}
void MacAppModel::setPublishedHostId(std::optional<std::string> hostId) {
    write(publishedHostId_, std::move(hostId), Property::publishedHostId);
}
void MacAppModel::setHostKeepAwake(std::optional<protocol::RemoteHostKeepAwakeLevel> level) {
    write(hostKeepAwake_, level, Property::hostKeepAwake);
}

std::optional<RemoteControllerIdentity> MacAppModel::controllerIdentity() const {
    return std::visit(
        [](const auto& phase) -> std::optional<RemoteControllerIdentity> {
            if constexpr (requires { phase.controller; }) {
                return phase.controller;
            } else {
                return std::nullopt;
            }
        },
        phase_);
}

bool MacAppModel::shouldPublishPresence() const noexcept {
    if (!remoteAccessIntent_ || remoteAccessPausedByUser_) return false;
    return std::holds_alternative<PermissionsRequiredPhase>(phase_) || std::holds_alternative<OnlinePhase>(phase_) ||
           isSessionPhase(phase_);
}

bool MacAppModel::sessionReady() const noexcept {
    return remoteAccessIntent_ && !remoteAccessPausedByUser_ && missingPermissions_.empty();
}

host::HostPresenceAvailability MacAppModel::presenceAvailability() const {
    using State = host::HostPresenceAvailability::State;
    if (!missingPermissions_.empty()) {
        const State state = screenCaptureGuidedSinceLaunch_ ? State::restartRequired : State::needsPermission;
        return {state, permissionNames(missingPermissions_)};
    }
    if (sessionReady()) return {State::ready, {}};
    const RemoteAccessPresentation presentation = remoteAccessPresentation(clock_->wall());
    const State state = std::visit(
        [](const auto& shown) {
            using Shown = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<Shown, presentation::HostNotReady> ||
                          std::is_same_v<Shown, presentation::IncomingSession> ||
                          std::is_same_v<Shown, presentation::InSession> ||
                          std::is_same_v<Shown, presentation::Online> ||
                          std::is_same_v<Shown, presentation::Reconnecting> ||
                          std::is_same_v<Shown, presentation::TransferringFiles>) {
                return State::ready;
            } else if constexpr (std::is_same_v<Shown, presentation::RestartRequired>) {
                return State::restartRequired;
            } else {
                return State::needsPermission;
            }
        },
        presentation);
    return {state, {}};
}

RemoteAccessPresentation MacAppModel::remoteAccessPresentation(core::WallPoint now) const {
    RemoteAccessInput input;
    input.isAuthenticated = !std::holds_alternative<SignedOutPhase>(phase_);
    input.isPausedByUser = remoteAccessPausedByUser_;
    input.hasEnrollmentIntent = remoteAccessIntent_ || remoteAccessPausedByUser_;
    input.isCheckingPermissions = isCheckingPermissions_;
    input.missingPermissions = missingPermissions_;
    input.screenCaptureGuidedSinceLaunch = screenCaptureGuidedSinceLaunch_;
    input.observedStatus = observedRemoteStatus_;
    input.lastPresenceSuccessAt = lastPresenceSuccessAt_;
    input.sessionPhase = phase_;
    return RemoteAccessResolver::resolve(input, now);
}

void MacAppModel::applyPublishedHostStatus(const protocol::RemoteHostPublishedStatus& status) {
    using Phase = protocol::RemoteHostPublishedPhase;
    if (std::holds_alternative<SignedOutPhase>(phase_) || std::holds_alternative<LinkingPhase>(phase_)) return;
    if (status.lastPresenceSuccessAt && status.lastPresenceSuccessAt != lastPresenceSuccessAt_) {
        setLastPresenceSuccessAt(status.lastPresenceSuccessAt);
    }
    if (status.hostId && !status.hostId->empty() && status.hostId != publishedHostId_) {
        setPublishedHostId(status.hostId);
    }
    if (status.keepAwake != hostKeepAwake_) setHostKeepAwake(status.keepAwake);

    RemoteControllerIdentity controller{status.controllerId.value_or(""),
                                        status.controllerName.value_or(status.controllerId.value_or(""))};
    std::optional<MacAppPhase> next;
    switch (status.phase) {
    case Phase::idle:
        concludeInactiveSession();
        return;
    case Phase::incoming: next = IncomingSessionPhase{std::move(controller)}; break;
    case Phase::connecting: next = ConnectingPhase{std::move(controller)}; break;
    case Phase::reconnecting: next = ReconnectingPhase{std::move(controller), 0}; break;
    case Phase::controlled: {
        const auto* controlled = std::get_if<ControlledPhase>(&phase_);
        if (controlled && controlled->controller.id == controller.id) return;
        next = ControlledPhase{std::move(controller), clock_->wall()};
        break;
    }
    case Phase::transferringFiles: next = TransferringFilesPhase{std::move(controller)}; break;
    }
    if (next && *next != phase_) setPhase(std::move(*next));
}

void MacAppModel::concludeInactiveSession() {
    if (!isSessionPhase(phase_)) return;
    setPhase(OnlinePhase{});
    applyPermissionSnapshot(missingPermissions_);
}

void MacAppModel::beginEnrollment() {
    setRemoteAccessIntent(false);
    setMissingPermissions({});
    setHasPermissionSnapshot(false);
    setIsCheckingPermissions(false);
    setObservedRemoteStatus(protocol::RemoteHostStatus::unknown);
    setLastPresenceSuccessAt(std::nullopt);
    setPhase(LinkingPhase{});
}

void MacAppModel::applyPermissionSnapshot(std::set<MacPermission> missing) {
    setHasPermissionSnapshot(true);
    setMissingPermissions(std::move(missing));
    if (isSessionPhase(phase_)) return;
    if (remoteAccessIntent_ || missingPermissions_.empty()) {
        setPhase(OnlinePhase{});
    } else {
        setPhase(PermissionsRequiredPhase{missingPermissions_});
    }
}

void MacAppModel::applyScreenCaptureGuidance(bool guided) {
    if (screenCaptureGuidedSinceLaunch_ == guided) return;
    setScreenCaptureGuidedSinceLaunch(guided);
    defaults_->setBoolean(std::string(permissionsGuidedKey), guided);
}

void MacAppModel::clearApproval(const std::string& id) {
    if (pendingApproval_ && pendingApproval_->id == id) setPendingApproval(std::nullopt);
}

void MacAppModel::failSetup(std::string code) {
    setRemoteAccessIntent(false);
    setPhase(SetupFailedPhase{std::move(code)});
}

}  // namespace lumorra::mackit
