#pragma once

#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace lumorra::platform {

// The path from the kernel's tables: a route-netlink socket (link, address and route groups) wakes the
// monitor, which then reads the path again and delivers it when it differs from the last one.
// Satisfied when an IPv4 or IPv6 default route exists. The interfaces are those that are up and carry
// an address, ordered by the metric of their default route (interfaces without one last, by index);
// each is typed from <sys>/class/net/<name>: "wireless" or "phy80211" → wifi, DEVTYPE=wwan in "uevent"
// → cellular, "type" 772 → loopback, "type" 1 → wiredEthernet, anything else → other. Expensive when the
// preferred interface is cellular or, for a satisfied path, when `metered` says so; never constrained.
class SystemNetworkPathMonitor final : public NetworkPathMonitor {
public:
    // Whether the system marks the current connection metered; called on the monitor's strand.
    using Metered = std::function<bool()>;

    struct Roots {
        std::filesystem::path proc = "/proc";
        std::filesystem::path sys = "/sys";
    };

    // `io` runs the netlink socket. Opens nothing until start.
    explicit SystemNetworkPathMonitor(core::asio::any_io_executor io);
    SystemNetworkPathMonitor(core::asio::any_io_executor io, Roots roots, Metered metered = networkManagerMetered);
    ~SystemNetworkPathMonitor() override;  // cancels

    // Throws core::Error "network_path_monitor_unavailable" when the netlink socket cannot be opened.
    void start(core::asio::any_io_executor executor, Handler handler) override;
    void cancel() override;

    // The path that the files under `roots` describe, given the names of the interfaces that carry an
    // address. Files that are missing or unreadable count as absent.
    static NetworkPath read(const Roots& roots, const std::set<std::string>& addressedInterfaces);
    // The names of the interfaces that carry an IPv4 or IPv6 address now.
    static std::set<std::string> addressedInterfaces();
    // NetworkManager's "Metered" on the system bus is yes or guess-yes; false without the bus or the service.
    static bool networkManagerMetered();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform
