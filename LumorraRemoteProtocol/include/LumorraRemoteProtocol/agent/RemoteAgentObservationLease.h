#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

struct RemoteInputEvent;

// The observation a controller keeps open with "agent.observe" presses: it takes only fresh events of
// the current connection and lapses 8 s after the last accepted press. Instants are the caller's
// monotonic time (Clock::uptime()); the lease reads no clock. One per session, on its serial executor.
struct RemoteAgentObservationLease {
    static constexpr std::chrono::seconds lifetime{8};

    std::uint64_t lastSequence = 0;              // of the last accepted "agent.observe" event
    std::optional<core::UptimePoint> expiresAt = std::nullopt;  // none while no observation is open

    // Takes an "agent.observe" event of this generation and input epoch whose sequence is above the last
    // one and which carries isDown: a press opens or extends the lease to now + 8 s, a release ends it.
    // False, and no change, for every other event.
    bool receive(const RemoteInputEvent& event, std::string_view generation, std::uint64_t inputEpoch,
                 core::UptimePoint now);
    std::uint64_t sequence() const noexcept { return lastSequence; }
    // Ends the observation; the last sequence stays, so an older press cannot reopen it.
    void revoke() noexcept { expiresAt.reset(); }
    // Open and not yet lapsed: the expiry lies strictly after `now`.
    bool isActive(core::UptimePoint now) const noexcept { return expiresAt && *expiresAt > now; }

    bool operator==(const RemoteAgentObservationLease&) const = default;
};

}  // namespace lumorra::protocol
