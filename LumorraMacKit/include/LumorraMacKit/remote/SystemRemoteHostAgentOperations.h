#pragma once

#include "LumorraMacKit/remote/SystemRemoteHostAgentService.h"
#include "LumorraPlatform/app/AgentServiceManager.h"
#include "LumorraPlatform/app/LaunchControl.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <optional>

namespace lumorra::mackit {

// The remote-host job through launchctl and the service manager: observation, kickstart, registration
// with a job file of its own when the service manager does not load the job, and removal of both.
// Every operation blocks (launchctl at most 2 s a run); callers are the watchdog's queue and blocking
// threads, never the main context.
class SystemRemoteHostAgentOperations final : public RemoteHostAgentOperations {
public:
    static constexpr core::Duration commandTimeout = std::chrono::seconds(2);
    static constexpr std::size_t outputLimit = 65536;

    struct Command {
        std::int32_t status = -1;  // -1: did not start or was killed after the time-out
        std::string output;        // UTF-8, ill-formed parts replaced
        bool operator==(const Command&) const = default;
    };

    // `program`: the bundle's main executable the fallback job starts (none outside a bundle).
    SystemRemoteHostAgentOperations(std::shared_ptr<platform::LaunchControl> launchControl,
                                    std::shared_ptr<platform::AgentServiceManager> serviceManager,
                                    platform::PlatformPaths paths, std::optional<std::filesystem::path> program,
                                    std::shared_ptr<host::HostDiagLog> log);

    // This machine's: the paths' launch control program and job files, the running bundle's executable.
    static std::shared_ptr<SystemRemoteHostAgentOperations> system(std::shared_ptr<host::HostDiagLog> log);
    // The service manager over this machine's job supervisor.
    static std::shared_ptr<platform::AgentServiceManager> systemServiceManager();

    RemoteHostServiceEvidence evidence() override;
    void kickstart() override;
    void registerAgent() override;
    void unregisterAgent() override;

    Command command(const std::vector<std::string>& arguments);

private:
    std::string domain() const;
    std::string target() const;
    bool launchdIsLoaded();
    void registerFallback(std::exception_ptr underlying);
    void unregisterFallback();

    std::shared_ptr<platform::LaunchControl> launchControl_;
    std::shared_ptr<platform::AgentServiceManager> serviceManager_;
    platform::PlatformPaths paths_;
    std::optional<std::filesystem::path> program_;
    std::shared_ptr<host::HostDiagLog> log_;
};

}  // namespace lumorra::mackit
