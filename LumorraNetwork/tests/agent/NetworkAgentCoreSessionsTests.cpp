#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraNetwork/peer/NetworkPeerError.h"
#include "tests/support/AgentCoreHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::device;
using Strings = std::vector<std::string>;
using Paths = std::map<std::string, NetworkPath>;

// One wait's outcome as "<tag>:<path>" or "<tag>:<error case>(<detail>)", appended when it completes.
core::asio::awaitable<void> recordWait(std::shared_ptr<NetworkAgentCore> core, std::string id, std::string tag,
                                       std::shared_ptr<Strings> outcomes) {
    std::string outcome;
    try {
        const NetworkPath path = co_await core->waitReady(std::move(id));
        outcome = std::string(wireText(path));
    } catch (const NetworkPeerError& error) {
        outcome = std::string(NetworkPeerError::caseName(error.kind())) + "(" + error.detail() + ")";
    }
    outcomes->push_back(tag + ":" + outcome);
}

class NetworkAgentCoreSessionsTest : public ::testing::Test, public testing::AgentCoreHarness {
protected:
    lumorra::testing::TestTask<void> wait(const std::string& id, const std::string& tag) {
        return start(recordWait(core, id, tag, outcomes));
    }

    std::shared_ptr<Strings> outcomes = std::make_shared<Strings>();
};

TEST_F(NetworkAgentCoreSessionsTest, WaitersGetTheReadyPathInOrderAndAReadySessionAnswersAtOnce) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    const std::size_t idle = clock.pendingWaits();
    auto first = wait("s-1", "a");
    auto second = wait("s-1", "b");
    EXPECT_EQ(clock.pendingWaits(), idle + 2);
    clock.advance(5s);
    EXPECT_TRUE(outcomes->empty());

    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    EXPECT_EQ(*outcomes, (Strings{"a:lan", "b:lan"}));
    EXPECT_EQ(clock.pendingWaits(), idle);
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connected,path=lan,relay=0)"});
    EXPECT_EQ(logLines.back(), "session ready path=lan");
    EXPECT_EQ(run(core->rememberedPaths()), (Paths{{"d-s-1", NetworkPath::lan}}));

    // Ready stays set; a later wait arms nothing and sees the newest path.
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::tailnet}}));
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connected,path=tailnet,relay=0)"});
    EXPECT_EQ(logLines.back(), "path changed path=tailnet");
    EXPECT_EQ(run(core->rememberedPaths()), (Paths{{"d-s-1", NetworkPath::tailnet}}));
    EXPECT_EQ(run(core->waitReady("s-1")), NetworkPath::tailnet);
    EXPECT_EQ(clock.pendingWaits(), idle);
    clock.advance(60s);
    EXPECT_EQ(outcomes->size(), 2u);
}

