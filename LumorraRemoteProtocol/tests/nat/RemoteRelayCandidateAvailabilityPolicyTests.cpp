#include "LumorraRemoteProtocol/nat/RemoteRelayCandidateAvailabilityPolicy.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Decision = RemoteCandidateAvailabilityDecision;
using Policy = RemoteRelayCandidateAvailabilityPolicy;

TEST(RemoteRelayCandidateAvailabilityPolicy, RelayServersAreTurnUrlsInAnyCase) {
    const std::vector<RemoteICEServer> stun{{{"stun:s"}, std::nullopt, std::nullopt}};
    EXPECT_FALSE(Policy::hasConfiguredRelayServers(stun));
    EXPECT_EQ(RemoteTransportConnectTimeout::seconds(stun), std::chrono::seconds(12));
    EXPECT_EQ(RemoteTransportConnectTimeout::seconds({}), std::chrono::seconds(12));

    std::vector<RemoteICEServer> withTurns = stun;
    withTurns.push_back({{"TURNS:relay.example.com:443"}, std::nullopt, std::nullopt});
    EXPECT_TRUE(Policy::hasConfiguredRelayServers(withTurns));
    EXPECT_EQ(RemoteTransportConnectTimeout::seconds(withTurns), std::chrono::seconds(45));
    EXPECT_FALSE(Policy::hasConfiguredRelayServers({{{"turn-x:relay"}, "u", "c"}, {{}, "u", "c"}}));
}

TEST(RemoteRelayCandidateAvailabilityPolicy, DecisionTable) {
    const Decision none{Decision::None{}};
    const Decision relayFail{Decision::FailImmediately{"remote_relay_unavailable"}};
    const Decision candidatesFail{Decision::FailImmediately{"remote_ice_candidates_unavailable"}};
    const Decision tighten{Decision::TightenDirectConnectTimeout{12}};
    const struct {
        const char* name;
        RemoteIceGatheringSummary summary;  // relayOnly, relays, complete, admitted, relay, errors, elapsed
        Decision decision;
    } cases[] = {
        {"nothing, errors at 9 s", {false, true, false, 0, 0, 1, 9}, none},
        {"nothing, errors at 10 s", {false, true, false, 0, 0, 1, 10}, relayFail},
        {"nothing, no relays, errors at 10 s", {false, false, false, 0, 0, 1, 10}, candidatesFail},
        {"nothing, complete", {false, false, true, 0, 0, 0, 0}, candidatesFail},
        {"nothing, no errors at 60 s", {false, true, false, 0, 0, 0, 60}, none},
        {"relay only, silent at 14 s", {true, true, false, 0, 0, 0, 14}, none},
        {"relay only, silent at 15 s", {true, true, false, 0, 0, 0, 15}, relayFail},
        {"admitted, no relay candidate, complete", {false, true, true, 3, 0, 0, 0}, tighten},
        {"admitted, no relay candidate, errors at 10 s", {false, true, false, 3, 0, 2, 10}, tighten},
        {"admitted, no relay candidate, errors at 9 s", {false, true, false, 3, 0, 2, 9}, none},
        {"admitted with a relay candidate", {false, true, true, 3, 1, 0, 0}, none},
        {"admitted, relay only", {true, true, true, 3, 0, 0, 0}, none},
        {"admitted, no relays configured", {false, false, true, 3, 0, 0, 0}, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Policy::decision(c.summary, false, false), c.decision) << c.name;
        EXPECT_EQ(Policy::decision(c.summary, true, false), none) << c.name;
        EXPECT_EQ(Policy::decision(c.summary, false, true), none) << c.name;
    }
}

TEST(RemoteRelayCandidateAvailabilityPolicy, MessagesInEnglishAndChinese) {
    EXPECT_EQ(Policy::failureMessage("remote_relay_unavailable", false),
              "Could not obtain a relay path on the current network. Tap Try Again, or switch networks (such as Wi-Fi) "
              "and retry.");
    EXPECT_EQ(Policy::failureMessage("remote_relay_unavailable", true),
              "当前网络未能获取可用的中继通道，无法建立远程连接。请点击“重新连接”重试，或切换网络（如改用 Wi-Fi）后再试。");
    for (const char* code : {"remote_ice_candidates_unavailable", "anything"}) {
        EXPECT_EQ(Policy::failureMessage(code, false),
                  "Could not gather usable network candidates on the current network. Check your connection and tap "
                  "Try Again.");
        EXPECT_EQ(Policy::failureMessage(code, true),
                  "当前网络未能获取可用的连接候选，无法建立远程连接。请检查网络后点击“重新连接”重试。");
    }
    EXPECT_EQ(Policy::slowConnectMessage(true, false),
              "Connection is taking longer than usual while establishing a relay path. You can wait or tap Try "
              "Again\u2026");
    EXPECT_EQ(Policy::slowConnectMessage(true, true), "连接耗时较长，正在尝试建立安全中继通道；也可点击“重新连接”重试\u2026");
    EXPECT_EQ(Policy::slowConnectMessage(false, false),
              "Connection is taking longer than usual. Still negotiating, or tap Try Again\u2026");
    EXPECT_EQ(Policy::slowConnectMessage(false, true), "连接耗时较长，正在继续协商安全链路；也可点击“重新连接”重试\u2026");
}

}  // namespace
}  // namespace lumorra::protocol
