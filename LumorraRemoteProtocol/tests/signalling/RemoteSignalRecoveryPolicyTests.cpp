#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::protocol {
namespace {

using Policy = RemoteSignalRecoveryPolicy;
using std::chrono::milliseconds;

TEST(RemoteSignalRecoveryPolicy, DelayIsTheTableTimesTheJitterFactorCapped) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::int64_t attempt;
        double jitter;
        std::int64_t ms;
    } cases[] = {
        {0, 1, 0},         {1, 0, 1'000},      {1, 0.0001, 1'000}, {1, 1, 1'250},    {2, 1, 2'500},
        {2, 7, 2'500},     {2, -1, 2'000},     {2, inf, 2'000},    {2, -inf, 2'000}, {2, std::nan(""), 2'000},
        {3, 0.5, 4'500},   {4, 0.5, 9'000},    {5, 1, 18'750},     {6, 0, 30'000},   {6, 1, 30'000},
        {100, 1, 30'000},  {-3, 0.5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Policy::delay(c.attempt, c.jitter), milliseconds(c.ms)) << c.attempt << " / " << c.jitter;
}

TEST(RemoteSignalRecoveryPolicy, EndCodesAreTerminalOrRecoverableByExactText) {
    for (const char* code : {"remote_session_closed", "remote_session_expired", "remote_session_not_found",
                             "remote_session_state_conflict", "remote_host_revoked", "remote_host_not_found",
                             "remote_session_forbidden", "remote_host_session_forbidden", "session_taken_over",
                             "device_revoked"}) {
        EXPECT_TRUE(Policy::isTerminal(code)) << code;
        EXPECT_FALSE(Policy::isRecoverableEndReason(code)) << code;
    }
    for (const char* reason : {"peer_unreachable_timeout", "webrtc_peer_disconnected_timeout",
                               "webrtc_control_channel_closed", "webrtc_peer_closed", "webrtc_peer_failed",
                               "network_interrupted", "signal_channel_closed", "session_heartbeat_expired",
                               "authorization_expired", "host_restarting"}) {
        EXPECT_TRUE(Policy::isRecoverableEndReason(reason)) << reason;
        EXPECT_FALSE(Policy::isTerminal(reason)) << reason;
    }
    EXPECT_FALSE(Policy::isTerminal("Device_revoked"));
    EXPECT_FALSE(Policy::isRecoverableEndReason(""));
    EXPECT_FALSE(Policy::isRecoverableEndReason(std::nullopt));
}

TEST(RemoteSignalRecoveryPolicy, OnlyClosedOrExpiredSessionsWithARecoverableReasonAreRebuilt) {
    EXPECT_TRUE(Policy::shouldRebuildClosedSession("expired", "network_interrupted"));
    EXPECT_TRUE(Policy::shouldRebuildClosedSession("closed", "host_restarting"));
    EXPECT_FALSE(Policy::shouldRebuildClosedSession("closed", std::nullopt));
    EXPECT_FALSE(Policy::shouldRebuildClosedSession("closed", "device_revoked"));
    EXPECT_FALSE(Policy::shouldRebuildClosedSession("streaming", "network_interrupted"));
}

TEST(RemoteSignalRecoveryPolicy, HostRestartIsAnnouncedOnlyToControllersThatKnowIt) {
    EXPECT_EQ(Policy::announcedEndReason("host_restarting", false), "webrtc_peer_closed");
    EXPECT_EQ(Policy::announcedEndReason("host_restarting", true), "host_restarting");
    for (bool supports : {false, true}) EXPECT_EQ(Policy::announcedEndReason("device_revoked", supports), "device_revoked");
}

}  // namespace
}  // namespace lumorra::protocol
