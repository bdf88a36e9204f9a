/*
 * Runs WebRTCNetworkDelayPolicy::isLimited over a table of round trips and paths. The function
 * depends on its two arguments here, so the cases are independent and their order is free.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCNetworkDelayPolicy.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteTransportPath;

TEST(WebRTCNetworkDelayPolicyTest, RoundTripsAboveThePathsThresholdOrUnknownAreLimited) {
    struct Case {
        std::optional<double> rtt;
        std::optional<RemoteTransportPath> path;
        bool limited;
    };
    // The threshold itself is still fine: 300 passes and 500.5 fails on every path listed with
    // them. Direct, LAN and absent paths use 300, relay and TCP fallback 500. A missing, negative
    // or non-finite round trip is limited whatever the path, but 0 is a valid measurement.
    const Case cases[] = {
        {300, RemoteTransportPath::p2p(), false},
        {300.5, RemoteTransportPath::p2p(), true},
        {300.5, RemoteTransportPath::lan(), true},
        {300, std::nullopt, false},
        {300.5, std::nullopt, true},
        {500, RemoteTransportPath::relay(), false},
        {500.5, RemoteTransportPath::relay(), true},
        {500, RemoteTransportPath::tcpFallback(), false},
        {500.5, RemoteTransportPath::tcpFallback(), true},
        {0, RemoteTransportPath::p2p(), false},
        {std::nullopt, RemoteTransportPath::p2p(), true},
        {std::nullopt, RemoteTransportPath::relay(), true},
        {std::nullopt, std::nullopt, true},
        {-1, RemoteTransportPath::relay(), true},
        {std::numeric_limits<double>::infinity(), RemoteTransportPath::relay(), true},
        {std::numeric_limits<double>::quiet_NaN(), RemoteTransportPath::p2p(), true},
    };
    for (const Case& c : cases) {
        // A missing round trip prints as -999, which keeps it apart from the real -1 case.
        EXPECT_EQ(WebRTCNetworkDelayPolicy::isLimited(c.rtt, c.path), c.limited)
            << c.rtt.value_or(-999) << " " << (c.path ? c.path->rawValue : "none");
    }
}

}  // namespace
}  // namespace lumorra::webrtc
