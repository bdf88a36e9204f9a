/*
 * Drives a NetworkPeer through scripted engine states, signals and a hand-moved clock, and checks
 * how it recovers a lost link, when it gives up and when it asks for relays. A test brings a side
 * to "ready" or leaves it negotiating, emits a state change, advances the clock to just before or
 * onto a limit, then reads the side's recorded engine calls, outgoing signals and events. Time
 * passes solely where a test moves the clock, so the limits are checked to the millisecond and the
 * order of emits and advances matters. Sides built in one test share that clock.
 */
#include "LumorraNetwork/peer/NetworkPeer.h"

#include "tests/support/ScriptedPeerSide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using testing::PeerWorld;
using testing::ScriptedPeerSide;
using Message = protocol::RemoteSignalMessage;
using State = webrtc::DataChannelPeerState;
using Strings = std::vector<std::string>;

// Builds an entry with a single URL and its two optional fields unset, so lists of servers can be
// compared by URL alone.
protocol::RemoteICEServer server(const std::string& url) { return protocol::RemoteICEServer{{url}, std::nullopt, std::nullopt}; }

// std::count returns a signed difference; the cast lets the result be compared with unsigned
// literals such as 4u without a sign mismatch.
std::size_t count(const Strings& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class NetworkPeerRecoveryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so clock time and refused waits do not leak
    // from one test to the next. Within a test, sides are locals and are destroyed before this
    // member.
    PeerWorld world;
};

TEST_F(NetworkPeerRecoveryTest, TheFourthRecoveryWithinTheWindowClosesTheSession) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // Failures fall at 0, 10 and 20 s, and the last advance leaves the clock at 30 s for the
    // fourth.
    for (int i = 0; i < 3; ++i) {
        target.emitState(State::failed);
        target.emitState(State::connected);  // the restart brought the link back
        world.clock.advance(10s);
    }
    // Three restarts, each a fresh offer; the first recovery also asked for relays once.
    EXPECT_EQ(target.engineCalls("restartIce").size(), 3u);
    // Four offers are the one from the first negotiation plus one for each restart.
    EXPECT_EQ(count(target.signalTexts(), "description(offer)"), 4u);
    EXPECT_EQ(target.relayRequests, 1);
    EXPECT_EQ(count(target.signalTexts(), "identity"), 1u);

    // 30 s after the first recovery: that one is exactly a window old and still counts.
    target.emitState(State::failed);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(network_lost)"}));
    EXPECT_EQ(target.signalTexts().back(), "close(network_lost)");
    // Still three: the failure that exceeds the limit closes the session instead of restarting
    // first.
    EXPECT_EQ(target.engineCalls("restartIce").size(), 3u);
}

TEST_F(NetworkPeerRecoveryTest, RecoveriesAWindowApartNeverClose) {
    // A recovery exactly 30 s old still counts, so one nanosecond more is the smallest gap that
    // lets a burst drop out of the window.
    for (const core::Duration gap : {core::Duration(30s) + core::Duration(1ns), core::Duration(45s)}) {
        // A new peer for each gap starts with no recoveries on record, although the clock runs on
        // from the previous round.
        ScriptedPeerSide target(world, NetworkRole::target);
        target.becomeReady();
        for (int i = 0; i < 8; ++i) {
            target.emitState(State::failed);
            target.emitState(State::connected);
            // The gap follows i = 2 and i = 5, so the eight recoveries come as bursts of 3, 3 and
            // 2, each burst at a single instant. A full burst is just at the limit.
            world.clock.advance(i % 3 == 2 ? gap : 0s);
        }
        // Never more than three inside one window.
        EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    }
    // 15 s apart: each recovery finds at most two others within its window.
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // At 45 s, for example, the recoveries at 15 s and 30 s count and the one at 0 s does not,
    // which makes this the third and keeps the session open.
    for (int i = 0; i < 6; ++i) {
        target.emitState(State::failed);
        target.emitState(State::connected);
        world.clock.advance(15s);
    }
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    EXPECT_EQ(target.engineCalls("restartIce").size(), 6u);
}

