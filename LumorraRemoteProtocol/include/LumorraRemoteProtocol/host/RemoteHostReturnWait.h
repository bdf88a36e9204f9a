#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::core {
class Random;
}

namespace lumorra::protocol {

// The wait for a host that is restarting: polls with growing back-off until a deadline on the
// continuous clock.
class RemoteHostReturnWait {
public:
    static constexpr std::chrono::seconds window{180};
    static constexpr std::string_view hostOfflineCode = "remote_host_offline";

    RemoteHostReturnWait(core::ContinuousPoint startedAt, core::Duration window) noexcept
        : deadline_(startedAt + window) {}

    core::ContinuousPoint deadline() const noexcept { return deadline_; }
    std::int64_t polls() const noexcept { return polls_; }

    // The recovery back-off of poll min(polls + 1, 5), never past the deadline; nothing once the
    // deadline is reached (then `polls` stays as it is).
    std::optional<core::Duration> nextDelay(core::ContinuousPoint now, double jitterUnit) noexcept;
    std::optional<core::Duration> nextDelay(core::ContinuousPoint now, core::Random& random);

    bool operator==(const RemoteHostReturnWait&) const = default;

private:
    core::ContinuousPoint deadline_;
    std::int64_t polls_ = 0;
};

}  // namespace lumorra::protocol
