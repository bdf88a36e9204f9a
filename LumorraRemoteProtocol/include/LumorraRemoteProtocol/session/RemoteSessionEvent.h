/*
 * Builds the values that RemoteSessionMachine::apply consumes, each a kind text with an optional
 * close reason. The private constructor leaves the static factories as the way to build an event
 * from its parts, which is what ties a reason to "closed" alone.
 */
#pragma once

#include "LumorraRemoteProtocol/session/RemoteCloseReason.h"
#include "LumorraRemoteProtocol/text/RemoteRawText.h"

#include <optional>
#include <utility>

namespace lumorra::protocol {

// What moves the host's session state machine. Only the six named events exist.
class RemoteSessionEvent {
public:
    struct Kind : RemoteRawText<Kind> {
        using RemoteRawText::RemoteRawText;
    };

    static RemoteSessionEvent signalConnected() { return RemoteSessionEvent(Kind("signal.connected")); }
    static RemoteSessionEvent mediaStarted() { return RemoteSessionEvent(Kind("media.started")); }
    static RemoteSessionEvent connectionLost() { return RemoteSessionEvent(Kind("connection.lost")); }
    static RemoteSessionEvent transportRecovered() { return RemoteSessionEvent(Kind("transport.recovered")); }
    static RemoteSessionEvent closeRequested() { return RemoteSessionEvent(Kind("close.requested")); }
    // The reason arrives here and not with closeRequested(), which carries none.
    static RemoteSessionEvent closed(RemoteCloseReason reason) { return RemoteSessionEvent(Kind("closed"), std::move(reason)); }

    const Kind& kind() const noexcept { return kind_; }
    // Present exactly on the "closed" event.
    const std::optional<RemoteCloseReason>& closeReason() const noexcept { return closeReason_; }

    bool operator==(const RemoteSessionEvent&) const = default;

private:
    // The default of no reason serves the five factories that take no argument.
    explicit RemoteSessionEvent(Kind kind, std::optional<RemoteCloseReason> reason = std::nullopt)
        : kind_(std::move(kind)), closeReason_(std::move(reason)) {}

    Kind kind_;
    std::optional<RemoteCloseReason> closeReason_;
};

}  // namespace lumorra::protocol