TEST_F(NetworkPeerRecoveryTest, ADisconnectionRecoversOnlyAfterItsGrace) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    target.emitState(State::disconnected);
    // This is 100 ms short of the 1500 ms grace. The 10 s after the link returns show that the
    // grace was cancelled, not just delayed.
    world.clock.advance(1400ms);
    target.emitState(State::connected);
    world.clock.advance(10s);
    EXPECT_TRUE(target.engineCalls("restartIce").empty());

    // A second "disconnected" during the grace does not re-arm it.
    target.emitState(State::disconnected);
    world.clock.advance(1000ms);
    target.emitState(State::disconnected);
    // 1499 ms have now passed since the first "disconnected". Had the second one re-armed the
    // grace, it would run out at 2500 ms and the check after the next millisecond would fail.
    world.clock.advance(499ms);
    EXPECT_TRUE(target.engineCalls("restartIce").empty());
    world.clock.advance(1ms);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    target.emitState(State::connected);
    world.clock.advance(10s);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);

    // "failed" recovers at once and drops a pending grace.
    target.emitState(State::disconnected);
    target.emitState(State::failed);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 2u);
    // Long enough for a leftover grace to fire a third restart, yet below the 12 s after which a
    // link still down would close the session.
    world.clock.advance(10s);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 2u);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
}

// A peer that has gone answers no restart. Once the link is lost (the engine failed, or stayed disconnected
// past the grace) whether the peer can take a new stream waits for the recovery, and a link not back within
// 12 s of the loss ends the session "network_lost" on either side; the remote side is told, in case only the
// path went.
TEST_F(NetworkPeerRecoveryTest, ALinkThatStaysLostEndsTheSessionAfterTheReconnectTimeout) {
    for (const NetworkRole role : {NetworkRole::source, NetworkRole::target}) {
        for (const bool failed : {true, false}) {
            SCOPED_TRACE(std::string(wireText(role)) + (failed ? " failed" : " disconnected"));
            ScriptedPeerSide side(world, role);
            side.becomeReady();
            EXPECT_TRUE(world.run(side.peer->usable()));
            if (failed) {
                side.emitState(State::failed);
            } else {
                side.emitState(State::disconnected);
                world.clock.advance(1499ms);
                EXPECT_TRUE(world.run(side.peer->usable()));  // within the grace
                world.clock.advance(1ms);
            }
            // Started rather than run to completion, because the answer stays pending until the
            // link returns or the session ends.
            lumorra::testing::TestTask<bool> usable = world.start(side.peer->usable());
            // The source does not restart by itself but sends one request. The target's count of
            // two includes the offer from its first negotiation.
            EXPECT_EQ(count(side.signalTexts(), role == NetworkRole::source ? "restartRequest(network_changed)" : "description(offer)"),
                      role == NetworkRole::source ? 1u : 2u);
            // For a disconnection the 12 s begin when the grace runs out, so the session ends 13.5
            // s after the "disconnected" state; for a failure they begin at once.
            world.clock.advance(12s - 1ms);
            EXPECT_EQ(side.eventTexts(), Strings{"ready(lan)"});
            EXPECT_FALSE(usable.done());
            world.clock.advance(1ms);
            EXPECT_EQ(side.eventTexts(), (Strings{"ready(lan)", "closed(network_lost)"}));
            // Closing must settle a waiting usable() with false; a caller left pending would never
            // learn that the session is gone.
            ASSERT_TRUE(usable.done());
            EXPECT_FALSE(usable.value());
            EXPECT_EQ(side.signalTexts().back(), "close(network_lost)");
            EXPECT_TRUE(side.engine->closed());
        }
    }
}

