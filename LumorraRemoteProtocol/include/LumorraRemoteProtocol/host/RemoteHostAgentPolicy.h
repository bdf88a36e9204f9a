#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// The remote-host agent: its launch job and the role tests of a process's arguments. Arguments match
// as whole elements, case-sensitively, at any position (the program path included).
struct RemoteHostAgentPolicy {
    RemoteHostAgentPolicy() = delete;

    static constexpr std::string_view argument = "--remote-host";
    static constexpr std::string_view label = "ai.lumorra.remote-host";
    static constexpr std::string_view plistName = "ai.lumorra.remote-host.plist";
    // The published host status file.
    static constexpr std::string_view statusFileName = "host-status.json";

    static bool isHostProcess(std::span<const std::string> arguments) noexcept;
    // The host agent or the lock agent.
    static bool isHelperProcess(std::span<const std::string> arguments) noexcept;
    // Agent processes do not count when the user-facing program checks that it runs only once.
    static bool shouldIgnoreInGuiUniqueness(bool otherIsHelper) noexcept { return otherIsHelper; }
    // Only the two agents run the presence and availability loops.
    static bool shouldRunHostLoops(bool isHostProcess, bool isLockAgent) noexcept {
        return isHostProcess || isLockAgent;
    }
    // An agent whose session ended in a way that needs a fresh process.
    static bool shouldRecycleAfterSession(bool isHostProcess, bool isLockAgent,
                                          std::optional<std::string_view> closeCode,
                                          bool observedLocalCaptureFailure) noexcept;
};

// The lock-screen agent.
struct RemoteLockAgentPolicy {
    RemoteLockAgentPolicy() = delete;

    static constexpr std::string_view argument = "--remote-agent";
    static constexpr std::string_view label = "ai.lumorra.remote-lock";
    static constexpr std::string_view plistName = "ai.lumorra.remote-lock.plist";

    static bool isAgentProcess(std::span<const std::string> arguments) noexcept;
    // A lock agent steps back while the user-facing program runs.
    static bool shouldYieldToGui(bool isAgent, bool guiRunning) noexcept { return isAgent && guiRunning; }
    static bool shouldServe(bool guiRunning) noexcept { return !guiRunning; }
    // A process that is not itself a lock agent disregards lock-agent processes.
    static bool shouldIgnoreProcess(bool isCurrentAgent, bool otherIsAgent) noexcept {
        return otherIsAgent && !isCurrentAgent;
    }
};

}  // namespace lumorra::protocol
