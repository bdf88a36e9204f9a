#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <optional>

namespace lumorra::host {

// How long a session has gone without a ready transport, on the continuous clock. A new session
// counts as not ready since it started.
struct HostSessionResourceLease {
    // The longest time the session may hold its resources without a ready transport.
    static constexpr core::Duration grace = std::chrono::seconds(60);

    // When the transport was last seen not ready; none while it is ready.
    std::optional<core::ContinuousPoint> unavailableSince;

    explicit HostSessionResourceLease(core::ContinuousPoint startedAt) : unavailableSince(startedAt) {}

    // Records one observation; true when the resources must be released. A ready observation
    // restarts the period, and the answer stays true on every later not-ready observation until one.
    // A `now` before the start of the period never releases.
    bool observe(bool transportReady, core::ContinuousPoint now);

    bool operator==(const HostSessionResourceLease&) const = default;
};

}  // namespace lumorra::host
