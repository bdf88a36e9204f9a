#pragma once

#include "LumorraCore/async/Clock.h"

namespace lumorra::host {

// The deadline of one agent context probe, on the uptime clock.
struct HostAgentProbeBudget {
    core::UptimePoint deadline;

    // Strictly before the deadline, and the probe's task not cancelled.
    bool isWithin(core::UptimePoint now, bool cancelled) const noexcept { return !cancelled && now < deadline; }

    bool operator==(const HostAgentProbeBudget&) const = default;
};

}  // namespace lumorra::host
