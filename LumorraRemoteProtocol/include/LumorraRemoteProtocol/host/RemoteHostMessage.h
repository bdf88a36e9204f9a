#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/host/RemoteAutoUnlockOutcome.h"
#include "LumorraRemoteProtocol/host/RemoteCursorState.h"
#include "LumorraRemoteProtocol/host/RemoteDisplayInfo.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyState.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// One message from the host to the controller outside the video stream. Its JSON coding reads and
// writes the wire object without content checks; RemoteHostMessageCodec validates and limits the size.
struct RemoteHostMessage {
    struct DisplayList {
        std::vector<RemoteDisplayInfo> displays;
        std::string activeId;
        bool operator==(const DisplayList&) const = default;
    };
    struct DisplayActive {
        std::string displayId;
        // The marker the video frames of the newly active display carry.
        std::optional<std::uint32_t> frameMarkerToken = std::nullopt;
        bool operator==(const DisplayActive&) const = default;
    };
    struct AgentContext {
        std::optional<RemoteAgentContext> context = std::nullopt;
        bool operator==(const AgentContext&) const = default;
    };
    struct Cursor {
        RemoteCursorState cursor;
        bool operator==(const Cursor&) const = default;
    };
    struct ControlUnavailable {
        std::uint64_t inputEpoch = 0;
        std::string reason;
        bool operator==(const ControlUnavailable&) const = default;
    };
    struct ControlReady {
        std::uint64_t inputEpoch = 0;
        bool operator==(const ControlReady&) const = default;
    };
    struct AutoUnlockResult {
        std::uint64_t requestId = 0;
        RemoteAutoUnlockOutcome outcome = RemoteAutoUnlockOutcome::started;
        bool operator==(const AutoUnlockResult&) const = default;
    };
    struct PrivacyState {
        RemotePrivacyState privacy;
        bool operator==(const PrivacyState&) const = default;
    };

    // The wire discriminator, in its own declaration order (not that of the alternatives).
    enum class Kind {
        agentContext,
        displayList,
        displayActive,
        cursor,
        controlUnavailable,
        controlReady,
        autoUnlockResult,
        privacyState,
    };

    std::variant<DisplayList, DisplayActive, AgentContext, Cursor, ControlUnavailable, ControlReady, AutoUnlockResult,
                 PrivacyState>
        value;

    Kind kind() const noexcept;
    // Only a cursor message may be lost or superseded without harm.
    bool isDisposable() const noexcept { return std::holds_alternative<Cursor>(value); }

    // "type" and the payload keys; optional members are left out when absent.
    nlohmann::json toJson() const;
    // The reader's errors for an unknown "type" (exact text), a missing or mistyped key, a number
    // outside its field's width and an outcome outside the five; no content checks.
    static RemoteHostMessage fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteHostMessage&) const = default;
};

std::string_view toWireText(RemoteHostMessage::Kind kind) noexcept;
std::optional<RemoteHostMessage::Kind> remoteHostMessageKindFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
