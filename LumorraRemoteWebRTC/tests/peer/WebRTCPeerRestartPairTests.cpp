/*
 * Connects a host and a controller peer, restarts ICE on the host in the middle of a run of key
 * events, and checks that input and video carry on. The events go out in three batches, before,
 * during and after the restart, and the test waits for the host to hold each batch in full. The
 * two offers are then compared, and neither side may have reported an error.
 */
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "tests/peer/PeerPairReadings.h"
#include "tests/support/SdpLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using testing::WebRTCPeerPair;
using Kind = protocol::RemoteTransportEvent::Kind;

// How often an engine's log says its connection is connected: once at the start, once per fresh element.
std::size_t connectedLines(const std::vector<std::string>& log) {
    return std::count_if(log.begin(), log.end(),
                         [](const std::string& line) { return line.starts_with("webrtc peerConnection=connected"); });
}

// The input kind is not filtered, so a repeated, missing or stray event changes this list and
// fails the final comparison.
std::vector<std::uint64_t> hostKeys(const WebRTCPeerPair& pair) {
    std::vector<std::uint64_t> keys;
    for (const auto& input : testing::hostInput(pair)) keys.push_back(input.sequence);
    return keys;
}

TEST(WebRTCPeerRestartPair, TheHostRestartsIceAndControlInputArrivesWholeAndInOrderAndPicturesGoOn) {
    WebRTCPeerPair pair;
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    ASSERT_TRUE(pair.waitFor([&] { return pair.controllerFrameStore()->acceptedTotal() >= 10; }));
    const auto key = [&](std::uint64_t n) {
        // Odd numbers press the key and even ones release it. Each batch ends on an even number,
        // so no key stays down between batches.
        pair.run(pair.controller()->send(protocol::RemoteInputEvent::keyboard(n, 12, {}, n % 2 == 1),
                                         protocol::RemoteInputDelivery::reliableOrdered()));
    };
    constexpr std::uint64_t kBefore = 10, kDuring = 30, kAfter = 40;
    for (std::uint64_t n = 1; n <= kBefore; ++n) key(n);
    ASSERT_TRUE(pair.waitFor([&] { return hostKeys(pair).size() >= kBefore; }));

    pair.run(pair.host()->restartIce());
    // Sent while the controller answers the new offer and both sides swap their elements.
    for (std::uint64_t n = kBefore + 1; n <= kDuring; ++n) key(n);
    ASSERT_TRUE(pair.waitFor([&] { return !pair.run(pair.host()->isAwaitingAnswer()); }));
    ASSERT_TRUE(pair.waitFor([&] { return hostKeys(pair).size() >= kDuring; }));
    for (std::uint64_t n = kDuring + 1; n <= kAfter; ++n) key(n);
    ASSERT_TRUE(pair.waitFor([&] { return hostKeys(pair).size() >= kAfter; }));
    // Once the fresh elements carry the session, the host's screen goes on reaching the controller.
    ASSERT_TRUE(pair.waitFor([&] { return connectedLines(pair.hostLog()) >= 2; }));
    // Read after the second connected line, so frames accepted before it do not count towards the
    // 30.
    const auto pictures = pair.controllerFrameStore()->acceptedTotal();
    EXPECT_TRUE(pair.waitFor([&] { return pair.controllerFrameStore()->acceptedTotal() >= pictures + 30; }));

    const auto made = testing::hostOffers(pair);
    // This has to stop the test on failure, since made[1] is read next.
    ASSERT_EQ(made.size(), 2u);
    // A changed ufrag and password are what mark an offer as an ICE restart.
    EXPECT_NE(testing::sdpLine(made[1], "a=ice-ufrag:"), testing::sdpLine(made[0], "a=ice-ufrag:"));
    EXPECT_NE(testing::sdpLine(made[1], "a=ice-pwd:"), testing::sdpLine(made[0], "a=ice-pwd:"));
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = 1; n <= kAfter; ++n) expected.push_back(n);
    EXPECT_EQ(hostKeys(pair), expected);
    for (const auto& events : {pair.hostEvents(), pair.controllerEvents()})
        for (const auto& event : events)
            EXPECT_NE(event.kind(), Kind::error()) << event.errorCode().value_or("");
}

}  // namespace
}  // namespace lumorra::webrtc
