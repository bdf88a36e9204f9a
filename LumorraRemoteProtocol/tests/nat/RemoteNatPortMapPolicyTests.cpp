#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteNatPortMapPolicy, Rfc1918TakesOnlyWellFormedDottedQuads) {
    for (const char* address : {"10.0.0.1", "010.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "10.255.255.255"})
        EXPECT_TRUE(RemoteNatPortMapPolicy::isRfc1918(address)) << address;
    for (const char* address : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "8.8.8.8", "11.0.0.1", "1.2.3", "10.1.2.3.4",
                                "10..2.3", "10.1.2.", "256.1.1.1", "10.256.1.1", "10.a.1.1", "+10.1.1.1", "10.1.1.-1", "",
                                "fd00::1", "host.local", "10.0.0.1 "})
        EXPECT_FALSE(RemoteNatPortMapPolicy::isRfc1918(address)) << address;
}

}  // namespace
}  // namespace lumorra::protocol
