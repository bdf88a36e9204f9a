#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lumorra::protocol {
namespace {

using Kind = RemoteTransportEvent::Kind;
using Bytes = RemoteTransportEvent::Bytes;

TEST(RemoteTransportEvent, TheConstructorFillsEverySlotInItsOwnOrder) {
    const RemoteSessionDescription description{RemoteSDPType::offer(), "v=0"};
    const RemoteICECandidate candidate{"candidate:1 1 udp 1 192.0.2.1 5000 typ host", "0", 0};
    const RemoteDecodedFrame frame{7, 1920, 1080, 11, 90000, 12};
    const RemoteInputEvent input = RemoteInputEvent::keyboardText(3, "a");
    const RemoteHostMessage hostMessage{RemoteHostMessage::ControlReady{9}};
    const RemoteNetworkSnapshot metrics{25, 0.01, 2'000'000, 2};
    const RemoteConnectionStatistics statistics(30, 0.02, 1'500'000);
    const RemoteIceGatheringSummary gathering{false, true, true, 3, 1, 0, 4};
    const RemoteTransportEvent event(RemoteConnectionGeneration("g1"), Kind("custom"), RemoteTransportPath::relay(),
                                     description, candidate, frame, input, 5, hostMessage, metrics, "ice_failed",
                                     Bytes{1}, Bytes{2}, Bytes{3}, statistics, gathering);
    EXPECT_EQ(event.generation(), RemoteConnectionGeneration("g1"));
    EXPECT_EQ(event.kind(), Kind("custom"));
    EXPECT_EQ(event.path(), RemoteTransportPath::relay());
    EXPECT_EQ(event.description(), description);
    EXPECT_EQ(event.candidate(), candidate);
    EXPECT_EQ(event.frame(), frame);
    EXPECT_EQ(event.input(), input);
    EXPECT_EQ(event.inputEpoch(), 5U);
    EXPECT_EQ(event.hostMessage(), hostMessage);
    EXPECT_EQ(event.metrics(), metrics);
    EXPECT_EQ(event.errorCode(), "ice_failed");
    EXPECT_EQ(event.wallpaperFrame(), Bytes{1});
    EXPECT_EQ(event.clipboardData(), Bytes{2});
    EXPECT_EQ(event.fileFrame(), Bytes{3});
    EXPECT_EQ(event.connectionStatistics(), statistics);
    EXPECT_EQ(event.iceGathering(), gathering);
}

TEST(RemoteTransportEvent, SlotsNotGivenStayAbsentAndEqualityComparesEveryField) {
    const RemoteTransportEvent connected(RemoteConnectionGeneration("g1"), Kind::connected());
    EXPECT_EQ(connected.path(), std::nullopt);
    EXPECT_EQ(connected.input(), std::nullopt);
    EXPECT_EQ(connected.iceGathering(), std::nullopt);
    EXPECT_NE(connected, RemoteTransportEvent(RemoteConnectionGeneration("g2"), Kind::connected()));
    EXPECT_NE(connected, RemoteTransportEvent(RemoteConnectionGeneration("g1"), Kind::connected(),
                                              RemoteTransportPath::lan()));
    EXPECT_NE(connected, RemoteTransportEvent(RemoteConnectionGeneration("g1"), Kind::reconnected()));
}

TEST(RemoteTransportEvent, KindsAreOpenTexts) {
    const std::unordered_set<Kind> named{
        Kind::connected(),        Kind::disconnected(),        Kind::reconnected(),      Kind::recoveryRequired(),
        Kind::connectivityInterrupted(), Kind::connectivityRestored(), Kind::videoStalled(), Kind::firstFrame(),
        Kind::pathChanged(),      Kind::localDescription(),    Kind::localCandidate(),   Kind::decodedFrame(),
        Kind::controlReady(),     Kind::input(),               Kind::hostMessage(),      Kind::wallpaperFrame(),
        Kind::wallpaperOpened(),  Kind::clipboard(),           Kind::metrics(),          Kind::connectionStatistics(),
        Kind::error(),            Kind::closed(),              Kind::fileChannelOpened(), Kind::fileChannelClosed(),
        Kind::fileFrame(),        Kind::iceGatheringSummary(),
    };
    EXPECT_EQ(named.size(), 26U);  // every constant has its own text
    EXPECT_EQ(Kind::recoveryRequired().rawValue, "recoveryRequired");
    EXPECT_EQ(Kind::iceGatheringSummary().rawValue, "iceGatheringSummary");
    EXPECT_FALSE(named.contains(Kind("custom")));
    EXPECT_FALSE(named.contains(Kind("Connected")));
}

}  // namespace
}  // namespace lumorra::protocol
