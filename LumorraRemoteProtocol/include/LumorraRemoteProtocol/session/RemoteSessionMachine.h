#pragma once

#include "LumorraRemoteProtocol/session/RemoteCloseReason.h"
#include "LumorraRemoteProtocol/session/RemoteSessionEvent.h"
#include "LumorraRemoteProtocol/session/RemoteSessionState.h"

#include <optional>
#include <utility>

namespace lumorra::protocol {

// The lifecycle of one session as the host sees it. The owner confines it to one executor and may
// write both fields directly (it sets `authorized` itself; nothing in `apply` enters it).
struct RemoteSessionMachine {
    RemoteSessionState state;
    std::optional<RemoteCloseReason> closeReason = std::nullopt;

    explicit RemoteSessionMachine(RemoteSessionState initial) : state(std::move(initial)) {}

    // Performs the legal transition for `event` or throws RemoteSessionStateError::invalidTransition(),
    // leaving both fields as they were. Closing takes two steps: "close.requested", then "closed".
    void apply(const RemoteSessionEvent& event);

    bool operator==(const RemoteSessionMachine&) const = default;
};

}  // namespace lumorra::protocol
