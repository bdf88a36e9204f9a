#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The Hermes bridge's launchd job "ai.lumorra.hermes-bridge". Its job writer belongs to the tunnel,
// which this build lacks; what the Hermes secrets need of it is here.
struct HermesBridgeLaunchAgent {
    HermesBridgeLaunchAgent() = delete;

    static constexpr std::string_view label = "ai.lumorra.hermes-bridge";

    // Whether the job, as loaded (its print) or else as written (its property list), runs anything but
    // [any executable, "--exec-agent", "hermes-bridge"]. Nothing known of it: false.
    static bool runsLegacyLauncher(const std::optional<std::string>& launchctlPrint,
                                   const std::optional<std::vector<std::uint8_t>>& plistData);
};

}  // namespace lumorra::mackit
