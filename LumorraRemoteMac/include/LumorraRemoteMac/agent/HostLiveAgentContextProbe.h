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
#include <filesystem>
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
        std::filesystem::path deviceFile;  // the account device file
    };

    // In this order; Ghostty first.
    static constexpr std::array<std::string_view, 3> terminalBundleIdentifiers{
        GhosttyAutomationAdmission::ghosttyBundleIdentifier, HostTerminalSurfaceDiscovery::terminalBundleIdentifier,
        HostTerminalSurfaceDiscovery::itermBundleIdentifier};
    static constexpr core::Duration budget = std::chrono::milliseconds(250);
    static constexpr core::Duration observationInterval = std::chrono::seconds(1);
    static constexpr std::size_t maximumDeviceFileBytes = 4'096;
    static constexpr std::size_t maximumDeviceIdBytes = 256;

    explicit HostLiveAgentContextProbe(Services services) : services_(std::move(services)) {}

    // "account-device.json" in the user's ".lumorra" folder.
    static std::filesystem::path defaultDeviceFile(
        const platform::PlatformPaths& paths = platform::PlatformPaths::fromEnvironment());
    // The probe over this machine's own services, the process-wide admission, bindings and pane file.
    static std::shared_ptr<HostAgentContextProbe> system(std::shared_ptr<platform::WindowServer> windows,
                                                         std::string display, std::shared_ptr<HostDiagLog> log,
                                                         core::asio::any_io_executor main,
                                                         core::asio::any_io_executor blocking,
                                                         const platform::PlatformPaths& paths);
    // The process's one set of terminal bindings.
    static HostAgentTerminalBindings& processWideBindings();

    core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> read(
        std::string displayId, bool includeSession, std::shared_ptr<HostAgentFrameMailbox> frames,
        std::optional<protocol::RemoteAgentBindingRequest> binding) override;
    std::optional<std::string> readDeviceId() override;

    // The "accountDeviceId" of a device file: a JSON object of strings only, the id 1 to 256 bytes.
    static std::optional<std::string> deviceIdOfFile(const std::filesystem::path& path);

    struct Read;

private:
    core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> steps(Read& state);

    Services services_;
};

}  // namespace lumorra::host
