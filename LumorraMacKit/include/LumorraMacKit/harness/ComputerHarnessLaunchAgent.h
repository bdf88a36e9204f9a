#pragma once

#include "LumorraMacKit/harness/LaunchdJobPid.h"

#include <cstdint>
#include <string_view>

namespace lumorra::mackit {

// The computer runtime's launch agent job and what launchd shows of it.
struct ComputerHarnessLaunchAgent {
    ComputerHarnessLaunchAgent() = delete;

    // From launchctl's "print" text of a loaded job: unavailable unless its first line, trimmed of spaces
    // and tabs, is "gui/<uid>/<label> = {"; notRunning without a top-level line "\tpid = "; the pid when
    // there is exactly one such line with 1 to 10 decimal digits that fit 32 bits; unavailable otherwise.
    static LaunchdJobPid loadedJobState(std::string_view launchctlPrint, std::uint32_t uid, std::string_view label);
};

}  // namespace lumorra::mackit
