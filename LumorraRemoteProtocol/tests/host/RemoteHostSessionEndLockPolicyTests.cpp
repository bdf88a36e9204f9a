#include "LumorraRemoteProtocol/host/RemoteHostSessionEndLockPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::protocol {
namespace {

using Decision = RemoteHostSessionEndLockDecision;

TEST(RemoteHostSessionEndLockPolicy, SettingsAndLocalEndCodes) {
    EXPECT_EQ(RemoteHostSessionEndLockPolicy::defaultsKey, "lumorra.remoteHost.lockOnSessionEnd");
    EXPECT_FALSE(RemoteHostSessionEndLockPolicy::defaultEnabled);
    const std::array<std::string_view, 8> expected{
        "host_terminated",      "host_restarting",        "host_disconnected",        "host_credential_revoked",
        "remote_access_paused", "remote_access_disabled", "remote_access_signed_out", "cancelled"};
    EXPECT_EQ(RemoteHostSessionEndLockPolicy::localEndCodes, expected);
}

TEST(RemoteHostSessionEndLockPolicy, LocksOnlyAfterAControlledSessionWithTheGraceOfItsEnd) {
    for (std::string_view code : RemoteHostSessionEndLockPolicy::localEndCodes) {
        EXPECT_EQ(RemoteHostSessionEndLockPolicy::decision(true, false, true, code), Decision::lockAfterGrace(0)) << code;
        // Letter case counts: a near miss waits the recovery grace.
        std::string upper(code);
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_EQ(RemoteHostSessionEndLockPolicy::decision(true, false, true, upper), Decision::lockAfterGrace(60))
            << upper;
    }
    EXPECT_EQ(RemoteHostSessionEndLockPolicy::decision(true, false, true, "controller_closed"),
              Decision::lockAfterGrace(15));
    EXPECT_EQ(RemoteHostSessionEndLockPolicy::decision(true, false, true, "webrtc_peer_failed"),
              Decision::lockAfterGrace(60));
    EXPECT_EQ(RemoteHostSessionEndLockPolicy::decision(true, false, true, ""), Decision::lockAfterGrace(60));
    for (auto [enabled, isLockAgent, wasControlled] :
         {std::tuple{false, false, true}, std::tuple{true, true, true}, std::tuple{true, false, false}}) {
        EXPECT_EQ(RemoteHostSessionEndLockPolicy::decision(enabled, isLockAgent, wasControlled, "host_terminated"),
                  Decision::skip());
    }
    EXPECT_NE(Decision::lockAfterGrace(15), Decision::lockAfterGrace(60));
    EXPECT_NE(Decision::lockAfterGrace(0), Decision::skip());
}

}  // namespace
}  // namespace lumorra::protocol
