/*
 * Checks that peer states convert to their wire texts and back, and that other texts convert to
 * nothing.
 */
#include "LumorraRemoteWebRTC/datachannel/DataChannelPeerState.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

TEST(DataChannelPeerState, WireTextsRoundTripInOrder) {
    const struct {
        const char* text;
        DataChannelPeerState state;
    } cases[] = {
        {"new", DataChannelPeerState::newState},
        {"connecting", DataChannelPeerState::connecting},
        {"connected", DataChannelPeerState::connected},
        {"disconnected", DataChannelPeerState::disconnected},
        {"failed", DataChannelPeerState::failed},
        {"closed", DataChannelPeerState::closed},
    };
    // Ties the enumerators' numbers to the table: newState is 0 and closed is 5, so reordering
    // them fails here.
    int order = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.state), order++) << c.text;
        EXPECT_EQ(toWireText(c.state), c.text);
        EXPECT_EQ(dataChannelPeerStateFromWireText(c.text), c.state) << c.text;
    }
    // The match is exact: a capital letter or a trailing space is enough to miss.
    for (const char* other : {"Connected", "", "new ", "open"}) {
        EXPECT_EQ(dataChannelPeerStateFromWireText(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace lumorra::webrtc
