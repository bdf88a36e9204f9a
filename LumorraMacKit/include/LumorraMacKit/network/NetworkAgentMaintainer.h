#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/network/NetworkSignedInMaintaining.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {
class LaunchControl;
}

namespace lumorra::mackit {

// Keeps the network agent's launch job installed and running the installed executable while the user is
// signed in: a pass every 30 seconds after the previous one ended. Lives on the main context; a running
// agent of another release is restarted only once it carries no stream.
class NetworkAgentMaintainer final : public NetworkSignedInMaintaining,
                                     public std::enable_shared_from_this<NetworkAgentMaintainer> {
public:
    struct LaunchctlResult {
        std::int32_t status = -1;
        std::optional<std::string> output;
    };
    using Launchctl = std::function<LaunchctlResult(const std::vector<std::string>& arguments)>;
    // The running agent's status reply, or nothing when it cannot be had.
    using AgentStatus = std::function<core::asio::awaitable<std::optional<nlohmann::json>>()>;
    using Log = std::function<void(std::string_view line)>;

    static constexpr core::Duration period = std::chrono::seconds(30);

    struct Options {
        std::filesystem::path home;
        std::string executable;
        Launchctl launchctl;
        AgentStatus agentStatus;
        Log log;
        core::asio::any_io_executor main;
        core::Clock* clock = nullptr;
        platform::EnvironmentLookup environment = platform::processEnvironment();
        // The user id of the job target.
        std::uint32_t uid = static_cast<std::uint32_t>(::getuid());
        // What the job file and the agent's folder are written through; the system's when empty.
        core::FileSystem* files = nullptr;
    };

    explicit NetworkAgentMaintainer(Options options);

    // On the main context. False stops the loop and leaves the job as it is; true starts one loop, whose
    // first pass runs at once.
    void setSignedIn(bool signedIn) override;
    bool signedIn() const { return signedIn_; }
    core::asio::awaitable<void> maintainOnce();

    // Under "/Applications/", or anywhere when LUMORRA_NETWORK_AGENT_ANY_PATH is exactly "1".
    static bool isInstallableBundle(std::string_view path,
                                    const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // "bootstrap" and "kickstart" go through the app's job entry while the app owns its jobs (status only);
    // everything else runs the launch control tool with its output.
    static LaunchctlResult systemLaunchctl(const std::vector<std::string>& arguments, platform::LaunchControl& control,
                                           const platform::EnvironmentLookup& environment = platform::processEnvironment());

private:
    static core::asio::awaitable<void> loop(std::weak_ptr<NetworkAgentMaintainer> weak, core::Clock* clock);
    bool open() const;
    void install(bool plistMatches, const std::filesystem::path& plistPath, const std::string& wanted,
                 const std::string& target);

    Options options_;
    std::unique_ptr<core::TaskGroup> timer_;
    bool signedIn_ = false;
};

}  // namespace lumorra::mackit
