#pragma once

#include "LumorraPlatform/app/ProcessTable.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::mackit {

// A running process as the kernel reports it: its executable, its argument vector (the first element
// included) and its environment.
struct AgentBridgeSupervisorProcessIdentity {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;

    bool operator==(const AgentBridgeSupervisorProcessIdentity&) const = default;

    // The kernel's argument block: a host-order 32-bit argument count, then NUL-ended strings (the
    // executable path, padding, the arguments, the environment entries and whatever follows). Strings that
    // are not UTF-8 are dropped; an environment string without "=" is ignored, a later key replaces an
    // earlier one. None for a count of 0 or less or fewer strings than it needs. Pure.
    static std::optional<AgentBridgeSupervisorProcessIdentity> decodeKernelArguments(std::span<const std::uint8_t> data);

    // The largest argument block read of a process.
    static constexpr std::size_t maximumArgumentBytes = 4u << 20;
    // The process's identity, its program the kernel's path of its executable; none when the process
    // cannot be read or its block names another executable.
    static std::optional<AgentBridgeSupervisorProcessIdentity> inspect(std::int32_t processID,
                                                                      const platform::ProcessTable& processes);
};

}  // namespace lumorra::mackit
