#pragma once

#include <optional>
#include <span>
#include <string>

namespace lumorra::mackit {

// The role of a process that builds the remote-host runtime: the `--remote-host` agent, the
// `--remote-agent` lock-screen agent, or any other process (the dashboard).
enum class MacRemoteProcessRole { dashboard, host, lock };

// Whether the process runs the remote-host loops: an override of host or lock, or arguments that mark
// the remote-host or the lock-screen agent. An override of dashboard does not hide agent arguments.
bool ownsRemoteHostLoops(std::optional<MacRemoteProcessRole> override, std::span<const std::string> arguments) noexcept;
// The exact complement of ownsRemoteHostLoops.
inline bool isDashboardProcess(std::optional<MacRemoteProcessRole> override,
                               std::span<const std::string> arguments) noexcept {
    return !ownsRemoteHostLoops(override, arguments);
}

}  // namespace lumorra::mackit
