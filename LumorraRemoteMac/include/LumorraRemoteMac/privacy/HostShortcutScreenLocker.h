#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/system/ScreenLockRequest.h"
#include "LumorraRemoteMac/input/HostEventPosting.h"
#include "LumorraRemoteMac/privacy/HostScreenLocking.h"

#include <functional>
#include <memory>

namespace lumorra::host {

// Locks the screen and then watches the session until it reports itself locked. The outcome comes only
// from those checks, never from the request. Runs on the pool it is given; immutable, so attempts may
// overlap.
class HostShortcutScreenLocker final : public HostScreenLocking {
public:
    using Check = std::function<bool()>;
    // Makes the lock request; its failures are its own.
    using Request = std::function<core::asio::awaitable<void>()>;

    static constexpr int checks = 30;
    static constexpr core::Duration checkInterval = std::chrono::milliseconds(100);
    static constexpr std::uint16_t controlKey = 59;
    static constexpr std::uint16_t commandKey = 55;
    static constexpr std::uint16_t qKey = 12;

    HostShortcutScreenLocker(core::asio::any_io_executor pool, Check isLocked, Check accessibilityTrusted,
                             Request request, core::Clock& clock = core::defaultClock());

    // The request types Control-Command-Q through `poster` (an unmarked one): six key events, each
    // awaited, each failure ignored.
    static Request shortcut(std::shared_ptr<HostEventPosting> poster);
    // The system's own lock request, for desktops where the shortcut means nothing.
    static Request systemRequest(std::shared_ptr<platform::ScreenLockRequest> request);
    // This platform's locker: the system request, the window server's lock flag, the accessibility grant.
    static std::shared_ptr<HostShortcutScreenLocker> system(core::asio::any_io_executor pool,
                                                            std::shared_ptr<platform::WindowServer> windowServer,
                                                            std::shared_ptr<platform::HostPermissions> permissions,
                                                            std::shared_ptr<platform::ScreenLockRequest> request,
                                                            core::Clock& clock = core::defaultClock());
    // The session dictionary's lock flag and the accessibility grant.
    static Check lockedFrom(std::shared_ptr<platform::WindowServer> windowServer);
    static Check trustedFrom(std::shared_ptr<platform::HostPermissions> permissions);

    core::asio::awaitable<HostScreenLockOutcome> lockScreen() override;

private:
    core::asio::awaitable<HostScreenLockOutcome> attempt() const;

    core::asio::any_io_executor pool_;
    Check isLocked_;
    Check accessibilityTrusted_;
    Request request_;
    core::Clock& clock_;
};

}  // namespace lumorra::host
