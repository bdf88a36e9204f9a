#include "rtc/RtcLocalAddresses.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc::rtc {
namespace {

TEST(RtcLocalAddresses, VpnAdaptersLoopbackAndDownInterfacesAreLeftOut) {
    const std::vector<RtcInterfaceAddress> addresses{
        {"eth0", "192.168.1.20", false, true},
        {"eth0", "fe80::1", false, true},
        {"lo", "127.0.0.1", true, true},
        {"tun0", "10.8.0.2", false, true},
        {"wg0", "10.6.0.2", false, true},
        {"ppp0", "100.64.0.9", false, true},
        {"wlan0", "192.168.2.30", false, false},
        {"enp3s0", "172.16.0.4", false, true},
    };
    EXPECT_EQ(addressesWithoutVpnAdapters(addresses),
              (std::vector<std::string>{"192.168.1.20", "fe80::1", "172.16.0.4"}));
}

TEST(RtcLocalAddresses, SystemListHoldsLoopback) {
    const auto addresses = systemInterfaceAddresses();
    EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(),
                            [](const RtcInterfaceAddress& a) { return a.loopback && a.address == "127.0.0.1"; }));
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
