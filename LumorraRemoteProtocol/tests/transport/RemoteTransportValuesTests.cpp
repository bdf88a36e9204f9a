/*
 * Checks the small value types that describe a connection: statistics that drop impossible
 * numbers, errors identified by a code, texts compared exactly, and a configuration compared field
 * by field. The tests are plain and synchronous, mostly tables of inputs with the expected result
 * beside them. What they have in common is equality, since other code can compare these values
 * directly.
 */
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionStatistics.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConfiguration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace lumorra::protocol {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RemoteConnectionStatistics, KeepsOnlyValidValues) {
    using Opt = std::optional<double>;
    struct Case {
        Opt in;
        // A time or bitrate has to be finite and not negative; a loss has to lie between 0 and 1,
        // both ends included. So 1.5 is kept in the first role and dropped in the second, and 1e12
        // likewise. -0.0 compares equal to zero and therefore is not treated as negative.
        Opt kept;  // as a round-trip time or bitrate
        Opt keptAsLoss;
    };
    const std::vector<Case> table{
        {std::nullopt, std::nullopt, std::nullopt},
        {0.0, 0.0, 0.0},
        {1.0, 1.0, 1.0},
        {0.25, 0.25, 0.25},
        {1.5, 1.5, std::nullopt},
        {-1.0, std::nullopt, std::nullopt},
        {-0.0, -0.0, -0.0},
        {kInf, std::nullopt, std::nullopt},
        {-kInf, std::nullopt, std::nullopt},
        {kNaN, std::nullopt, std::nullopt},
        {1e12, 1e12, std::nullopt},
    };
    for (const Case& c : table) {
        // The same input goes to all three parameters, so one row covers both rules. A dropped
        // value becomes absent; it is not clamped to the nearest limit.
        const RemoteConnectionStatistics stats(c.in, c.in, c.in);
        const std::string label = c.in ? std::to_string(*c.in) : "absent";
        EXPECT_EQ(stats.roundTripTimeMs(), c.kept) << label;
        EXPECT_EQ(stats.packetLossFraction(), c.keptAsLoss) << label;
        EXPECT_EQ(stats.receivedVideoBitrateBps(), c.kept) << label;
    }
    // Each field is cleaned on its own.
    const RemoteConnectionStatistics mixed(-1, 1.5, kInf);
    // Each value breaks the rule of its own field: a negative time, a loss above 1 and an infinite
    // bitrate. All three are dropped, which leaves the same value as a default-constructed one.
    EXPECT_EQ(mixed, RemoteConnectionStatistics());
    // Had the NaN been stored, this comparison would fail, because NaN is unequal even to itself.
    EXPECT_EQ(RemoteConnectionStatistics(12, kNaN, 2e6), RemoteConnectionStatistics(12, std::nullopt, 2e6));
    // A loss of 0 is a measurement and must stay distinct from no measurement.
    EXPECT_NE(RemoteConnectionStatistics(12, 0, 2e6), RemoteConnectionStatistics(12, std::nullopt, 2e6));
}

TEST(RemoteTransportError, ComparesByCodeAndNamesItsCases) {
    struct Case {
        RemoteTransportError error;
        const char* code;
        const char* name;
    };
    // Known codes are described by their case name. The last row has a code without a named case,
    // and there the description falls back to the code itself.
    const std::vector<Case> table{
        {RemoteTransportError::closed(), "remote_transport_closed", "closed"},
        {RemoteTransportError::adapterUnavailable(), "remote_transport_adapter_unavailable", "adapterUnavailable"},
        {RemoteTransportError::dataChannelBackpressure(), "webrtc_reliable_data_channel_backpressure",
         "dataChannelBackpressure"},
        {RemoteTransportError::firstFrameTimeout(), "remote_video_first_frame_timeout", "firstFrameTimeout"},
        {RemoteTransportError::transportConnectTimeout(), "remote_transport_connect_timeout", "transportConnectTimeout"},
        {RemoteTransportError::relayCandidatesUnavailable(), "remote_relay_unavailable", "relayCandidatesUnavailable"},
        {RemoteTransportError::iceCandidatesUnavailable(), "remote_ice_candidates_unavailable",
         "iceCandidatesUnavailable"},
        {RemoteTransportError("webrtc_engine_missing"), "webrtc_engine_missing", "webrtc_engine_missing"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.description(), c.name);
        // Equality rests on the code, so an error rebuilt from its text equals the one made by the
        // named function.
        EXPECT_EQ(c.error, RemoteTransportError(c.code));
    }
    EXPECT_NE(RemoteTransportError::closed(), RemoteTransportError::adapterUnavailable());
    EXPECT_EQ(RemoteTransportError::closed().typeName(), "RemoteTransportError");
}

TEST(RemoteTransportValues, OpenTextsCompareByTheExactText) {
    // An unknown path name is kept as it stands and equals none of the four named paths.
    const RemoteTransportPath turn("turn");
    for (const auto& named : {RemoteTransportPath::lan(), RemoteTransportPath::p2p(), RemoteTransportPath::relay(),
                              RemoteTransportPath::tcpFallback()})
        EXPECT_NE(turn, named);
    EXPECT_EQ(RemoteConnectionGeneration("session-1"), RemoteConnectionGeneration("session-1"));
    EXPECT_NE(RemoteConnectionGeneration("session-1"), RemoteConnectionGeneration("Session-1"));
    EXPECT_EQ(RemoteConnectionGeneration("g").toJson(), "g");
}

TEST(RemoteTransportConfiguration, ComparesEveryField) {
    const RemoteTransportConfiguration base{"session-1", RemoteRole::host(), RemoteConnectionGeneration("session-1"),
                                            {RemoteICEServer{{"stun:stun.example.net"}}}, true, true};
    // Each variant is a copy of the base with one field changed, so an inequality can be pinned on
    // that field.
    RemoteTransportConfiguration dataOnly = base;
    dataOnly.sendsMedia = false;
    EXPECT_NE(base, dataOnly);
    RemoteTransportConfiguration otherServers = base;
    // The change sits inside an element of the server list, so the comparison has to go into the
    // servers and not stop at their number.
    otherServers.iceServers.front().username = "user";
    EXPECT_NE(base, otherServers);
    EXPECT_EQ(base, RemoteTransportConfiguration(base));
}

}  // namespace
}  // namespace lumorra::protocol
