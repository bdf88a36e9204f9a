#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/host/RemoteHostKeepAwakePolicy.h"

namespace lumorra::protocol {

// What the host agent is doing, as it publishes it; the text is also its JSON form.
enum class RemoteHostPublishedPhase {
    idle,               // no session
    incoming,           // a controller's session is arriving
    connecting,         // the session is connecting
    reconnecting,       // the session is recovering its connection
    controlled,         // a controller is connected and viewing or controlling
    transferringFiles,  // a file-transfer session is running
};

std::string_view toWireText(RemoteHostPublishedPhase phase) noexcept;
// Exact texts only.
std::optional<RemoteHostPublishedPhase> remoteHostPublishedPhaseFromWireText(std::string_view text) noexcept;

// The record the agent processes publish for the user-facing program (the host status file).
struct RemoteHostPublishedStatus {
    // When the host last reported its presence to the control plane successfully.
    std::optional<core::WallPoint> lastPresenceSuccessAt = std::nullopt;
    std::optional<std::string> runtimeVersion = std::nullopt;
    RemoteHostPublishedPhase phase = RemoteHostPublishedPhase::idle;
    std::optional<std::string> controllerId = std::nullopt;
    std::optional<std::string> controllerName = std::nullopt;
    // Whether remote input can be injected now; only ever true while controlled.
    bool controlReady = false;
    // The host id of the enrolled credential.
    std::optional<std::string> hostId = std::nullopt;
    // The keep-awake level currently held.
    std::optional<RemoteHostKeepAwakeLevel> keepAwake = std::nullopt;
    // The credential version the control plane rejected for this host id.
    std::optional<std::int64_t> rejectedCredentialVersion = std::nullopt;

    // Phase idle, not control-ready, nothing else known.
    static RemoteHostPublishedStatus idle() { return {}; }

    bool operator==(const RemoteHostPublishedStatus&) const = default;
};

}  // namespace lumorra::protocol
