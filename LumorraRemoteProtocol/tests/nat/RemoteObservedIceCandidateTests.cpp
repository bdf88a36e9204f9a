#include "LumorraRemoteProtocol/nat/RemoteObservedIceCandidate.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::protocol {
namespace {

TEST(RemoteObservedIceCandidate, BuildsTheFixedServerReflexiveLine) {
    const RemoteICECandidate candidate = RemoteObservedIceCandidate::udp("203.0.113.9", 61000);
    EXPECT_EQ(candidate, (RemoteICECandidate{
                             "candidate:obs 1 UDP 1677729535 203.0.113.9 61000 typ srflx raddr 0.0.0.0 rport 0", "0", 0}));
    EXPECT_EQ(RemoteObservedIceCandidate::udpPort(candidate.candidate), 61000);
}

TEST(RemoteObservedIceCandidate, ReadsThePortOfUdpLinesOnly) {
    const std::vector<std::pair<const char*, std::optional<std::uint16_t>>> cases = {
        {"candidate:1 1 udp 2122260223 192.168.1.2 53001 typ host", 53001},
        {"candidate:1 1 uDp 2122260223 192.168.1.2 53001", 53001},
        {"  candidate:1   1\tUDP  2122260223 192.168.1.2    53001  typ host ", 53001},
        {"candidate:1 1 udp 2122260223 192.168.1.2 65535 typ host", 65535},
        {"candidate:1 1 tcp 2122260223 192.168.1.2 53001 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.168.1.2 0 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.168.1.2 65536 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.168.1.2 port typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.168.1.2 -1 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 53001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, port] : cases) EXPECT_EQ(RemoteObservedIceCandidate::udpPort(line), port) << line;
}

}  // namespace
}  // namespace lumorra::protocol
