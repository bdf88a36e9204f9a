#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace lumorra::protocol {

// The limits and time-outs of one file task engine; a default-built value holds the shipped defaults.
struct RemoteFileTaskEngineConfiguration {
    // Free bytes on the volume that holds a path, none when unknown. Called from any thread.
    using CapacityProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

    RemoteFileTaskEngineConfiguration();

    int maximumRunningTasksPerDirection = 2;  // controller: tasks running at once per direction
    int maximumConcurrentIncoming = 8;        // host: receipts plus preparations, and gets, before "busy"
    core::Duration replyTimeout = std::chrono::seconds(90);
    core::Duration stallTimeout = std::chrono::seconds(60);
    core::Duration requestTimeout = std::chrono::seconds(60);
    core::Duration progressInterval = std::chrono::milliseconds(300);
    core::Duration hashingKeepaliveInterval = std::chrono::seconds(2);
    core::Duration incomingIdleTimeout = std::chrono::seconds(120);
    core::Duration prefixHashDelay = core::Duration::zero();
    CapacityProbe availableCapacity;  // the volume's own figure by default
};

}  // namespace lumorra::protocol
