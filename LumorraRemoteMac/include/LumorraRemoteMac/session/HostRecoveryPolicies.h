#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lumorra::host {

// What to do when the transport reports that recovery is required.
struct HostRecoveryRequiredDecision {
    std::uint8_t rawValue = 0;

    static constexpr HostRecoveryRequiredDecision startRestart() { return {0}; }
    static constexpr HostRecoveryRequiredDecision waitForRestart() { return {1}; }
    static constexpr HostRecoveryRequiredDecision finish() { return {2}; }

    bool operator==(const HostRecoveryRequiredDecision&) const = default;
};

struct HostRecoveryRequiredPolicy {
    static HostRecoveryRequiredDecision decision(bool signalTransportAvailable, bool restartInFlight);
};

// Rate limit of the controller's restart requests within one outage.
struct HostRestartRequestPolicy {
    static constexpr core::Duration minimumInterval = std::chrono::seconds(2);
    // Declared but not consulted: nothing caps the requests of one outage.
    static constexpr int maximumPerOutage = 4;

    static bool shouldHandle(int handledCount, std::optional<core::Duration> elapsedSinceLastHandled);
};

struct HostRecoveryTimeoutPolicy {
    HostRecoveryTimeoutPolicy() = delete;

    // Before streaming, what is left of 45 s; after it, 45 s with a relay server, else 10 s.
    static core::Duration timeout(const std::vector<protocol::RemoteICEServer>& iceServers, bool streamingStarted,
                                  core::Duration elapsed);
};

struct HostTransportRecoveryOperation {
    HostTransportRecoveryOperation() = delete;

    // Sends control-ready only once the recovery was marked.
    static core::asio::awaitable<void> run(std::function<core::asio::awaitable<void>()> markTransportRecovered,
                                           std::function<core::asio::awaitable<void>()> sendControlReady);
};

struct HostDirectRecoveryPolicy {
    HostDirectRecoveryPolicy() = delete;

    // On a direct path, a disconnect or a required recovery calls for a direct retry at once.
    static bool shouldRetryImmediately(const protocol::RemoteTransportEvent::Kind& kind,
                                       const std::optional<protocol::RemoteTransportPath>& path);
};

}  // namespace lumorra::host
