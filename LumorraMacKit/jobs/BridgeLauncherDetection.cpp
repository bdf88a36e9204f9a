#include "LumorraMacKit/jobs/BridgeLauncherDetection.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include <map>
#include <mutex>
#include <utility>

namespace lumorra::mackit {

namespace {

// Any executable counts: another copy of the app still runs the exec agent.
bool isExecAgentForm(const BridgeExecAgent& agent, const std::vector<std::string>& arguments) {
    return arguments.size() == 3 && arguments[1] == "--exec-agent" && arguments[2] == agent.name;
}

struct VerdictCache {
    std::mutex cacheLock;
    std::map<std::string, std::pair<bool, core::WallPoint>> verdicts;
};

VerdictCache& verdictCache() {
    static VerdictCache cache;
    return cache;
}

std::optional<std::string> livePrintText(const std::string& label, const BridgeLauncherDetection::Print& print) {
    try {
        const std::optional<LaunchctlPrint> result =
            print ? print(label) : LaunchctlPrint::runBlocking(label, BridgeLauncherDetection::printTimeout);
        if (result && result->status == 0) return result->output;
    } catch (...) {
        // A print that fails is no print: no job is known loaded.
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> plistData(const std::string& label, const std::filesystem::path& home) {
    try {
        return BridgeCredentialFileIO::readRegularFile(DesktopBridgeJobs::plist(label, home));
    } catch (...) {
        // Unreadable reads as missing.
        return std::nullopt;
    }
}

}  // namespace

bool BridgeLauncherDetection::runsExecAgent(const BridgeExecAgent& agent, const std::optional<std::string>& launchctlPrint) {
    if (!launchctlPrint) return false;
    const auto arguments = LaunchdProgramArguments::loaded(*launchctlPrint);
    return arguments && isExecAgentForm(agent, *arguments);
}

bool BridgeLauncherDetection::runsLegacyLauncher(const BridgeExecAgent& agent,
                                                 const std::optional<std::string>& launchctlPrint,
                                                 const std::optional<std::vector<std::uint8_t>>& plistData) {
    std::optional<std::vector<std::string>> arguments;
    if (launchctlPrint) arguments = LaunchdProgramArguments::loaded(*launchctlPrint);
    if (!arguments) arguments = LaunchdProgramArguments::plist(plistData);
    // A job nothing is known of is no legacy launcher.
    return arguments && !isExecAgentForm(agent, *arguments);
}

bool BridgeLauncherDetection::liveLegacyLauncherLoaded(const BridgeExecAgent& agent,
                                                       const std::filesystem::path& homeDirectory, core::WallPoint now,
                                                       const Print& print) {
    VerdictCache& cache = verdictCache();
    {
        const std::scoped_lock hold(cache.cacheLock);
        const auto found = cache.verdicts.find(agent.label);
        // A verdict from the future (the clock was set back) is not reused.
        if (found != cache.verdicts.end() && found->second.second <= now && now - found->second.second < verdictLifetime)
            return found->second.first;
    }
    // Neither the print nor the file read happens under the lock: callers that miss together both probe.
    const bool verdict = runsLegacyLauncher(agent, livePrintText(agent.label, print), plistData(agent.label, homeDirectory));
    const std::scoped_lock hold(cache.cacheLock);
    cache.verdicts.insert_or_assign(agent.label, std::pair{verdict, now});
    return verdict;
}

void BridgeLauncherDetection::invalidate(const std::string& label) {
    VerdictCache& cache = verdictCache();
    const std::scoped_lock hold(cache.cacheLock);
    cache.verdicts.erase(label);
}

}  // namespace lumorra::mackit
