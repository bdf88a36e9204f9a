#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteTransportEvent;
using testing::WebRTCPeerPair;

TEST(WebRTCPeerPair, BothPeersConnectThroughTheRelay) {
    WebRTCPeerPair pair({.home = testing::processHome() / "pair-connect"});
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    EXPECT_TRUE(pair.signalErrors().empty()) << pair.signalErrors().front();
    const auto hostEvents = pair.hostEvents();
    ASSERT_FALSE(hostEvents.empty());
    EXPECT_EQ(hostEvents.front().kind(), RemoteTransportEvent::Kind::localDescription());
    EXPECT_EQ(pair.controllerEventCount(RemoteTransportEvent::Kind::localDescription()), 1u);
    pair.close();
}

// Without the controller's answer the host never connects, and connect says so instead of hanging.
TEST(WebRTCPeerPair, ADroppedAnswerIsReportedAsNotConnected) {
    WebRTCPeerPair pair({.dropSignal =
                             [](bool toHost, const protocol::RemoteSignalMessage& message) {
                                 return toHost && std::holds_alternative<protocol::RemoteSignalMessage::Description>(
                                                      message.value);
                             },
                         .home = testing::processHome() / "pair-dropped"});
    EXPECT_FALSE(pair.connect(std::chrono::seconds(3)));
    EXPECT_NE(pair.lastError().find("host"), std::string::npos) << pair.lastError();
}

}  // namespace
}  // namespace lumorra::webrtc
