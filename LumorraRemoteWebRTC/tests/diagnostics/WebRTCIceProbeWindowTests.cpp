#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceProbeWindow.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

using Direction = WebRTCIceProbeWindow::Direction;

TEST(WebRTCIceProbeWindow, GrantsOnceOnAMatchingFamily) {
    WebRTCIceProbeWindow window;
    EXPECT_FALSE(window.observe("candidate:1 1 udp 1 198.51.100.7 4000 typ srflx", Direction::localSent));
    EXPECT_FALSE(window.observe("candidate:2 1 udp 1 2001:db8::7 4001 typ relay", Direction::remoteAccepted));
    EXPECT_FALSE(window.granted);
    EXPECT_TRUE(window.observe("candidate:3 1 udp 1 203.0.113.9 4002 typ srflx", Direction::remoteAccepted));
    EXPECT_TRUE(window.granted);
    EXPECT_FALSE(window.observe("candidate:3 1 udp 1 203.0.113.9 4002 typ srflx", Direction::remoteAccepted));
    EXPECT_FALSE(window.observe("candidate:4 1 udp 1 198.51.100.8 4003 typ srflx", Direction::localSent));
    EXPECT_TRUE(window.granted);
}

TEST(WebRTCIceProbeWindow, OnlyUsableCandidatesCount) {
    const char* unusable[] = {
        "candidate:1 1 udp 1 198.51.100.7 4000 typ host",
        "candidate:1 1 udp 1 198.51.100.7 4000 typ prflx",
        "candidate:1 1 tcp 1 198.51.100.7 4000 typ srflx tcptype passive",
        "candidate:1 2 udp 1 198.51.100.7 4000 typ srflx",
        "candidate:1 1 udp 1 198.51.100.7 0 typ srflx",
        "not a candidate",
    };
    WebRTCIceProbeWindow window;
    ASSERT_FALSE(window.observe("candidate:9 1 UDP 1 203.0.113.9 4002 typ relay", Direction::remoteAccepted));
    for (const char* text : unusable) EXPECT_FALSE(window.observe(text, Direction::localSent)) << text;
    EXPECT_TRUE(window.localFamilies.empty());
    EXPECT_EQ(window.remoteFamilies, std::set<bool>{false});
    EXPECT_TRUE(window.observe("candidate:8 1 udp 1 198.51.100.7 4000 typ srflx", Direction::localSent));
}

TEST(WebRTCIceProbeWindow, IPv6OnBothSidesGrants) {
    WebRTCIceProbeWindow window;
    EXPECT_FALSE(window.observe("candidate:1 1 udp 1 2001:db8::1 4000 typ relay", Direction::localSent));
    EXPECT_TRUE(window.observe("candidate:2 1 udp 1 2001:db8::2 4000 typ srflx", Direction::remoteAccepted));
    EXPECT_EQ(window.localFamilies, std::set<bool>{true});
}

}  // namespace
}  // namespace lumorra::webrtc
