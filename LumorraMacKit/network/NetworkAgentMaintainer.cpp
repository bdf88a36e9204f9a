#include "LumorraMacKit/network/NetworkAgentMaintainer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/network/NetworkAgentLaunchAgent.h"
#include "LumorraMacKit/network/NetworkAgentMaintenancePolicy.h"
#include "LumorraMacKit/networkagent/NetworkAgentRelease.h"
#include "LumorraPlatform/app/LaunchControl.h"

#include <algorithm>

namespace lumorra::mackit {

namespace asio = core::asio;
using nlohmann::json;
using Action = NetworkAgentMaintenancePolicy::Action;

namespace {

constexpr std::size_t maxPlistBytes = 1 << 20;
constexpr std::size_t maxPrintBytes = 4 << 20;
constexpr core::Duration printTimeout = std::chrono::seconds(30);

std::int64_t streamsOf(const json& status, const char* list) {
    const auto found = status.find(list);
    if (found == status.end() || !found->is_array()) return 0;
    std::int64_t total = 0;
    for (const json& entry : *found) {
        if (!entry.is_object()) continue;
        const auto streams = entry.find("streams");
        if (streams != entry.end() && streams->is_number_integer()) total += streams->get<std::int64_t>();
    }
    return total;
}

}  // namespace

NetworkAgentMaintainer::NetworkAgentMaintainer(Options options) : options_(std::move(options)) {}

bool NetworkAgentMaintainer::open() const {
    return signedIn_ && DesktopBridgeJobs::lifecycleOpen(options_.environment);
}

void NetworkAgentMaintainer::setSignedIn(bool signedIn) {
    signedIn_ = signedIn;
    if (!signedIn) {
        timer_.reset();
        return;
    }
    if (timer_) return;
    timer_ = std::make_unique<core::TaskGroup>(options_.main);
    timer_->spawn([weak = weak_from_this(), clock = options_.clock] { return loop(weak, clock); });
}

asio::awaitable<void> NetworkAgentMaintainer::loop(std::weak_ptr<NetworkAgentMaintainer> weak, core::Clock* clock) {
    for (;;) {
        if (const auto self = weak.lock()) {
            try {
                co_await self->maintainOnce();
            } catch (const std::exception& error) {
                if (core::isCancellation(error)) throw;
            }
        }
        co_await core::Timer(clock ? *clock : core::defaultClock(), core::TimeBase::uptime).wait(period);
    }
}

asio::awaitable<void> NetworkAgentMaintainer::maintainOnce() {
    if (!open()) co_return;
    const std::optional<std::string> bundleRelease = NetworkAgentRelease::of(options_.executable);
    if (options_.executable.empty() || !bundleRelease) co_return;

    const std::string logPath = (options_.home / ".lumorra" / "network" / "agent.stdout.log").string();
    std::string wanted;
    try {
        wanted = NetworkAgentLaunchAgent::encoded(options_.executable, logPath, logPath);
    } catch (const std::exception&) {
        co_return;
    }
    const std::filesystem::path plistPath =
        DesktopBridgeJobs::plist(NetworkAgentLaunchAgent::label, options_.home, options_.environment);
    bool plistMatches = false;
    try {
        const auto onDisk = core::readRegularFile(plistPath, maxPlistBytes);
        plistMatches = onDisk && std::equal(onDisk->begin(), onDisk->end(), wanted.begin(), wanted.end());
    } catch (const std::exception&) {
        // Unreadable counts as different.
    }

    const std::string target =
        "gui/" + std::to_string(options_.uid) + "/" + std::string(NetworkAgentLaunchAgent::label);
    const LaunchctlResult printed = options_.launchctl({"print", target});
    const auto state =
        NetworkAgentLaunchAgent::launchdState(printed.status == 0 ? printed.output : std::optional<std::string>());

    std::optional<std::string> loadedRelease;
    std::optional<std::int64_t> liveStreams;
    if (state.running) {
        AgentStatus ask = options_.agentStatus;
        const std::optional<json> status = co_await ask();
        if (status && status->is_object()) {
            const auto release = status->find("release");
            if (release != status->end() && release->is_string()) loadedRelease = release->get<std::string>();
            liveStreams = streamsOf(*status, "outgoing") + streamsOf(*status, "incoming");
        }
    }
    if (!open()) co_return;

    switch (NetworkAgentMaintenancePolicy::decide(plistMatches, state.loaded, state.running, loadedRelease,
                                                  *bundleRelease, liveStreams)) {
    case Action::none: break;
    case Action::install: install(plistMatches, plistPath, wanted, target); break;
    case Action::kickstart:
        options_.launchctl({"kickstart", target});
        options_.log("network agent kickstart");
        break;
    case Action::restartForUpdate:
        options_.launchctl({"kickstart", "-k", target});
        options_.log("network agent restarted for update");
        break;
    case Action::waitForIdle: options_.log("network agent update waits for idle"); break;
    }
}

void NetworkAgentMaintainer::install(bool plistMatches, const std::filesystem::path& plistPath, const std::string& wanted,
                                     const std::string& target) {
    try {
        core::FileSystem& files = options_.files ? *options_.files : core::FileSystem::system();
        if (const int made = core::makeFoldersDurably(files, plistPath.parent_path(), 0777); made < 0)
            throw core::FileError::fromErrno(-made, plistPath.parent_path());
        core::createPrivateDirectory(options_.home / ".lumorra" / "network", {.createParents = true, .durable = true},
                                     files);
        if (!plistMatches) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(wanted.data());
            core::writeFileAtomically(plistPath, std::span<const std::uint8_t>(bytes, wanted.size()), {}, files);
        }
    } catch (const std::exception&) {
        options_.log("network agent plist write failed");
        return;
    }
    options_.launchctl({"bootout", target});
    const LaunchctlResult bootstrap =
        options_.launchctl({"bootstrap", "gui/" + std::to_string(options_.uid), plistPath.string()});
    options_.launchctl({"kickstart", target});
    options_.log("network agent installed bootstrap=" + std::to_string(bootstrap.status));
}

bool NetworkAgentMaintainer::isInstallableBundle(std::string_view path, const platform::EnvironmentLookup& environment) {
    if (path.starts_with("/Applications/")) return true;
    return environment("LUMORRA_NETWORK_AGENT_ANY_PATH") == std::optional<std::string>("1");
}

NetworkAgentMaintainer::LaunchctlResult NetworkAgentMaintainer::systemLaunchctl(
    const std::vector<std::string>& arguments, platform::LaunchControl& control,
    const platform::EnvironmentLookup& environment) {
    if (DesktopBridgeJobs::enabled(environment) && !arguments.empty() &&
        (arguments.front() == "bootstrap" || arguments.front() == "kickstart")) {
        try {
            return {DesktopBridgeJobs::run(arguments, std::nullopt, DesktopBridgeJobs::Execution::standard(), environment),
                    std::nullopt};
        } catch (const std::exception&) {
            return {-1, std::nullopt};
        }
    }
    const std::optional<platform::LaunchControlOutput> ran = control.run(arguments, printTimeout, maxPrintBytes);
    if (!ran) return {};
    if (!core::isValidUtf8(std::span<const std::uint8_t>(ran->output))) return {ran->status, std::nullopt};
    return {ran->status, std::string(ran->output.begin(), ran->output.end())};
}

}  // namespace lumorra::mackit
