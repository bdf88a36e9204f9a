#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What a bounded program run gave back. The texts are UTF-8, invalid bytes replaced.
struct TunnelProcessOutput {
    std::int32_t status = 0;  // the exit status; 128 + the signal that ended it
    std::string standardOutput;
    std::string standardError;
    bool outputTruncated = false;  // standard output went past the limit and the rest was dropped
    bool errorTruncated = false;
    bool operator==(const TunnelProcessOutput&) const = default;
};

// Runs a program with bounded output and time: standard input on the null device, at most
// `maximumOutputBytes` kept of each output stream (the rest read and dropped).
struct SystemTunnelProcessRunner {
    std::size_t maximumOutputBytes = 0;
    core::Clock* clock = nullptr;  // null: defaultClock()

    // Waits at most `timeoutSeconds` for the exit, then at most 5 s more for both pipes (a descendant may
    // hold them open). Fails with the cancellation error when already cancelled, with
    // TunnelProcessError::launchFailed when the program cannot start, and with timedOut when it outlives
    // the limit, after it was sent SIGTERM and, 2 s later while it still ran, SIGKILL.
    core::asio::awaitable<TunnelProcessOutput> run(std::string executablePath, std::vector<std::string> arguments,
                                                   int timeoutSeconds) const;
};

}  // namespace lumorra::mackit
