#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/Accessibility.h"
#include "LumorraPlatform/app/RunningApplications.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/agent/HostAgentSessionResolver.h"
#include "LumorraRemoteProtocol/agent/RemoteLumorraSessionIdentity.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// Names the session of the app's own computer agent whose window is in front, from the identity string
// the window exposes through accessibility: as the window's identifier, or as the DOM id of an element
// in its web content. Keeps no state and writes no trace; several reads may run at once.
class HostLumorraSessionResolver {
public:
    using Context = protocol::RemoteAgentContext;
    using IsCurrent = HostAgentSessionResolver::IsCurrent;

    struct Services {
        platform::Accessibility& accessibility;
        const platform::RunningApplications& applications;
        platform::WindowServer& windows;  // display bounds
        core::Clock& clock = core::defaultClock();
        core::asio::any_io_executor main;      // the frontmost-application checks
        core::asio::any_io_executor blocking;  // the accessibility reads
    };

    static constexpr std::string_view bundleIdentifier = "com.varnicle.dorvane.mac";
    static constexpr double windowMessagingTimeout = 0.15;
    static constexpr double elementMessagingTimeout = 0.05;
    static constexpr auto searchBudget = std::chrono::milliseconds(700);
    static constexpr std::size_t deepestExpandedDepth = 11;
    static constexpr std::size_t childrenPerElement = 64;
    static constexpr std::size_t searchedElements = 256;

    explicit HostLumorraSessionResolver(Services services) : services_(services) {}

    // The context with the session of the focused window, or none when no session is confirmed.
    core::asio::awaitable<std::optional<Context>> read(Context context, IsCurrent isCurrent) const;

    // The resolver of the process's own desktop, kept for the process's life.
    static std::shared_ptr<const HostLumorraSessionResolver> system(std::string display,
                                                                    std::shared_ptr<platform::WindowServer> windows,
                                                                    core::asio::any_io_executor main,
                                                                    core::asio::any_io_executor blocking);
    // As a session's resolver slot.
    static HostAgentSessionResolver::Lumorra slot(std::shared_ptr<const HostLumorraSessionResolver> resolver);

private:
    std::optional<protocol::RemoteLumorraSessionIdentity> readIdentity(const platform::AccessibilityElement& window,
                                                                       std::string_view sourceDeviceId) const;
    bool windowIntersects(const platform::AccessibilityElement& window, const platform::PlatformRect& display) const;

    Services services_;
};

}  // namespace lumorra::host
