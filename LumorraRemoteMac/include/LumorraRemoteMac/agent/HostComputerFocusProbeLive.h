#pragma once

#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/ActiveDisplays.h"
#include "LumorraPlatform/desktop/HostComputerFocusProbe.h"
#include "LumorraPlatform/input/InputIdleTime.h"
#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::host {

// Which outside coding-agent session the user has in front, for the app's own agent: the context probe
// over the active displays (the main one first) until one shows an agent, then that agent's session
// through the engine resolvers, one after another, as far as the idle time allows side effects, while
// the same application stays in front. Keeps no state between runs; every run writes one line
// "computer focus outcome=<o> front=<engines> idleMs=<n|unknown>".
class HostComputerFocusProbeLive final : public platform::HostComputerFocusProbe {
public:
    struct Services {
        std::shared_ptr<platform::Accessibility> accessibility;  // the trust check
        std::shared_ptr<HostAgentContextProbe> contexts;
        std::shared_ptr<const platform::RunningApplications> applications;  // read on `main`
        std::shared_ptr<platform::ActiveDisplays> displays;
        std::shared_ptr<platform::InputIdleTime> idle;
        HostAgentSessionResolver resolvers;  // codex, cursor and grok (for claude too)
        std::shared_ptr<HostDiagLog> log;
        core::asio::any_io_executor main;
        core::asio::any_io_executor blocking;  // the window server's main display
    };

    explicit HostComputerFocusProbeLive(Services services) : services_(std::move(services)) {}

    // Over this machine's services and the process's shared resolvers; the device id as `deviceId` reads it.
    static std::shared_ptr<HostComputerFocusProbeLive> system(std::string display, core::asio::any_io_executor main,
                                                             core::asio::any_io_executor workers,
                                                             core::asio::any_io_executor blocking,
                                                             const platform::PlatformPaths& paths,
                                                             HostAgentContextProbe::DeviceIdReader deviceId);

    // None unless exactly one session is found for `sourceDeviceId`; `now` stamps the focus. A cancelled
    // caller stops probing and resolving but the run still ends with its line.
    core::asio::awaitable<std::optional<platform::RemoteComputerFocus>> read(std::string sourceDeviceId,
                                                                             core::WallPoint now) override;

    // The smaller of the combined and hardware readings that are finite and not negative.
    std::optional<double> idleSeconds() const;

private:
    struct Run;
    core::asio::awaitable<void> run(Run& run);
    core::asio::awaitable<std::optional<std::int32_t>> frontPid() const;
    core::asio::awaitable<std::vector<std::uint32_t>> displayOrder() const;

    Services services_;
};

}  // namespace lumorra::host