TEST_F(NetworkAgentCoreSessionsTest, TheFirstTimerToRunOutFailsEveryWaiterAndLeavesTheSession) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    auto first = wait("s-1", "a");
    clock.advance(20s);
    auto second = wait("s-1", "b");
    clock.advance(9'999ms);
    EXPECT_TRUE(outcomes->empty());
    clock.advance(1ms);
    EXPECT_EQ(*outcomes, (Strings{"a:openTimeout()", "b:openTimeout()"}));
    EXPECT_EQ(frames(), Strings{});
    EXPECT_EQ(peer->calls, Strings{"start"});
    EXPECT_EQ(status()["outgoing"].size(), 1u);

    // The second call's own timer runs out on an empty list; a wait after that has its own full time.
    clock.advance(1s);
    auto third = wait("s-1", "c");
    clock.advance(29'999ms);
    EXPECT_EQ(outcomes->size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(outcomes->back(), "c:openTimeout()");
}

TEST_F(NetworkAgentCoreSessionsTest, AWaitFailsWithTheEndReasonOrAtOnceForAnUnknownSession) {
    signIn();
    startSession("s-1", NetworkRole::target);
    const std::size_t idle = clock.pendingWaits();
    auto waiting = wait("s-1", "a");
    run(core->end("s-1", "stopped_by_target", false));
    EXPECT_EQ(*outcomes, Strings{"a:closed(stopped_by_target)"});
    EXPECT_EQ(clock.pendingWaits(), idle);

    auto unknown = wait("s-1", "b");
    EXPECT_TRUE(unknown.done());
    EXPECT_EQ(outcomes->back(), "b:closed(network_lost)");
    EXPECT_EQ(clock.pendingWaits(), idle);
}

TEST_F(NetworkAgentCoreSessionsTest, TheRememberedPathDecidesRelayFirstForTheNextSessionToThatDevice) {
    signIn();
    run(core->startSession("s-1", NetworkRole::source, device("d-1"), {}));
    const auto first = ports->peer("s-1");
    EXPECT_FALSE(first->config.relayFirst);
    EXPECT_EQ(first->config.timing.relayEscalation, 4s);
    EXPECT_EQ(first->config.timing.disconnectedGrace, 1500ms);
    EXPECT_EQ(first->config.timing.restartWindow, 30s);
    EXPECT_EQ(first->config.timing.maxRestarts, 3);
    EXPECT_EQ(first->config.timing.idle, 600s);
    EXPECT_EQ(first->config.timing.openTimeout, 10s);

    run(first->ports.event({NetworkPeerEvent::Ready{NetworkPath::turn}}));
    run(core->startSession("s-2", NetworkRole::source, device("d-1"), {}));
    EXPECT_TRUE(ports->peer("s-2")->config.relayFirst);
    run(first->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::tailnet}}));
    run(core->startSession("s-3", NetworkRole::source, device("d-1"), {}));
    EXPECT_FALSE(ports->peer("s-3")->config.relayFirst);
}

TEST_F(NetworkAgentCoreSessionsTest, RelayGrantedIsOnlyRecordedUntilTheNextReport) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    const std::size_t lines = logLines.size();
    run(peer->ports.event({NetworkPeerEvent::RelayGranted{}}));
    EXPECT_EQ(frames(), Strings{});
    EXPECT_EQ(logLines.size(), lines + 1);
    EXPECT_EQ(logLines.back(), "relay granted");
    run(peer->ports.event({NetworkPeerEvent::PathChanged{NetworkPath::turn}}));
    EXPECT_EQ(frames(), Strings{"session_report(s-1,connected,path=turn,relay=1)"});
}

TEST_F(NetworkAgentCoreSessionsTest, AStartWithoutAKeyLeavesNoTraceButTheCloseFrame) {
    run(core->startSession("s-1", NetworkRole::source, device("d-1"), {}));
    EXPECT_EQ(frames(), Strings{"close_session(s-1,unenrolled)"});
    EXPECT_TRUE(ports->peers.empty());
    for (const std::string& line : logLines) EXPECT_EQ(line.find("session start"), std::string::npos) << line;
    EXPECT_EQ(status()["outgoing"], json::array());
}

TEST_F(NetworkAgentCoreSessionsTest, AnEventDuringStartFindsTheRecord) {
    signIn();
    ports->nextStartEvent = NetworkPeerEvent{NetworkPeerEvent::Ready{NetworkPath::direct}};
    startSession("s-1", NetworkRole::source);
    EXPECT_EQ(frames(), (Strings{"session_report(s-1,connecting)", "session_report(s-1,connected,path=direct,relay=0)"}));
    EXPECT_EQ(run(core->waitReady("s-1")), NetworkPath::direct);
}

TEST_F(NetworkAgentCoreSessionsTest, ASecondStartOfAKnownIdLeavesTheSessionAndItsWaiters) {
    signIn();
    const auto peer = startSession("s-1", NetworkRole::source);
    frames();
    auto waiting = wait("s-1", "a");
    run(core->startSession("s-1", NetworkRole::target, device("other"), {}));
    EXPECT_EQ(ports->peers.size(), 1u);
    EXPECT_EQ(frames(), Strings{});
    EXPECT_TRUE(outcomes->empty());
    run(peer->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    EXPECT_EQ(*outcomes, Strings{"a:lan"});
    EXPECT_EQ(status()["outgoing"][0]["deviceId"], "d-s-1");
}

}  // namespace
}  // namespace lumorra::network
