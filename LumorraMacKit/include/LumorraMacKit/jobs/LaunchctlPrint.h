#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// One run of launchctl's "print" for a job of this user's GUI domain. Status 113: no such job loaded.
struct LaunchctlPrint {
    std::int32_t status = 0;
    std::string output;
    bool operator==(const LaunchctlPrint&) const = default;

    // The launch control program's arguments for `label` of user `uid`: "print", "gui/<uid>/<label>".
    static std::vector<std::string> arguments(std::string_view label, std::uint32_t uid);

    // arguments(label, this process's real uid) run by `program` (by default the paths' launch control
    // program); none when it cannot start, when its output has not ended within `timeout` (then it is
    // asked to end, and killed a second later) or when it writes other than UTF-8. A non-zero status is
    // an answer, not a failure.
    static core::asio::awaitable<std::optional<LaunchctlPrint>> run(
        std::string label, core::Duration timeout, core::Clock& clock = core::defaultClock(),
        std::optional<std::filesystem::path> program = std::nullopt);
    // The same run, finished on the calling thread (a blocking-pool thread, never the main context or a
    // strand), for callers that answer synchronously.
    static std::optional<LaunchctlPrint> runBlocking(std::string label, core::Duration timeout,
                                                     core::Clock& clock = core::defaultClock());

    // The loaded job's property-list path: the rest of the first line that begins with one tab and
    // "path = "; none when there is no such line.
    std::optional<std::string> sourcePlist() const;
};

}  // namespace lumorra::mackit
