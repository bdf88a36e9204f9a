#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/AppleEvents.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraPlatform/app/ScriptComponent.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// `--ghostty-ctl <command>`: one terminal-automation command of a local caller of the same user, told
// only through the standard streams and the exit status. Scripts for Ghostty run in this process under
// the cross-process admission with a watchdog that ends the process with 124.
class GhosttyAutomation {
public:
    static constexpr int watchdogStatus = 124;
    static constexpr std::size_t outputLimit = 1'048'576;
    static constexpr std::chrono::seconds firstWatchdog{6};
    static constexpr std::chrono::seconds lockBudget{2};
    static constexpr std::chrono::seconds shortestSecondWatchdog{4};

    // What the mode works through; the system's by default.
    struct Services {
        std::vector<std::string> arguments;  // the process's
        platform::ScriptComponent& scripts;
        platform::AppleEvents& events;
        const platform::ProcessTable& processes;
        // Whether the desktop knows an application with this bundle identifier.
        std::function<bool(std::string_view)> installed;
        std::filesystem::path interactiveDirectory;
        std::filesystem::path observationDirectory;
        std::string osascript = "/usr/bin/osascript";
        int input = 0;
        int output = 1;
        int error = 2;
        // Whether the caller runs on the process's main thread.
        std::function<bool()> onMainThread;
        // What a watchdog does when it fires.
        std::function<void()> expire;
        // The run's start, the lock budget and the wall time of decisions; the watchdogs keep real time.
        core::Clock* clock = &core::defaultClock();
    };

    // Runs the command of the process arguments and exits with its status.
    [[noreturn]] static void runAndExit(std::vector<std::string> arguments);
    // The command dispatch; the exit status.
    static int run(Services& services);
    // An OS status, 0 when this program may automate one of the terminal applications.
    static std::int32_t preflight(bool prompt);
    static std::int32_t preflight(Services& services, bool prompt);

    // The system's services for these arguments; they live as long as the process.
    static Services systemServices(std::vector<std::string> arguments);
};

}  // namespace lumorra::mackit
