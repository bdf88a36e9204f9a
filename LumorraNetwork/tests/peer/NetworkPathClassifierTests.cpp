/*
 * Checks how a pair of ICE candidates becomes a path, from the candidate types first and the
 * addresses after them, and how paths map to their wire texts and back. The inputs are tables of
 * literals, and no row depends on another.
 */
#include "LumorraNetwork/peer/NetworkPathClassifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::network {
namespace {

using Path = std::optional<NetworkPath>;

TEST(NetworkPathClassifier, ClassifiesPairsInRuleOrder) {
    const std::optional<std::string> none;
    struct Row {
        NetworkCandidatePair pair;
        Path expected;
    };
    const std::vector<Row> rows = {
        {{"RELAY", "host", none, none}, NetworkPath::turn},
        {{"host", "relay", "192.168.1.10", "192.168.1.20"}, NetworkPath::turn},
        {{"relay", "mystery", none, none}, NetworkPath::turn},
        {{"relay", "host", "100.64.0.1", none}, NetworkPath::turn},
        {{"host", "mystery", "192.168.1.10", "192.168.1.20"}, std::nullopt},
        {{"host", "", none, none}, std::nullopt},
        {{"", "srflx", "100.64.0.1", none}, std::nullopt},
        {{"host", "host", "192.168.1.10", "192.168.1.20"}, NetworkPath::lan},
        {{"HOST", "Host", "192.168.1.10", "192.168.1.20"}, NetworkPath::lan},
        {{"host", "host", "192.168.1.10", "203.0.113.5"}, NetworkPath::direct},
        {{"host", "host", "a1b2.local", "c3d4.local"}, NetworkPath::lan},
        {{"host", "host", none, none}, NetworkPath::direct},
        {{"host", "host", "192.168.1.10", none}, NetworkPath::direct},
        {{"host", "host", "fe80::1", "fd12::2"}, NetworkPath::lan},
        {{"host", "host", "2001:db8::1", "fd12::2"}, NetworkPath::direct},
        {{"srflx", "srflx", "192.168.1.10", "192.168.1.20"}, NetworkPath::direct},
        {{"prflx", "host", "203.0.113.5", "198.51.100.7"}, NetworkPath::direct},
        {{"host", "srflx", none, none}, NetworkPath::direct},
        {{"srflx", "prflx", "100.64.0.1", none}, NetworkPath::tailnet},
        {{"host", "host", "100.127.255.255", "192.168.1.20"}, NetworkPath::tailnet},
        {{"host", "host", "FD7A:115C:A1E0::5", "fd12::2"}, NetworkPath::tailnet},
        {{"host", "host", "fd7a:115c:a1e1::5", "fd12::2"}, NetworkPath::lan},
        {{"srflx", "srflx", "203.0.113.5", "100.64.0.1"}, NetworkPath::direct},
        {{"host", "host", "192.168.1.10", "100.64.0.1"}, NetworkPath::direct},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NetworkPathClassifier::path(row.pair), row.expected)
            << row.pair.localType << "/" << row.pair.remoteType << " " << row.pair.localAddress.value_or("-") << " "
            << row.pair.remoteAddress.value_or("-");
    }
}

TEST(NetworkPathClassifier, TailnetAddressesAreTheSharedSpaceAndTheOverlayPrefix) {
    // The second octet runs from 64 to 127, so 100.63 and 100.128 below fall just outside. A plus
    // sign or a leading zero still parses as a number.
    for (const char* address : {"100.64.0.1", "100.127.255.255", "100.100.0.0", "+100.64.0.1", "100.064.0.1",
                                "fd7a:115c:a1e0::5", "FD7A:115C:A1E0:ab::1"}) {
        EXPECT_TRUE(NetworkPathClassifier::isTailnet(address)) << address;
    }
    // The bare prefix "fd7a:115c:a1e0" is refused, as something must follow its third group.
    for (const char* address : {"100.128.0.1", "100.63.0.1", "100.64.1", "100.64.1.2.3", "100..1.2", "100.64.x.1",
                                "100.64.0.256", "-100.64.0.1", "100.64.0.", "fd7a:115c:a1e1::5", "fd7a:115c:a1e0",
                                "", "a1b2.local"}) {
        EXPECT_FALSE(NetworkPathClassifier::isTailnet(address)) << address;
    }
}

TEST(NetworkPathClassifier, PathTextsAreExact) {
    // A path added to the enum is covered only once it is listed here too.
    for (const NetworkPath path : {NetworkPath::lan, NetworkPath::direct, NetworkPath::tailnet, NetworkPath::turn}) {
        EXPECT_EQ(networkPathFromWire(wireText(path)), path);
    }
    EXPECT_EQ(wireText(NetworkPath::tailnet), "tailnet");
    // Wire texts are case-sensitive, unlike the candidate types, where "HOST" passes for "host".
    EXPECT_EQ(networkPathFromWire("Direct"), std::nullopt);
    EXPECT_EQ(networkPathFromWire(""), std::nullopt);
}

}  // namespace
}  // namespace lumorra::network
