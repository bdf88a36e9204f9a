#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::mackit {

// One run of launchctl's "print" for a job of this user's GUI domain. Status 113: no such job loaded.
struct LaunchctlPrint {
    std::int32_t status = 0;
    std::string output;
    bool operator==(const LaunchctlPrint&) const = default;

    // "print gui/<uid>/<label>" through the paths' launch control program; none when launchctl cannot start, does not end within `timeout` or
    // writes other than UTF-8.
    static core::asio::awaitable<std::optional<LaunchctlPrint>> run(std::string label, core::Duration timeout,
                                                                    core::Clock& clock = core::defaultClock());
};

}  // namespace lumorra::mackit
