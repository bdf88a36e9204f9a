#pragma once

#include "LumorraCore/async/Clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// One finished run of the launchctl-compatible tool.
struct LaunchControlOutput {
    int status = 0;
    std::vector<std::uint8_t> output;  // standard output, at most the asked-for bytes
    bool operator==(const LaunchControlOutput&) const = default;
};

// Runs the job supervisor's command-line tool; blocks its calling thread.
class LaunchControl {
public:
    virtual ~LaunchControl() = default;
    // None when the tool cannot start or has not ended within `timeout` (it is then killed). Standard
    // error is dropped.
    virtual std::optional<LaunchControlOutput> run(const std::vector<std::string>& arguments, core::Duration timeout,
                                                   std::size_t outputLimit) = 0;
};

}  // namespace lumorra::platform
