#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The network agent's per-user launch job: its property list and what launchd's print says of it.
struct NetworkAgentLaunchAgent {
    static constexpr std::string_view label = "ai.lumorra.network";
    static constexpr std::string_view argument = "--network-agent";
    static constexpr int throttleIntervalSeconds = 10;

    // The XML property list of the job's nine keys; the same arguments give the same bytes.
    static std::string encoded(const std::string& executable, const std::string& standardOutPath,
                               const std::string& standardErrorPath);

    struct LaunchdState {
        bool loaded = false;
        bool running = false;
    };
    // `printOutput`: launchctl print's output, given only when it exited 0.
    static LaunchdState launchdState(const std::optional<std::string>& printOutput);
};

}  // namespace lumorra::mackit
