#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/system/ScreenLockEvents.h"

#include <functional>
#include <memory>
#include <vector>

namespace lumorra::host {

// Tells `onChange` of each lock (true) and unlock (false) of the screen, on the main context, until
// invalidated. Display capture and the local privacy features each keep one. Use it from one executor.
class HostScreenLockMonitor {
public:
    HostScreenLockMonitor(std::shared_ptr<platform::ScreenLockEvents> events, core::asio::any_io_executor main,
                          std::function<void(bool locked)> onChange);
    // Discarding a monitor invalidates it.
    ~HostScreenLockMonitor();
    HostScreenLockMonitor(const HostScreenLockMonitor&) = delete;
    HostScreenLockMonitor& operator=(const HostScreenLockMonitor&) = delete;

    // Removes both observers; no call of onChange starts afterwards. A second call finds nothing to remove.
    void invalidate();

private:
    std::shared_ptr<platform::ScreenLockEvents> events_;
    std::vector<platform::ScreenLockEvents::ObserverToken> tokens_;
};

}  // namespace lumorra::host
