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

TEST(RemoteNatPortMapPolicy, PublicIPv4RefusesTheSpecialRangesAtTheirEdges) {
    struct Case {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"0.1.2.3", false},         {"1.0.0.0", true},          {"127.0.0.1", false},     {"126.255.255.255", true},
        {"10.1.2.3", false},        {"172.16.0.1", false},      {"172.32.0.1", true},     {"192.168.0.1", false},
        {"100.64.0.0", false},      {"100.127.255.255", false}, {"100.63.255.255", true}, {"100.128.0.1", true},
        {"169.254.10.1", false},    {"169.253.0.1", true},      {"169.255.0.1", true},    {"192.0.0.9", false},
        {"192.0.1.9", true},        {"192.0.2.1", true},        {"198.17.255.255", true}, {"198.18.0.1", false},
        {"198.19.255.1", false},    {"198.20.0.1", true},       {"203.0.113.7", true},    {"223.255.255.255", true},
        {"224.0.0.1", false},       {"240.0.0.1", false},       {"255.255.255.255", false}, {"008.008.008.008", true},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteNatPortMapPolicy::isPublicIPv4(c.address), c.isPublic) << c.address;
}

TEST(RemoteNatPortMapPolicy, MalformedTextIsNeitherPrivateNorPublic) {
    for (const char* text : {"1.2.3", "1.2.3.4.5", "1..3.4", "256.1.1.1", "a.b.c.d", "8.8.8.x", "", "2001:db8::1", "8.8.8.8."}) {
        EXPECT_FALSE(RemoteNatPortMapPolicy::isRfc1918(text)) << text;
        EXPECT_FALSE(RemoteNatPortMapPolicy::isPublicIPv4(text)) << text;
    }
}

TEST(RemoteNatPortMapPolicy, MapsOnlyPrivateUdpHostCandidates) {
    EXPECT_TRUE(RemoteNatPortMapPolicy::shouldMap("192.168.1.20", "UDP", "Host"));
    EXPECT_TRUE(RemoteNatPortMapPolicy::shouldMap("10.0.0.5", "udp", "host"));
    struct Case {
        const char* address;
        const char* protocolName;
        const char* candidateType;
    };
    const Case refused[] = {
        {"192.168.1.20", "tcp", "host"},   {"192.168.1.20", "udp", "srflx"}, {"203.0.113.7", "udp", "host"},
        {"fe80::1", "udp", "host"},        {"fd00::1", "udp", "host"},       {"192.168.1.20", "udp ", "host"},
        {"192.168.1.20", "", "host"},      {"192.168.1.20", "udp", ""},      {"100.64.0.1", "udp", "host"},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(RemoteNatPortMapPolicy::shouldMap(c.address, c.protocolName, c.candidateType))
            << c.address << " " << c.protocolName << " " << c.candidateType;
}

}  // namespace
}  // namespace lumorra::protocol
