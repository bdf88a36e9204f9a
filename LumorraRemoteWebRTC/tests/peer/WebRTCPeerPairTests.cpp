#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// An event the caller takes is neither recorded nor lost: the host's file channel opening reaches only
// the caller, while the controller's is still recorded.
TEST(WebRTCPeerPair, ATakenEventReachesTheCallerInsteadOfTheRecord) {
    using Event = protocol::RemoteTransportEvent;
    auto taken = std::make_shared<std::atomic<int>>(0);
    WebRTCPeerPair pair({.sendsMedia = false,
                         .takeEvent =
                             [taken](bool fromHost, const Event& event) {
                                 if (!fromHost || event.kind() != Event::Kind::fileChannelOpened()) return false;
                                 ++*taken;
                                 return true;
                             },
                         .home = testing::processHome() / "pair-taken"});
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    const auto opened = Event::Kind::fileChannelOpened();
    ASSERT_TRUE(pair.waitFor([&] { return *taken > 0 && pair.controllerEventCount(opened) > 0; }));
    EXPECT_EQ(pair.hostEventCount(opened), 0u);
    EXPECT_GT(pair.hostEventCount(Event::Kind::connected()), 0u);
}

}  // namespace
}  // namespace lumorra::webrtc
