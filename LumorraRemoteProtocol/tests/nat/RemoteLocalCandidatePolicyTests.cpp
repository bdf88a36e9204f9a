#include "LumorraRemoteProtocol/nat/RemoteLocalCandidatePolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

constexpr const char* kHost = "candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host";
constexpr const char* kRelay = "candidate:3 1 udp 41885439 203.0.113.9 3478 typ relay raddr 0.0.0.0 rport 0";

TEST(RemoteLocalCandidatePolicy, RelayOnlyAdvertisesRelayCandidates) {
    EXPECT_TRUE(RemoteLocalCandidatePolicy::shouldAdvertise(kHost, false));
    EXPECT_TRUE(RemoteLocalCandidatePolicy::shouldAdvertise("garbage", false));
    EXPECT_FALSE(RemoteLocalCandidatePolicy::shouldAdvertise(kHost, true));
    EXPECT_FALSE(RemoteLocalCandidatePolicy::shouldAdvertise("candidate:1 1 udp", true));
    EXPECT_TRUE(RemoteLocalCandidatePolicy::shouldAdvertise(kRelay, true));
}

TEST(RemoteLocalCandidatePolicy, FilteringKeepsRelayAndNonCandidateLinesInOrder) {
    const std::string sdp = std::string("v=0\r\nm=application 9\r\na=") + kHost + "\r\na=mid:0\r\na=" + kRelay +
                            "\r\na=candidate:9 no type\r\n";
    EXPECT_EQ(RemoteLocalCandidatePolicy::filteringDescription(sdp, false), sdp);
    EXPECT_EQ(RemoteLocalCandidatePolicy::filteringDescription(sdp, true),
              std::string("v=0\r\nm=application 9\r\na=mid:0\r\na=") + kRelay + "\r\n");
    // Bare line feeds do not split: the whole text is one candidate line whose first type is host.
    const std::string bare = std::string("a=") + kHost + "\na=" + kRelay + "\n";
    EXPECT_EQ(RemoteLocalCandidatePolicy::filteringDescription(bare, true), "");
    EXPECT_EQ(RemoteLocalCandidatePolicy::filteringDescription("\r\n\r\n", true), "\r\n\r\n");
}

}  // namespace
}  // namespace lumorra::protocol
