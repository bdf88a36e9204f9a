/*
 * Runs launchctl's print for one job in the user's gui domain and keeps its exit status and text.
 * run is the awaitable form, runBlocking drives it to its end on the calling thread, and
 * sourcePlist searches the text they return. nullopt covers a missing program, a timeout, a failed
 * launch and output that is not UTF-8. A nonzero exit status still yields a result, so callers
 * have to look at it.
 */
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraCore/process/Process.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <exception>

namespace lumorra::mackit {

// For uid 501 and label a.b this gives print and gui/501/a.b.
std::vector<std::string> LaunchctlPrint::arguments(std::string_view label, std::uint32_t uid) {
    std::string target = "gui/" + std::to_string(uid) + "/";
    target.append(label);
    return {"print", std::move(target)};
}

core::asio::awaitable<std::optional<LaunchctlPrint>> LaunchctlPrint::run(std::string label, core::Duration timeout,
                                                                        core::Clock& clock,
                                                                        std::optional<std::filesystem::path> program) {
    if (!program) program = platform::PlatformPaths::fromEnvironment().launchControlProgram();
    if (!program) co_return std::nullopt;
    core::ProcessSpec spec;
    spec.executable = program->string();
    spec.arguments = arguments(label, static_cast<std::uint32_t>(::getuid()));
    spec.timeout = timeout;
    // Asked to end first; killed only when it has not a second later.
    spec.terminateGrace = std::chrono::seconds(1);
    spec.clock = &clock;
    const core::ProcessResult result = co_await core::runProcess(std::move(spec));
    if (result.timedOut || !result.launchError.empty() || !core::isValidUtf8(result.standardOutput)) {
        co_return std::nullopt;
    }
    co_return LaunchctlPrint{result.status,
                             std::string(result.standardOutput.begin(), result.standardOutput.end())};
}

std::optional<LaunchctlPrint> LaunchctlPrint::runBlocking(std::string label, core::Duration timeout,
                                                          core::Clock& clock) {
    // A context of its own: the child is watched here, so no other executor has to be free.
    core::asio::io_context context;
    std::optional<LaunchctlPrint> print;
    std::exception_ptr failure;
    // The handler writes to the locals above by reference. They are ready once context.run()
    // returns, which is why the exception is rethrown only after it.
    core::asio::co_spawn(context, run(std::move(label), timeout, clock),
                         [&](std::exception_ptr error, std::optional<LaunchctlPrint> result) {
                             failure = error;
                             print = std::move(result);
                         });
    context.run();
    if (failure) std::rethrow_exception(failure);
    return print;
}

// Returns the rest of the first line that starts with exactly one tab and "path = ". Lines nested
// deeper start with two tabs and do not match.
std::optional<std::string> LaunchctlPrint::sourcePlist() const {
    constexpr std::string_view prefix = "\tpath = ";
    std::string_view rest(output);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit
