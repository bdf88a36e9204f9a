/*
 * Checks the codec ordering with a table of name lists: every name is paired with its index, the
 * list is ordered by name, and the indexes that come out are compared with the expected order.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecPreference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

struct Named {
    std::string name;
    int position;
    bool operator==(const Named&) const = default;
};

TEST(WebRTCVideoCodecPreferenceTest, PutsH264FirstAndKeepsTheOrderWithinEachGroup) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"mixed", {"H265", "VP8", "H264", "AV1", "H264"}, {2, 4, 0, 1, 3}},
        {"mime types and letter case", {"video/VP9", "video/h264", "HEVC"}, {1, 0, 2}},
        {"no H.264", {"VP8", "garbage", "H265"}, {0, 1, 2}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Named> items;
        // The index tells equal names apart, so the two "H264" entries at 2 and 4 must come out as
        // 2, 4 and not as 4, 2.
        for (std::size_t i = 0; i < c.names.size(); ++i) items.push_back({c.names[i], static_cast<int>(i)});
        std::vector<int> order;
        for (const auto& item : WebRTCVideoCodecPreference::ordered(items, [](const Named& n) { return n.name; }))
            order.push_back(item.position);
        EXPECT_EQ(order, c.order);
    }
}

}  // namespace
}  // namespace lumorra::webrtc
