#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/BridgeExecAgent.h"

namespace lumorra::mackit {

bool DesktopBridgeJobs::enabled(const platform::EnvironmentLookup& environment) {
    return environment(variable) == std::optional<std::string>("1");
}

const std::vector<std::string>& DesktopBridgeJobs::labels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> all;
        for (const BridgeExecAgent& agent : BridgeExecAgent::all()) all.push_back(agent.label);
        for (const char* fixed :
             {"ai.lumorra.desktop-bridge", "ai.lumorra.computer-harness", "ai.lumorra.hermes-bridge", "ai.lumorra.network"})
            all.emplace_back(fixed);
        return all;
    }();
    return labels;
}

std::filesystem::path DesktopBridgeJobs::plist(std::string_view label, const std::filesystem::path& home,
                                              const platform::EnvironmentLookup& environment) {
    if (!enabled(environment)) return legacyPlist(label, home);
    return home / ".lumorra" / "desktop-bridge-jobs" / (std::string(label) + ".plist");
}

std::filesystem::path DesktopBridgeJobs::legacyPlist(std::string_view label, const std::filesystem::path& home) {
    return home / "Library" / "LaunchAgents" / (std::string(label) + ".plist");
}

}  // namespace lumorra::mackit
