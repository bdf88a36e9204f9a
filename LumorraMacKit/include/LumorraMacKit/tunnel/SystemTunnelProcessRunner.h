#pragma once

#include "LumorraMacKit/tunnel/TunnelProcessRunning.h"

#include "LumorraCore/async/Clock.h"

#include <cstddef>

namespace lumorra::mackit {

// Runs a program with bounded output and time: standard input on the null device, at most
// `maximumOutputBytes` kept of each output stream (the rest read and dropped).
class SystemTunnelProcessRunner final : public TunnelProcessRunning {
public:
    SystemTunnelProcessRunner() = default;
    explicit SystemTunnelProcessRunner(std::size_t maximumOutputBytes, core::Clock* clock = nullptr)
        : maximumOutputBytes(maximumOutputBytes), clock(clock) {}

    std::size_t maximumOutputBytes = 0;
    core::Clock* clock = nullptr;  // null: defaultClock()

    // Waits at most `timeoutSeconds` (within 0...3,600; not a number counts as 0) for the exit, then at most
    // 5 s more for both pipes (a descendant may hold them open). Fails with the cancellation error when
    // already cancelled, with TunnelProcessError::launchFailed when the program cannot start, and with
    // timedOut when it outlives the limit, after it was sent SIGTERM and, 2 s later while it still ran,
    // SIGKILL. Of exit, time-out and cancellation the first decides.
    core::asio::awaitable<TunnelProcessOutput> run(std::string executablePath, std::vector<std::string> arguments,
                                                   double timeoutSeconds) const override;
};

}  // namespace lumorra::mackit