// The bound runs from the first loss of each outage: later failures of the same outage do not push it back,
// and a link that came back starts the next outage with a bound of its own. A recovery for a changed network
// on a working link sets none.
TEST_F(NetworkPeerRecoveryTest, TheReconnectTimeoutRunsFromTheFirstLossOfEachOutage) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    target.emitState(State::failed);
    lumorra::testing::TestTask<bool> recovered = world.start(target.peer->usable());
    // Two seconds short of the limit, so the link's return settles the pending question with true.
    world.clock.advance(10s);
    EXPECT_FALSE(recovered.done());
    target.emitState(State::connected);
    ASSERT_TRUE(recovered.done());
    EXPECT_TRUE(recovered.value());
    EXPECT_TRUE(world.run(target.peer->usable()));
    // The first outage's limit would have run out 2 s into this advance, so surviving it shows
    // that the return of the link cancelled it. The wait also ages the first recovery out of the
    // 30 s window, so the later close comes from the timeout and not from the count.
    world.clock.advance(30s);
    target.emitState(State::failed);
    world.clock.advance(10s);
    target.emitState(State::failed);  // the same outage
    // The second outage began 10 s before this, so its limit is 2 s away. Counted from the
    // repeated failure it would be 12 s away.
    world.clock.advance(2s - 1ms);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    world.clock.advance(1ms);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(network_lost)"}));

    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    world.run(source.peer->networkChanged());
    EXPECT_EQ(count(source.signalTexts(), "restartRequest(network_changed)"), 1u);
    // Five times the reconnect limit, with no state change emitted: the request alone must not
    // start the countdown.
    world.clock.advance(60s);
    EXPECT_EQ(source.eventTexts(), Strings{"ready(lan)"});
    EXPECT_TRUE(world.run(source.peer->usable()));
    world.run(source.peer->close("user_stop"));
    EXPECT_FALSE(world.run(source.peer->usable()));
}

// A grace whose timer cannot be armed (no descriptor left) still runs out on time, through pauses that need no
// descriptor; and when the machine slept past its time during such a pause, the next event the peer gets finds
// it due and recovers first.
TEST_F(NetworkPeerRecoveryTest, AGraceWhoseTimerCannotBeArmedStillRecoversAtTheLatestOnTheNextEventPastItsTime) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // Stays in force for the rest of the test, so both graces below run without their timer.
    world.clock.refuseContinuousWaits(true);
    target.emitState(State::disconnected);
    world.clock.advance(1499ms);
    EXPECT_TRUE(target.engineCalls("restartIce").empty());
    world.clock.advance(1ms);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    target.emitState(State::connected);

    target.emitState(State::disconnected);
    // The sleep outlasts the 1500 ms grace, yet the restart count has not moved when it ends;
    // waking alone does not trigger the recovery.
    world.clock.suspend(5s);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    // "connecting" is neither a failure nor a disconnection, so the second restart is owed to the
    // overdue grace.
    target.emitState(State::connecting);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 2u);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
}

TEST_F(NetworkPeerRecoveryTest, ANetworkChangeCountsOnlyOnAReadyNegotiatedPeer) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    world.run(source.peer->networkChanged());
    source.negotiate();
    world.run(source.peer->networkChanged());  // negotiating, but not ready
    // The clock has not moved, so the escalation that follows 4 s of negotiation cannot add a
    // request here; a count above zero would come from networkChanged().
    EXPECT_EQ(source.relayRequests, 0);

    ScriptedPeerSide closed(world, NetworkRole::source);
    closed.becomeReady();
    world.run(closed.peer->close("user_stop"));
    world.run(closed.peer->networkChanged());
    for (ScriptedPeerSide* side : {&source, &closed}) EXPECT_EQ(count(side->signalTexts(), "restartRequest(network_changed)"), 0u);
}

