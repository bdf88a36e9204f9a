#pragma once

#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

struct RtcInterfaceAddress {
    std::string interfaceName;
    std::string address;
    bool loopback = false;
    bool up = true;
};

// Whether an interface is a tunnel, WireGuard or point-to-point link (a VPN adapter).
bool isVpnInterface(const std::string& interfaceName);

// The addresses ICE may gather on when VPN adapters are ignored: up, not loopback, not a VPN adapter.
std::vector<std::string> addressesWithoutVpnAdapters(const std::vector<RtcInterfaceAddress>& addresses);

// This machine's IPv4 and IPv6 interface addresses.
std::vector<RtcInterfaceAddress> systemInterfaceAddresses();

}  // namespace lumorra::webrtc::rtc
