#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsEventMapper.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteConnectionGeneration;
using protocol::RemoteTransportPath;
using Event = WebRTCPeerEngineEvent;

WebRTCStatisticsSample sampleOn(std::optional<RemoteTransportPath> path) {
    WebRTCStatisticsSample sample;
    sample.icePath = std::move(path);
    sample.roundTripTimeMs = 20;
    sample.packetLossFraction = 0.01;
    sample.availableOutgoingBitrateBps = 3'000'000;
    return sample;
}

TEST(WebRTCStatisticsEventMapper, ReportsAPathOncePerGenerationUntilItChanges) {
    const RemoteConnectionGeneration first("G1");
    const RemoteConnectionGeneration second("G2");
    const WebRTCStatisticsSample p2p = sampleOn(RemoteTransportPath::p2p());
    const WebRTCStatisticsSample relay = sampleOn(RemoteTransportPath::relay());
    const auto snapshot = *p2p.networkSnapshot();
    const auto statistics = p2p.connectionStatistics();

    WebRTCStatisticsEventMapper mapper;
    EXPECT_EQ(mapper.events(p2p, first),
              (std::vector<Event>{Event::pathChanged(first, RemoteTransportPath::p2p()), Event::metrics(first, snapshot),
                                  Event::connectionStatistics(first, statistics)}));
    EXPECT_EQ(mapper.events(p2p, first),
              (std::vector<Event>{Event::metrics(first, snapshot), Event::connectionStatistics(first, statistics)}));
    EXPECT_EQ(mapper.events(sampleOn(std::nullopt), first),
              (std::vector<Event>{Event::metrics(first, snapshot), Event::connectionStatistics(first, statistics)}));
    EXPECT_EQ(mapper.events(relay, first).front(), Event::pathChanged(first, RemoteTransportPath::relay()));
    // A new generation reports its path again, even the one just reported.
    EXPECT_EQ(mapper.events(relay, second).front(), Event::pathChanged(second, RemoteTransportPath::relay()));
    EXPECT_EQ(mapper.events(relay, second).size(), 2u);
}

TEST(WebRTCStatisticsEventMapper, WithoutABitrateOnlyTheConnectionStatistics) {
    const RemoteConnectionGeneration generation("G1");
    WebRTCStatisticsSample sample = sampleOn(std::nullopt);
    sample.availableOutgoingBitrateBps.reset();

    WebRTCStatisticsEventMapper mapper;
    EXPECT_EQ(mapper.events(sample, generation),
              (std::vector<Event>{Event::connectionStatistics(
                  generation, protocol::RemoteConnectionStatistics(20.0, 0.01, std::nullopt))}));
}

}  // namespace
}  // namespace lumorra::webrtc
