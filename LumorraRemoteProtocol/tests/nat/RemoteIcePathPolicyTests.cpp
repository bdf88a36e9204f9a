#include "LumorraRemoteProtocol/nat/RemoteIcePathPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Text = std::optional<std::string>;

TEST(RemoteIcePathPolicy, PrivateHostPairNeedsBothSidesPrivate) {
    const struct {
        Text local, remote;
        bool isPrivate;
    } cases[] = {
        {"192.168.1.2", "mac.local", true},
        {"192.168.1.2", "8.8.8.8", false},
        {"8.8.8.8", "192.168.1.2", false},
        {"192.168.1.2", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {"10.0.0.1", "172.16.5.5", true},
        {"169.254.3.4", "MAC.LOCAL", true},
        {"fd12::1", "FE80::1", true},
        {"fe9a::1", "feb0::1", true},
        {"fc00::1", "fea1::2", true},
        {"fe00::1", "fd00::1", false},
        {"fec0::1", "fd00::1", false},
        {"fdhost", "10.0.0.1", false},  // fd without a colon is a name, not IPv6
        {"", "10.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteIcePathPolicy::isPrivateHostPair(c.local, c.remote), c.isPrivate)
            << c.local.value_or("none") << " / " << c.remote.value_or("none");
}

TEST(RemoteIcePathPolicy, PathComesFromTheCandidateTypes) {
    const struct {
        Text local, remote, localProtocol, remoteProtocol;
        std::optional<RemoteTransportPath> path;
    } cases[] = {
        {"relay", "host", "udp", std::nullopt, RemoteTransportPath::relay()},
        {"relay", "host", "TCP", std::nullopt, RemoteTransportPath::tcpFallback()},
        {"RELAY", "host", "Tls", std::nullopt, RemoteTransportPath::tcpFallback()},
        {"host", "relay", "tcp", "udp", RemoteTransportPath::relay()},  // the local side is not the relay
        {"host", "Relay", std::nullopt, "tls", RemoteTransportPath::tcpFallback()},
        {"relay", "relay", "udp", "tcp", RemoteTransportPath::tcpFallback()},
        {"relay", std::nullopt, std::nullopt, std::nullopt, RemoteTransportPath::relay()},
        {"HOST", "host", std::nullopt, std::nullopt, RemoteTransportPath::lan()},
        {"host", std::nullopt, std::nullopt, std::nullopt, RemoteTransportPath::p2p()},
        {"srflx", "prflx", std::nullopt, std::nullopt, RemoteTransportPath::p2p()},
        {"bogus", "srflx", std::nullopt, std::nullopt, RemoteTransportPath::p2p()},
        {std::nullopt, std::nullopt, "tcp", "tcp", std::nullopt},
        {"bogus", "other", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteIcePathPolicy::path(c.local, c.remote, c.localProtocol, c.remoteProtocol), c.path)
            << c.local.value_or("none") << " / " << c.remote.value_or("none");
}

}  // namespace
}  // namespace lumorra::protocol
