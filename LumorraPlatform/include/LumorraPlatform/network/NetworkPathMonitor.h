#pragma once

#include "LumorraCore/async/Asio.h"

#include <functional>
#include <vector>

namespace lumorra::platform {

// The kind of one network interface.
enum class NetworkInterfaceType { other, wifi, cellular, wiredEthernet, loopback };

// The machine's current network path.
struct NetworkPath {
    bool satisfied = false;  // a default route exists
    // The interfaces that are up and carry an address, the preferred one first.
    std::vector<NetworkInterfaceType> interfaceTypes;
    bool expensive = false;    // metered: a cellular preferred interface, or a connection marked metered
    bool constrained = false;  // a low-data mode asked for by the user; Linux has none

    bool operator==(const NetworkPath&) const = default;
};

// Follows the machine's network path: after start, the current path is delivered once, then again
// after each change.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;

    // Delivers every update to `handler`, one at a time and in order, on a strand over `executor`.
    // Called at most once.
    virtual void start(core::asio::any_io_executor executor, Handler handler) = 0;
    // No update is delivered after this returns, except one already running.
    virtual void cancel() = 0;
};

}  // namespace lumorra::platform
