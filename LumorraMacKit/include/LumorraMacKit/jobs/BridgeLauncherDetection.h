#pragma once

#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// Whether a bridge job runs in the exec-agent form or in an older launcher form (a wrapper script, a
// Node command line, a launcher program) that reads its token from the configuration file. Never fails.
struct BridgeLauncherDetection {
    BridgeLauncherDetection() = delete;

    // launchctl's print of one label.
    using Print = std::function<std::optional<LaunchctlPrint>(const std::string& label)>;

    static constexpr core::Duration printTimeout = std::chrono::seconds(5);
    // How long a live verdict is reused.
    static constexpr core::Duration verdictLifetime = std::chrono::seconds(2);

    // The loaded job's arguments are [any executable, "--exec-agent", the agent's name].
    static bool runsExecAgent(const BridgeExecAgent& agent, const std::optional<std::string>& launchctlPrint);
    // The arguments of the loaded job, else of its property list, are anything but the exec-agent form;
    // false when neither gives arguments.
    static bool runsLegacyLauncher(const BridgeExecAgent& agent, const std::optional<std::string>& launchctlPrint,
                                   const std::optional<std::vector<std::uint8_t>>& plistData);
    // runsLegacyLauncher over launchd's print (exit status 0 only) and the job's property list file; a
    // verdict taken in the last verdictLifetime before `now` is reused. Blocks while launchctl runs, so
    // it belongs on a blocking-pool thread. Without `print`, launchctl itself with printTimeout.
    static bool liveLegacyLauncherLoaded(const BridgeExecAgent& agent, const std::filesystem::path& homeDirectory,
                                         core::WallPoint now, const Print& print = {});
    // Drops the label's verdict, so that the next live check probes again; for callers that changed the job.
    static void invalidate(const std::string& label);
};

}  // namespace lumorra::mackit
