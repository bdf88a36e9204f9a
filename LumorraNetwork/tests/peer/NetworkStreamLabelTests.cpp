/*
 * Checks that a stream id and its channel label turn into each other, and that parsing refuses
 * near misses of the written form.
 */
#include "LumorraNetwork/peer/NetworkStreamLabel.h"

#include <gtest/gtest.h>

namespace lumorra::network {
namespace {

TEST(NetworkStreamLabel, AStreamLabelCarriesTheLowerCaseIdOnly) {
    const core::Uuid id = *core::Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(NetworkStreamLabel::stream(id), "lx1:e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(NetworkStreamLabel::stream(id).size(), 40u);
    EXPECT_EQ(NetworkStreamLabel::streamId(NetworkStreamLabel::stream(id)), id);
    // The id parser takes capitals, as the first line of the test shows, but a label with even one
    // capital digit is refused.
    for (const char* label : {"lx1:E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "lx1:e621e1f8-c36c-495a-93fc-0c247a3e6e5F",
                              "lx-ctl", "lx1:junk", "lx1:", "LX1:e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                              "lx1:e621e1f8c36c495a93fc0c247a3e6e5f", " lx1:e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
        EXPECT_EQ(NetworkStreamLabel::streamId(label), std::nullopt) << label;
    }
    EXPECT_EQ(NetworkStreamLabel::control, "lx-ctl");
}

}  // namespace
}  // namespace lumorra::network
