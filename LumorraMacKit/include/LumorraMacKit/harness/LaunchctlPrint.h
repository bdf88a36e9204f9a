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
    // The same run, finished on the calling thread (a blocking-pool thread, never the main context or a
    // strand), for callers that answer synchronously.
    static std::optional<LaunchctlPrint> runBlocking(std::string label, core::Duration timeout,
                                                     core::Clock& clock = core::defaultClock());

    // The loaded job's property-list path: the rest of the first line that begins with one tab and
    // "path = "; none when there is no such line.
    std::optional<std::string> sourcePlist() const;
};

}  // namespace lumorra::mackit
