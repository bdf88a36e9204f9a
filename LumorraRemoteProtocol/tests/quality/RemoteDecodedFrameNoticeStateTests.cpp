#include "LumorraRemoteProtocol/quality/RemoteDecodedFrameNoticeState.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;

TEST(RemoteDecodedFrameNoticeState, NotifiesFirstAcceptedFrameThenSizeChanges) {
    RemoteDecodedFrameNoticeState state;
    EXPECT_FALSE(state.consume(1920, 1080, false));  // not accepted: not the first notice
    EXPECT_EQ(state, RemoteDecodedFrameNoticeState{});
    EXPECT_TRUE(state.consume(1920, 1080, true));
    EXPECT_FALSE(state.consume(1920, 1080, true));
    EXPECT_TRUE(state.consume(1280, 720, true));
    EXPECT_FALSE(state.consume(1280, 720, false));
    EXPECT_FALSE(state.consume(640, 480, false));  // an unaccepted size change is not stored
    EXPECT_FALSE(state.consume(1280, 720, true));
    EXPECT_TRUE(state.consume(1280, 1080, true));  // one edge changing is a change
}

TEST(RemoteDecodedFrameNoticeState, FirstFrameNotifiesEvenAtTheInitialSize) {
    RemoteDecodedFrameNoticeState state;
    EXPECT_TRUE(state.consume(0, 0, true));
    EXPECT_FALSE(state.consume(0, 0, true));
}