// The two peers wired by their ports: the source asks, the target restarts, and neither proves its
// fingerprint again.
TEST_F(NetworkPeerRecoveryTest, ASourceWhoseNetworkChangedAsksTheTargetForARestart) {
    ScriptedPeerSide target(world, NetworkRole::target);
    ScriptedPeerSide::Options sourceOptions;
    // Mirrored options make each side the remote that the other expects, so the identities and
    // descriptions they exchange match.
    sourceOptions.local = target.options.remote;
    sourceOptions.remote = target.options.local;
    ScriptedPeerSide source(world, NetworkRole::source, sourceOptions);
    target.wireTo(source);
    // The source is running before the target starts, and the whole exchange through the answer
    // completes within these two calls.
    world.run(source.peer->start());
    world.run(target.peer->start());
    EXPECT_EQ(source.signalTexts(), (Strings{"identity", "description(answer)"}));
    for (ScriptedPeerSide* side : {&target, &source}) {
        side->emitState(State::connected);
        side->emitOpened("lx-ctl");
        // Each side reports ready after three things: a connected state, the open control channel
        // and a selected pair. Two host candidates give the "lan" path.
        side->emitPair("host", "host", "192.168.1.10", "192.168.1.20");
        EXPECT_EQ(side->eventTexts(), Strings{"ready(lan)"});
    }

    world.run(source.peer->networkChanged());
    // The request reaches the target, whose new offer comes back to be answered a second time. No
    // second identity appears on either side.
    EXPECT_EQ(source.signalTexts(),
              (Strings{"identity", "description(answer)", "restartRequest(network_changed)", "description(answer)"}));
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    EXPECT_EQ(target.signalTexts(), (Strings{"identity", "description(offer)", "description(offer)"}));
    EXPECT_EQ(source.engineCalls("setRemoteDescription").size(), 2u);
    EXPECT_EQ(target.engineCalls("setRemoteDescription").size(), 2u);
    // Each counted one recovery against its own window and asked for relays once.
    EXPECT_EQ(source.relayRequests, 1);
    EXPECT_EQ(target.relayRequests, 1);
    for (ScriptedPeerSide* side : {&target, &source}) EXPECT_EQ(side->eventTexts(), Strings{"ready(lan)"});
}

TEST_F(NetworkPeerRecoveryTest, ATargetNotReadySoonAfterItsOfferEscalatesOnceToTheRelay) {
    ScriptedPeerSide::Options options;
    options.iceServers = {server("stun:stun.example.net")};
    ScriptedPeerSide target(world, NetworkRole::target, options);
    target.relays = {server("turn:relay-1.example.net"), server("turn:relay-2.example.net")};
    target.negotiate();
    world.clock.advance(3999ms);
    EXPECT_EQ(target.relayRequests, 0);
    world.clock.advance(1ms);
    EXPECT_EQ(target.relayRequests, 1);
    // Fatal on mismatch, because the next check indexes the first entry.
    ASSERT_EQ(target.engine->updatedServers.size(), 1u);
    // The engine receives the complete list, not just the additions: the configured server first,
    // then the relays in the order they were granted.
    EXPECT_EQ(target.engine->updatedServers[0], (std::vector<protocol::RemoteICEServer>{
                                                    server("stun:stun.example.net"), server("turn:relay-1.example.net"),
                                                    server("turn:relay-2.example.net")}));
    EXPECT_EQ(target.eventTexts(), Strings{"relayGranted"});
    // New servers take effect through a restart, so the grant brings a second offer.
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    EXPECT_EQ(count(target.signalTexts(), "description(offer)"), 2u);
    EXPECT_EQ(count(target.signalTexts(), "identity"), 1u);

    // No later recovery asks again.
    target.emitState(State::failed);
    EXPECT_EQ(target.relayRequests, 1);
    EXPECT_EQ(target.engineCalls("restartIce").size(), 2u);
}

TEST_F(NetworkPeerRecoveryTest, AnEmptyOrFailedRelayAnswerEndsTheEscalationForGood) {
    for (const bool fails : {false, true}) {
        ScriptedPeerSide target(world, NetworkRole::target);
        // With false the request succeeds but brings an empty list, since no relays are set; with
        // true it fails. Both must end alike.
        target.relayFails = fails;
        target.negotiate();
        world.clock.advance(4s);
        EXPECT_EQ(target.relayRequests, 1);
        EXPECT_TRUE(target.engine->updatedServers.empty());
        EXPECT_TRUE(target.engineCalls("restartIce").empty());
        EXPECT_TRUE(target.events.empty());
        // Recovery itself still works after a fruitless escalation: the failure restarts ICE but
        // does not ask for relays again.
        target.emitState(State::failed);
        EXPECT_EQ(target.relayRequests, 1);
        EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    }
    ScriptedPeerSide target(world, NetworkRole::target);
    target.relays = {server("turn:relay-1.example.net")};
    // Here relays are granted but the engine rejects them. Neither the "relayGranted" event nor a
    // restart may follow, as the servers are not in use.
    target.engine->fail("updateIceServers");
    target.negotiate();
    world.clock.advance(4s);
    EXPECT_TRUE(target.events.empty());
    EXPECT_TRUE(target.engineCalls("restartIce").empty());
}

