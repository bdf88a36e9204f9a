#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

namespace lumorra::webrtc {
namespace {

using testing::WebRTCPeerPair;

// Without the controller's answer the host never connects, and connect says so instead of hanging.
TEST(WebRTCPeerPair, ADroppedAnswerIsReportedAsNotConnected) {
    WebRTCPeerPair pair({.dropSignal =
                             [](bool toHost, const protocol::RemoteSignalMessage& message) {
                                 return toHost && std::holds_alternative<protocol::RemoteSignalMessage::Description>(
                                                      message.value);
                             },
                         .home = testing::processHome() / "pair-dropped"});
    // Long enough for both connect calls to return on a loaded machine; the answer never comes.
    EXPECT_FALSE(pair.connect(std::chrono::seconds(10)));
    EXPECT_NE(pair.lastError().find("host"), std::string::npos) << pair.lastError();
}

}  // namespace
}  // namespace lumorra::webrtc
