#pragma once

#include "LumorraRemoteProtocol/privacy/RemotePrivacyNotice.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyPill.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyState.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySupport.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// A privacy request sent to the host and not yet answered.
struct RemotePrivacyRequest {
    std::uint64_t sequence = 0;  // also the sequence of its "security.privacy.set" input event
    RemotePrivacySettings settings = {};

    bool operator==(const RemotePrivacyRequest&) const = default;
};

// The controller's view of the host's privacy screen: what the host supports, the last state it
// reported and the one request in flight. A plain value without clock or I/O; the controller app
// runs the timers below and calls the operations.
class RemotePrivacyControllerModel {
public:
    static constexpr std::chrono::seconds requestTimeout{10};
    static constexpr std::chrono::seconds firstStateTimeout{10};
    static constexpr std::chrono::seconds controlReadyFallbackTimeout{60};

    RemotePrivacySupport support() const noexcept { return support_; }
    const std::optional<RemotePrivacyState>& state() const noexcept { return state_; }
    const std::optional<RemotePrivacyRequest>& pending() const noexcept { return pending_; }
    bool stateOverdue() const noexcept { return stateOverdue_; }
    std::uint64_t lastSequence() const noexcept { return lastSequence_; }

    // Back to the initial values except `lastSequence`, so request numbers keep rising.
    void reset() noexcept;
    // The next three act only while no state has arrived.
    void setSupport(const std::optional<std::vector<std::string>>& hostFeatures);
    void markChecking() noexcept;
    void markStateOverdue() noexcept;

    // A state is known, or the host supports the feature and its first state is overdue.
    bool canRequest() const noexcept;
    // A state is known and its screen is "on" or "applying".
    bool isCovering() const noexcept;
    RemotePrivacyPill pill() const noexcept;
    // The pending request's settings, else the state's, else all off.
    RemotePrivacySettings displayedSettings() const noexcept;
    // The pending request's screen, else `isCovering`.
    bool displayedScreen() const noexcept;

    // The settings to ask for: the pending request's, else the known state's (screen as it is
    // covering now), else all off, with each given switch replaced.
    RemotePrivacySettings settings(std::optional<bool> screen, std::optional<bool> mute,
                                   std::optional<bool> lockOnEnd) const noexcept;
    // The settings that flip the screen; none while a request is pending or nothing can be asked yet.
    std::optional<RemotePrivacySettings> toggledScreenSettings() const noexcept;

    // The number of a new request that replaces any pending one; none unless `canRequest`.
    std::optional<std::uint64_t> beginRequest(const RemotePrivacySettings& settings);
    // Drops the pending request when it has this number.
    bool cancelRequest(std::uint64_t sequence) noexcept;
    // Takes a state the host reported, unless it answers a request older than the pending one, and
    // gives the notice to show, if any.
    std::optional<RemotePrivacyNotice> apply(const RemotePrivacyState& state);

    bool operator==(const RemotePrivacyControllerModel&) const = default;

private:
    RemotePrivacySupport support_ = RemotePrivacySupport::checking;
    std::optional<RemotePrivacyState> state_;
    std::optional<RemotePrivacyRequest> pending_;
    bool stateOverdue_ = false;
    std::uint64_t lastSequence_ = 0;
};

}  // namespace lumorra::protocol
