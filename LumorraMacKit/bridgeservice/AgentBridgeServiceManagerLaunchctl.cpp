// The launchctl commands the manager needs to succeed, and the waits for a booted-out job to be gone.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include <cerrno>
#include <chrono>
#include <string_view>

namespace lumorra::mackit {

namespace {

constexpr core::Duration kShutdownLimit = std::chrono::seconds(30);
constexpr core::Duration kPollInterval = std::chrono::milliseconds(50);
// launchctl's status for a service it does not know.
constexpr std::int32_t kNotFound = 113;

[[noreturn]] void shutdownTimeout() {
    throw AgentBridgeServiceError(AgentBridgeServiceError::Case::legacyShutdownTimeout);
}

// The last non-empty "/"-separated part of a service target.
std::optional<std::string> targetLabel(std::string_view target) {
    while (!target.empty() && target.back() == '/') target.remove_suffix(1);
    if (target.empty()) return std::nullopt;
    const std::size_t slash = target.rfind('/');
    return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

}  // namespace

void AgentBridgeServiceManager::requireSuccess(const std::vector<std::string>& arguments) {
    // 1. The journal knows of the command before it runs.
    recordAdoptionJob(arguments);
    // 2. The job that a bootout removes, while it is still there.
    std::optional<std::string> label;
    std::optional<AgentBridgeLaunchdServiceIdentity> captured;
    if (!arguments.empty() && arguments.front() == "bootout" && arguments.size() > 1) {
        label = targetLabel(arguments.back());
        if (label) captured = launchdServiceIdentity_(*label);
    }
    // 3.
    const AgentBridgeCommandResult result = launchctl_(arguments);
    if (result.status != 0) throw AgentBridgeServiceError::launchctlFailed(result.status);
    if (!label) return;
    // 4. launchd lists a booted-out job until its process has ended; then the process itself.
    const std::vector<std::string> print = {"print", "gui/" + std::to_string(userID_) + "/" + *label};
    const core::ContinuousPoint deadline = clock_->continuous() + kShutdownLimit;
    for (;;) {
        const AgentBridgeCommandResult listed = launchctl_(print);
        if (listed.status == kNotFound) {
            std::vector<AgentBridgeLaunchdServiceIdentity> identities;
            if (captured) identities.push_back(*captured);
            waitForLegacyProcessesToExit(identities);
            return;
        }
        if (listed.status != 0) throw AgentBridgeServiceError::launchctlFailed(listed.status);
        if (clock_->continuous() >= deadline) shutdownTimeout();
        sleep_(kPollInterval);
    }
}

void AgentBridgeServiceManager::waitForLegacyProcessesToExit(
    const std::vector<AgentBridgeLaunchdServiceIdentity>& identities) {
    const core::ContinuousPoint deadline = clock_->continuous() + kShutdownLimit;
    for (const AgentBridgeLaunchdServiceIdentity& identity : identities) {
        if (!identity.processID) continue;
        const std::int32_t pid = *identity.processID;
        for (;;) {
            if (const int error = signalProcess_(pid); error != 0 && error != EPERM) break;
            // The id may have been given to another process meanwhile; one that cannot be read may still be ours.
            if (const auto process = inspectProcessIdentity(pid, *processes_);
                process && (process->program != identity.program || process->arguments != identity.arguments)) {
                break;
            }
            if (clock_->continuous() >= deadline) shutdownTimeout();
            sleep_(kPollInterval);
        }
    }
}

}  // namespace lumorra::mackit
