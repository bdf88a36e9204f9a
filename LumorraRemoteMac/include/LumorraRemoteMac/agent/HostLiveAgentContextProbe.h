#pragma once

#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
#include "LumorraRemoteMac/agent/HostAgentPaneBindingFile.h"
#include "LumorraRemoteMac/agent/HostAgentProbeAdmission.h"
#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"
#include "LumorraRemoteMac/agent/HostAgentTerminalBindings.h"
#include "LumorraRemoteMac/agent/HostAgentVisualProbe.h"
#include "LumorraRemoteMac/agent/HostTerminalSurfaceDiscovery.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace lumorra::host {

// The probe over this machine's services: the frontmost application, the display, the terminal's
// focused pane, the agent processes of that pane and, when still ambiguous, a captured picture of it.
// One read at a time for the whole process (the admission); any failure is no context.
class HostLiveAgentContextProbe final : public HostAgentContextProbe {
public:
    struct Services {
        platform::RunningApplications& applications;
        platform::WindowServer& windows;
        HostTerminalSurfaceDiscovery& surfaces;
        const HostAgentProcessDiscovery& processes;
        const platform::ProcessTable& table;
        std::shared_ptr<const HostAgentVisualProbe> visual;  // none: panes are never read from pictures
        HostAgentProbeAdmission& admission;
        HostAgentTerminalBindings& terminalBindings;  // only touched while the admission is held
        HostAgentPaneBindingFile& paneBindings;
        HostDiagLog& log;
        core::Clock& clock;
        core::asio::any_io_executor main;  // where the frontmost application is read
        core::asio::any_io_executor blocking;
        DeviceIdReader deviceId;  // none: no read gets past the device id
    };

    // In this order; Ghostty first.
    static constexpr std::array<std::string_view, 3> terminalBundleIdentifiers{
        GhosttyAutomationAdmission::ghosttyBundleIdentifier, HostTerminalSurfaceDiscovery::terminalBundleIdentifier,
        HostTerminalSurfaceDiscovery::itermBundleIdentifier};
    static constexpr core::Duration budget = std::chrono::milliseconds(250);
    static constexpr core::Duration observationInterval = std::chrono::seconds(1);

    explicit HostLiveAgentContextProbe(Services services) : services_(std::move(services)) {}

    // The probe over this machine's own services, the process-wide admission, bindings and pane file.
    static std::shared_ptr<HostAgentContextProbe> system(std::shared_ptr<platform::WindowServer> windows,
                                                         std::string display, std::shared_ptr<HostDiagLog> log,
                                                         core::asio::any_io_executor main,
                                                         core::asio::any_io_executor blocking,
                                                         const platform::PlatformPaths& paths,
                                                         DeviceIdReader deviceId);
    // The process's one set of terminal bindings.
    static HostAgentTerminalBindings& processWideBindings();

    core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> read(
        std::string displayId, bool includeSession, std::shared_ptr<HostAgentFrameMailbox> frames,
        std::optional<protocol::RemoteAgentBindingRequest> binding) override;
    std::optional<std::string> readDeviceId() override;

    struct Read;

private:
    core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> steps(Read& state);

    Services services_;
};

}  // namespace lumorra::host