TEST_F(NetworkPeerRecoveryTest, TheEscalationWaitsOnlyForReady) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // Well past the 4 s mark, so becoming ready has called off the escalation.
    world.clock.advance(10s);
    EXPECT_EQ(target.relayRequests, 0);
}

TEST_F(NetworkPeerRecoveryTest, AnEscalatingSourceAsksForTheRestartAndMakesNoOffer) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.relays = {server("turn:relay-1.example.net")};
    source.negotiate();
    world.clock.advance(4s);
    EXPECT_EQ(source.eventTexts(), Strings{"relayGranted"});
    // The request carries the reason "relay_granted", unlike the "network_changed" of a lost link;
    // the offer is left to the target.
    EXPECT_EQ(source.signalTexts(), (Strings{"identity", "description(answer)", "restartRequest(relay_granted)"}));
    EXPECT_TRUE(source.engineCalls("restartIce").empty());
    EXPECT_TRUE(source.engineCalls("makeDescription(offer)").empty());
}

TEST_F(NetworkPeerRecoveryTest, RelayFirstAsksDuringStartBeforeAnyOffer) {
    ScriptedPeerSide::Options options;
    options.relayFirst = true;
    ScriptedPeerSide target(world, NetworkRole::target, options);
    target.relays = {server("turn:relay-1.example.net")};
    world.run(target.peer->start());
    // The order matters: the relays are in place before the channel and the first offer are made,
    // so no restart is needed to bring them in.
    EXPECT_EQ(target.engine->calls, (Strings{"setEventHandler", "configure", "updateIceServers", "createChannel(lx-ctl)",
                                             "makeDescription(offer)"}));
    EXPECT_EQ(target.eventTexts(), Strings{"relayGranted"});
    target.receive(target.remoteIdentity());
    target.receive(target.remoteDescription("answer"));
    target.emitState(State::connected);
    target.emitOpened("lx-ctl");
    // A relay candidate in the selected pair makes the reported path "turn" instead of "lan".
    target.emitPair("relay", "host", "203.0.113.5", "198.51.100.7");
    EXPECT_EQ(target.eventTexts(), (Strings{"relayGranted", "ready(turn)"}));
    target.emitState(State::failed);
    // The request made during start uses up the single one a session gets, so this failure adds
    // none.
    EXPECT_EQ(target.relayRequests, 1);
}

TEST_F(NetworkPeerRecoveryTest, ARestartOfferWithAnotherFingerprintClosesTheTarget) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // Changed after the session is ready, so just the restart's offer differs from the fingerprint
    // already proven.
    target.engine->offer.sdp = testing::sdpFor({4, 4, 4});
    target.emitState(State::failed);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(fingerprint_mismatch)"}));
    EXPECT_EQ(target.signalTexts().back(), "close(fingerprint_mismatch)");
    // The count stays at the first offer: the mismatch is found before the new description is
    // sent.
    EXPECT_EQ(count(target.signalTexts(), "description(offer)"), 1u);
}

TEST_F(NetworkPeerRecoveryTest, AnEngineThatCannotRestartLosesTheSession) {
    for (const std::string call : {"restartIce", "makeDescription(offer)"}) {
        ScriptedPeerSide target(world, NetworkRole::target);
        target.becomeReady();
        // Set after becomeReady(), because the first negotiation also makes an offer and would
        // already fail. The two calls are successive steps of a restart, and the clock does not
        // move, so the close is immediate and does not wait for the 12 s limit.
        target.engine->fail(call);
        target.emitState(State::failed);
        EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(network_lost)"})) << call;
    }
}

TEST_F(NetworkPeerRecoveryTest, ATargetRecoversOnARestartRequest) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // The link is still up and the request gives no reason; the target restarts all the same.
    target.receive({Message::RestartRequest{std::nullopt}});
    EXPECT_EQ(target.engineCalls("restartIce").size(), 1u);
    EXPECT_EQ(count(target.signalTexts(), "description(offer)"), 2u);
}

}  // namespace
}  // namespace lumorra::network
