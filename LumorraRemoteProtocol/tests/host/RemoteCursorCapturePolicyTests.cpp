#include "LumorraRemoteProtocol/host/RemoteCursorCapturePolicy.h"

#include <gtest/gtest.h>

#include <vector>

using lumorra::protocol::RemoteCursorCapturePolicy;

TEST(RemoteCursorCapturePolicy, ChoosesExactlyOneWayOfShowingTheCursor) {
    const struct {
        std::vector<std::string> features;
        bool burnIn;
    } cases[] = {
        {{}, true},
        {{"cursor.local.v1"}, false},
        {{"cursor.video.v1"}, true},
        {{"cursor.local.v1", "cursor.video.v1"}, true},
        {{"cursor.sprite.v1"}, false},
        {{"cursor.local.v1", "cursor.video.v1", "cursor.sprite.v1"}, false},
        {{"cursor.video.v1", "cursor.sprite.v1"}, false},
        {{"input.redundant.v1"}, true},
        {{"Cursor.Local.v1"}, true},
    };
    for (const auto& c : cases) {
        std::string names;
        for (const std::string& f : c.features) names += f + " ";
        EXPECT_EQ(RemoteCursorCapturePolicy::burnIntoVideo(c.features), c.burnIn) << names;
        EXPECT_EQ(RemoteCursorCapturePolicy::drawLocalOverlay(c.features), !c.burnIn) << names;
    }
}
