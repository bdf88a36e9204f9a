/*
 * Tracks what a controller knows of the host's privacy screen: the support verdict, the last
 * reported state and one request in flight. Feature lists and the overdue mark count only until a
 * state arrives, which itself proves support. A request gets its sequence from beginRequest and
 * stays pending until apply sees that sequence echoed, cancelRequest names it, a newer request
 * replaces it or the model is reset. The pill and the displayed settings are derived from these
 * fields on demand.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacyControllerModel.h"

namespace lumorra::protocol {

namespace {

using Pill = RemotePrivacyPill;
using Screen = RemotePrivacyScreenStatus;

Pill pillOfState(const RemotePrivacyState& state) noexcept {
    if (state.screen == Screen::on()) return Pill::on;
    if (state.screen == Screen::applying()) return Pill::turningOn;
    if (state.screen == Screen::failed()) return Pill::failed;
    return Pill::off;
}

}  // namespace

// The sequence counter is kept on purpose: if the last request was 3, the next is still 4, so a
// late answer to 3 cannot pass for an answer to the new one.
void RemotePrivacyControllerModel::reset() noexcept {
    support_ = RemotePrivacySupport::checking;
    state_.reset();
    pending_.reset();
    stateOverdue_ = false;
}

void RemotePrivacyControllerModel::setSupport(const std::optional<std::vector<std::string>>& hostFeatures) {
    if (!state_) support_ = remotePrivacySupport(hostFeatures);
}

void RemotePrivacyControllerModel::markChecking() noexcept {
    if (!state_) support_ = RemotePrivacySupport::checking;
}

void RemotePrivacyControllerModel::markStateOverdue() noexcept {
    if (!state_) stateOverdue_ = true;
}

// Without a state, a request is allowed only once support is confirmed and the state is overdue;
// until then the first report is still awaited.
bool RemotePrivacyControllerModel::canRequest() const noexcept {
    return state_ || (support_ == RemotePrivacySupport::supported && stateOverdue_);
}

bool RemotePrivacyControllerModel::isCovering() const noexcept {
    return state_ && (state_->screen == Screen::on() || state_->screen == Screen::applying());
}

Pill RemotePrivacyControllerModel::pill() const noexcept {
    if (pending_) {
        // A pending request that keeps the screen on, such as one that only changes mute, shows as
        // on rather than as turning on.
        if (pending_->settings.screen) return state_ && state_->screen == Screen::on() ? Pill::on : Pill::turningOn;
        if (state_ && (state_->screen == Screen::on() || state_->screen == Screen::applying())) return Pill::turningOff;
        // Turning off from "failed", "off" or no state shows as it would without the request.
    }
    if (state_) return pillOfState(*state_);
    switch (support_) {
        case RemotePrivacySupport::checking: return Pill::awaiting;
        case RemotePrivacySupport::supported: return stateOverdue_ ? Pill::stateMissing : Pill::awaiting;
        case RemotePrivacySupport::unsupported: return Pill::unsupported;
        case RemotePrivacySupport::unknown: return Pill::unknown;
    }
    return Pill::awaiting;
}

RemotePrivacySettings RemotePrivacyControllerModel::displayedSettings() const noexcept {
    if (pending_) return pending_->settings;
    if (state_) return state_->settings;
    return RemotePrivacySettings::off();
}

bool RemotePrivacyControllerModel::displayedScreen() const noexcept {
    return pending_ ? pending_->settings.screen : isCovering();
}

RemotePrivacySettings RemotePrivacyControllerModel::settings(std::optional<bool> screen, std::optional<bool> mute,
                                                             std::optional<bool> lockOnEnd) const noexcept {
    RemotePrivacySettings base = RemotePrivacySettings::off();
    if (pending_) {
        base = pending_->settings;
    } else if (state_) {
        base = state_->settings;
        // The screen value comes from what is covering now, not from the stored setting. With
        // screen set but its status failed, changing only mute yields a request with screen false.
        base.screen = isCovering();
    }
    return {screen.value_or(base.screen), mute.value_or(base.mute), lockOnEnd.value_or(base.lockOnEnd)};
}

std::optional<RemotePrivacySettings> RemotePrivacyControllerModel::toggledScreenSettings() const noexcept {
    if (pending_) return std::nullopt;
    if (state_) {
        RemotePrivacySettings toggled = state_->settings;
        // After a failed status this gives true, so the toggle acts as a retry even if the stored
        // setting was already true.
        toggled.screen = !isCovering();
        return toggled;
    }
    if (support_ == RemotePrivacySupport::supported && stateOverdue_) return RemotePrivacySettings{.screen = true};
    return std::nullopt;
}

std::optional<std::uint64_t> RemotePrivacyControllerModel::beginRequest(const RemotePrivacySettings& settings) {
    if (!canRequest()) return std::nullopt;
    ++lastSequence_;
    // Replaces a request still in flight. If 4 replaces 3, an answer to 3 is then dropped by apply
    // as stale.
    pending_ = RemotePrivacyRequest{lastSequence_, settings};
    return lastSequence_;
}

bool RemotePrivacyControllerModel::cancelRequest(std::uint64_t sequence) noexcept {
    if (!pending_ || pending_->sequence != sequence) return false;
    pending_.reset();
    return true;
}

std::optional<RemotePrivacyNotice> RemotePrivacyControllerModel::apply(const RemotePrivacyState& state) {
    // An answer to a request older than the one in flight is stale.
    if (state.requestId && pending_ && *state.requestId < pending_->sequence) return std::nullopt;

    // The old state is kept before the overwrite because both notice decisions below compare
    // against it.
    std::optional<RemotePrivacyState> previous = std::move(state_);
    state_ = state;
    support_ = RemotePrivacySupport::supported;

    if (state.requestId && pending_ && *state.requestId == pending_->sequence) {
        const RemotePrivacyRequest answered = *pending_;
        pending_.reset();
        // Confirmed turning off gets its own notice only if the screen was not off before;
        // otherwise the state's reason decides.
        if (!answered.settings.screen && state.screen == Screen::off() && previous && previous->screen != Screen::off())
            return RemotePrivacyNotice{RemotePrivacyNotice::Kind::turnedOff};
        return RemotePrivacyNotice::forReason(state.reason);
    }

    // Only a reason that is new since the previous state is worth a notice.
    if (state.reason && (!previous || previous->reason != state.reason)) return RemotePrivacyNotice::forReason(state.reason);
    return std::nullopt;
}

}  // namespace lumorra::protocol
