#include "LumorraRemoteWebRTC/stats/WebRTCStatisticConversion.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

TEST(WebRTCStatisticConversion, NamesInCamelCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"selected-candidate-pair-id", "selectedCandidatePairId"},
        {"packets-sent", "packetsSent"},
        {"ssrc", "ssrc"},
        {"framesEncoded", "framesEncoded"},
        {"-leading", "leading"},
        {"trailing-", "trailing"},
        {"", ""},
    };
    for (const auto& [kebab, camel] : cases) EXPECT_EQ(camelCaseName(kebab), camel) << kebab;
}

TEST(WebRTCStatisticConversion, KeepsTypeAndScalarMembersAndLeavesNestedOut) {
    rtc::RtcStatsEntry entry;
    entry.id = "rtp-outbound-0";
    entry.type = "outbound-rtp";
    entry.timestampMs = 1500.25;
    entry.members = {{"packets-sent", std::uint64_t{42}},
                     {"packets-lost", std::int64_t{-1}},
                     {"round-trip-time", 0.012},
                     {"kind", std::string("video")},
                     {"nominated", true},
                     {"gst-rtpsource-stats", std::string("application/x-rtp-source-stats, ssrc=(uint)1;")}};
    entry.nestedMembers = {"gst-rtpsource-stats"};
    const WebRTCStatistic statistic = makeStatistic(entry);
    EXPECT_EQ(statistic.id, "rtp-outbound-0");
    EXPECT_EQ(statistic.type, "outbound-rtp");
    EXPECT_DOUBLE_EQ(statistic.timestampUs, 1'500'250.0);
    const std::map<std::string, WebRTCStatisticValue> expected = {
        {"packetsSent", 42.0}, {"packetsLost", -1.0}, {"roundTripTime", 0.012}, {"kind", "video"}, {"nominated", true}};
    EXPECT_EQ(statistic.values, expected);
    EXPECT_EQ(makeStatistics({entry, entry}).size(), 2u);
}

}  // namespace
}  // namespace lumorra::webrtc
