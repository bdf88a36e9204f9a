#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"

#include "LumorraMacKit/tunnel/TunnelProcessError.h"

#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/process/Process.h"
#include "LumorraCore/text/Utf8.h"

#include <chrono>
#include <cmath>

namespace lumorra::mackit {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr double kLongestLimitSeconds = 3600;

core::Duration limit(double seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    if (seconds > kLongestLimitSeconds) seconds = kLongestLimitSeconds;
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds));
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return core::repairedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

core::asio::awaitable<TunnelProcessOutput> runBounded(std::size_t maximumOutputBytes, core::Clock* clock,
                                                      std::string executablePath, std::vector<std::string> arguments,
                                                      double timeoutSeconds) {
    co_await core::throwIfCancelled();
    core::ProcessSpec spec;
    spec.executable = std::move(executablePath);
    spec.arguments = std::move(arguments);
    spec.nullInput = true;
    spec.outputLimit = maximumOutputBytes;
    spec.timeout = limit(timeoutSeconds);
    spec.drainLimit = kDrainLimit;
    spec.terminateGrace = kTerminateGrace;
    spec.clock = clock;
    const core::ProcessResult result = co_await core::runProcess(std::move(spec));
    if (!result.launchError.empty()) {
        throw TunnelProcessError(TunnelProcessErrorKind::launchFailed, result.launchError);
    }
    if (result.timedOut) throw TunnelProcessError(TunnelProcessErrorKind::timedOut);
    co_return TunnelProcessOutput{result.status, text(result.standardOutput), text(result.standardError),
                                  result.outputTruncated, result.errorTruncated};
}

}  // namespace

// The limits are copied now, so the run does not depend on the runner staying alive.
core::asio::awaitable<TunnelProcessOutput> SystemTunnelProcessRunner::run(std::string executablePath,
                                                                          std::vector<std::string> arguments,
                                                                          double timeoutSeconds) const {
    return runBounded(maximumOutputBytes, clock, std::move(executablePath), std::move(arguments), timeoutSeconds);
}

}  // namespace lumorra::mackit
