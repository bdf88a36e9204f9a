/*
 * Reads the machine's interface list through getifaddrs and turns it into plain entries, which a
 * separate filter then narrows by flags and by interface name. The filter makes no system call, so
 * it gives the same answer for the same list.
 */
#include "rtc/RtcLocalAddresses.h"

#include <array>
#include <string_view>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace lumorra::webrtc::rtc {

bool isVpnInterface(const std::string& interfaceName) {
    static constexpr std::array<std::string_view, 3> kPrefixes{"tun", "wg", "ppp"};
    // This is a match on the start of the name, so "tun0" and "wg1" count as VPN adapters, and so
    // does a longer name such as "tunnel5".
    for (std::string_view prefix : kPrefixes)
        if (std::string_view(interfaceName).starts_with(prefix)) return true;
    return false;
}

std::vector<std::string> addressesWithoutVpnAdapters(const std::vector<RtcInterfaceAddress>& addresses) {
    std::vector<std::string> kept;
    for (const RtcInterfaceAddress& entry : addresses)
        if (entry.up && !entry.loopback && !isVpnInterface(entry.interfaceName)) kept.push_back(entry.address);
    return kept;
}

std::vector<RtcInterfaceAddress> systemInterfaceAddresses() {
    std::vector<RtcInterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface with a null ifa_addr, so this test must come before the
        // family is read.
        if (!entry->ifa_addr || !entry->ifa_name) continue;
        const int family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        } else if (family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        result.push_back({entry->ifa_name, text, (entry->ifa_flags & IFF_LOOPBACK) != 0, (entry->ifa_flags & IFF_UP) != 0});
    }
    freeifaddrs(list);
    return result;
}

}  // namespace lumorra::webrtc::rtc
