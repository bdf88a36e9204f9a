/*
 * Checks how a WebRTCPeer restarts ICE, retries a failed direct path, renegotiates for a video
 * codec, and passes server and policy updates to its engine. Calls enter through start, engine
 * events through raise and the remote answers through accept; results are read from the engine's
 * call log and from the events the peer emits. Much of it turns on one state, whether the host has
 * an offer out that is still unanswered: meanwhile restarts make no new offer and a renegotiation
 * waits. connected clears the log and the events, so expectations count from that point.
 */
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "tests/peer/ScriptedPeerTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using protocol::RemoteTransportEvent;
using Strings = std::vector<std::string>;
using Message = protocol::RemoteSignalMessage;
using Outcome = WebRTCIceRestartRequestOutcome;
using E = WebRTCPeerEngineEvent;
using Servers = std::vector<protocol::RemoteICEServer>;

const protocol::RemoteConnectionGeneration kGeneration("generation-1");
// Expected where a test leaves engine->offer alone, so the text must match what the scripted
// engine offers by default. The other two differ from it and from each other, which shows whether
// an offer was newly made or sent again.
const protocol::RemoteSessionDescription kConnectOffer{protocol::RemoteSDPType::offer(), "v=0 scripted offer"};
const protocol::RemoteSessionDescription kRestartOffer{protocol::RemoteSDPType::offer(), "v=0 restart offer"};
const protocol::RemoteSessionDescription kSecondOffer{protocol::RemoteSDPType::offer(), "v=0 second offer"};

protocol::RemoteSessionDescription answerNumber(int n) {
    return {protocol::RemoteSDPType::answer(), "v=0 answer " + std::to_string(n)};
}

// The number goes into both the foundation and the port, so candidateNumber(7) uses port 5007 and
// never equals candidateNumber(3).
protocol::RemoteICECandidate candidateNumber(int n) {
    return {"candidate:" + std::to_string(n) + " 1 udp 1 127.0.0.1 " + std::to_string(5000 + n) + " typ host", "0",
            0};
}

// A task that succeeded gives "no error", so the tables can hold success and failure in one string
// column.
std::string codeOf(const std::exception_ptr& error) { return lumorra::testing::errorCode(error); }

// The connected declared here hides the base fixture's helper of that name, which takes a whole
// configuration.
class WebRTCPeerRecoveryTest : public testing::ScriptedPeerTest {
protected:
    static protocol::RemoteTransportConfiguration configuration(std::string role) {
        return {.sessionId = "session",
                .role = protocol::RemoteRole(std::move(role)),
                .generation = kGeneration,
                .iceServers = {{.urls = {"stun:stun.example:3478"}}},
                .opensFileChannel = false,
                .sendsMedia = false};
    }

    template <class T>
    T valueOf(asio::awaitable<T> op) {
        // The operation must finish within start, so it cannot be one that waits on a held engine
        // step. EXPECT is used because ASSERT cannot return from a function with a value; after a
        // failure the test goes on with a default T.
        auto task = start(std::move(op));
        EXPECT_TRUE(task.succeeded()) << codeOf(task.error());
        return task.succeeded() ? task.value() : T{};
    }

    // Connected, and for a host the connect's offer answered, with the calls and events forgotten.
    void connected(const std::string& role, bool answered = true) {
        auto task = start(peer->connect(configuration(role)));
        // A failed ASSERT leaves this helper but not the calling test, which would run on with an
        // unconnected peer.
        ASSERT_TRUE(task.succeeded()) << codeOf(task.error());
        // With answered false the host stays in the state where its first offer is out. A
        // controller gets no answer, as it made no offer.
        if (role == "host" && answered) accept(answerNumber(++answers));
        // Cleared after the answer is accepted, so that neither the connect's offer nor the
        // applied answer counts in later expectations.
        engine->calls.clear();
        events.clear();
    }

    void accept(const protocol::RemoteSessionDescription& answer) {
        // Takes the same route as a signal from the other side, so applying the answer also sets
        // off whatever the peer had put off until then.
        auto task = start(peer->receive({Message::Description{answer}}, kGeneration));
        ASSERT_TRUE(task.succeeded()) << codeOf(task.error());
    }

    // Drains before returning, so a caller can check the peer's reaction on the next line.
    void raise(E event) {
        ASSERT_TRUE(engine->raise(std::move(event)));
        drain();
    }

    bool awaitingAnswer() { return valueOf(peer->isAwaitingAnswer()); }


    // Reads the emitted events, not the engine's log: an offer that was made but never sent out is
    // missing, and one sent twice is listed twice.
    std::vector<protocol::RemoteSessionDescription> offersSent() const {
        std::vector<protocol::RemoteSessionDescription> offers;
        for (const auto& event : events)
            if (event.kind() == RemoteTransportEvent::Kind::localDescription()) offers.push_back(*event.description());
        return offers;
    }

    // Keeps answers distinct when one test connects repeatedly. In the failed-restart test the
    // first pass uses answers 1 and 2, the second 3 and 4.
    int answers = 0;
};

TEST_F(WebRTCPeerRecoveryTest, ARestartMakesOneOfferAndItsCandidatesFollowIt) {
    connected("host");
    engine->offer = kRestartOffer;
    // Stops the restart between restartIce and its offer, the gap in which candidates and further
    // restarts have to be handled.
    engine->hold("makeDescription(offer)");
    auto restart = start(peer->restartIce());
    ASSERT_FALSE(restart.done());
    // The peer counts as awaiting before the offer exists. That is what lets the second restart
    // return at once instead of starting a competing offer.
    EXPECT_TRUE(awaitingAnswer());
    // Found while the offer is being made: held until the offer has gone out.
    raise(E{E::LocalCandidate{kGeneration, candidateNumber(1)}});
    EXPECT_TRUE(events.empty());

    // A second restart while the first one's offer is outstanding does nothing.
    auto second = start(peer->restartIce());
    EXPECT_TRUE(second.succeeded()) << codeOf(second.error());

    engine->release("makeDescription(offer)");
    drain();
    ASSERT_TRUE(restart.succeeded()) << codeOf(restart.error());
    // restartIce has to come first, because it makes the next offer carry new ICE credentials. The
    // list also shows that the second restart added no call.
    EXPECT_EQ(engine->calls, (Strings{"restartIce", "makeDescription(offer)"}));
    // The other side cannot use a candidate of the new ICE session before it has the offer that
    // describes the session.
    EXPECT_EQ(kinds(), (Strings{"localDescription", "localCandidate"}));
    EXPECT_EQ(offersSent(), (std::vector{kRestartOffer}));
    EXPECT_EQ(events[1].candidate(), candidateNumber(1));
    for (const auto& event : events) EXPECT_EQ(event.generation(), kGeneration);

    auto third = start(peer->restartIce());
    EXPECT_TRUE(third.succeeded());
    EXPECT_EQ(engine->calls.size(), 2u) << "no engine call while the answer is awaited";
    EXPECT_TRUE(awaitingAnswer());

    accept(answerNumber(2));
    EXPECT_FALSE(awaitingAnswer());
}

TEST_F(WebRTCPeerRecoveryTest, RestartRequestsReofferWhileOutAndRestartOnceAnswered) {
    connected("host");
    engine->offer = kRestartOffer;
    EXPECT_EQ(valueOf(peer->handleIceRestartRequest()), Outcome::restarted);
    events.clear();
    engine->calls.clear();

    // The stored offer is sent again without an engine call, so a repeated request helps when the
    // offer was lost and does not restart ICE twice.
    EXPECT_EQ(valueOf(peer->handleIceRestartRequest()), Outcome::reoffered);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(offersSent(), (std::vector{kRestartOffer}));

    accept(answerNumber(2));
    // A new text proves that the next request makes a fresh offer and does not repeat the stored
    // one.
    engine->offer = kSecondOffer;
    events.clear();
    EXPECT_EQ(valueOf(peer->handleIceRestartRequest()), Outcome::restarted);
    EXPECT_EQ(offersSent(), (std::vector{kSecondOffer}));
}

TEST_F(WebRTCPeerRecoveryTest, RestartRefusals) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string restartError;  // empty: returns without effect
        Outcome requestOutcome;
        Strings requestEvents;
    };
    // Where no restart is possible, restartIce fails with an error while handleIceRestartRequest
    // returns ignored. With the first offer still out neither fails: the former does nothing and
    // the latter sends that offer again.
    const Case cases[] = {
        {"no configuration", [] {}, "remote_transport_adapter_unavailable", Outcome::ignored, {}},
        {"a controller", [&] { connected("controller"); }, "remote_transport_adapter_unavailable", Outcome::ignored,
         {}},
        {"a host whose first offer is out", [&] { connected("host", false); }, "", Outcome::reoffered,
         {"localDescription"}},
        {"a closed host", [&] { connected("host"); start(peer->close()); engine->calls.clear(); },
         "remote_transport_adapter_unavailable", Outcome::ignored, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setUp functions reach peer and engine through the fixture, so both must be replaced
        // before setUp runs. The first row relies on the new peer having no configuration.
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        events.clear();
        c.setUp();
        auto restart = start(peer->restartIce());
        ASSERT_TRUE(restart.done());
        EXPECT_EQ(codeOf(restart.error()), c.restartError.empty() ? "no error" : c.restartError);
        EXPECT_EQ(valueOf(peer->handleIceRestartRequest()), c.requestOutcome);
        EXPECT_EQ(kinds(), c.requestEvents);
        if (!c.requestEvents.empty()) {
            EXPECT_EQ(offersSent(), (std::vector{kConnectOffer}));
        }
        EXPECT_TRUE(engine->calls.empty());
    }
}

TEST_F(WebRTCPeerRecoveryTest, DirectRetry) {
    struct Case {
        const char* name;
        std::string role;
        bool answered;
        std::vector<E> engineEvents;  // raised before the retry
        // Stands for a failure seen by the other side, which counts even when this side believes
        // its transport is up.
        bool peerReportedFailure;
        Outcome outcome;
        Strings calls;
        bool readyAfter;
    };
    const Strings restartCalls = {"restartIce", "makeDescription(offer)"};
    const E up{E::Connected{kGeneration, protocol::RemoteTransportPath::p2p()}};
    const E failed{E::RecoveryRequired{kGeneration, "webrtc_ice_failed"}};
    // A stable host restarts on a sign of failure, either its own RecoveryRequired event or the
    // reported flag. With Connected raised, the flag alone decides: false gives ignored, true
    // gives restarted. An outstanding offer is sent again without any such sign, and a controller
    // ignores both signs.
    const Case cases[] = {
        {"transport up, nothing reported", "host", true, {up}, false, Outcome::ignored, {}, true},
        {"transport up, the other side reports it broken", "host", true, {up}, true, Outcome::restarted, restartCalls,
         false},
        {"a failed direct path while stable", "host", true, {failed}, false, Outcome::restarted, restartCalls, false},
        {"no failure known or reported", "host", true, {}, false, Outcome::ignored, {}, false},
        {"an offer outstanding", "host", false, {}, false, Outcome::reoffered, {}, false},
        {"a controller", "controller", false, {failed}, true, Outcome::ignored, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        connected(c.role, c.answered);
        for (const E& event : c.engineEvents) raise(event);
        engine->calls.clear();
        EXPECT_EQ(valueOf(peer->retryFailedDirectConnection(c.peerReportedFailure)), c.outcome);
        EXPECT_EQ(engine->calls, c.calls);
        // A restart withdraws readiness: the second row had raised Connected, yet reads false
        // after its restart, while the ignored first row stays true.
        EXPECT_EQ(valueOf(peer->isDirectTransportReady()), c.readyAfter);
    }
}

TEST_F(WebRTCPeerRecoveryTest, ARenegotiationWhileAwaitingFollowsTheAnswerAndKeepsTheIceSession) {
    connected("host", false);
    // The request is put off, not dropped: an offer made now would overtake the one still waiting
    // for its answer.
    raise(E{E::VideoCodecRenegotiationRequired{kGeneration}});
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(events.empty());

    // Must be set before accept, since applying the answer is what triggers the postponed offer.
    engine->offer = kSecondOffer;
    accept(answerNumber(1));
    // The answer is applied before the next offer is made, and restartIce is absent, so the ICE
    // session carries on.
    EXPECT_EQ(engine->calls, (Strings{"setRemoteDescription(answer)", "makeDescription(offer)"}));
    EXPECT_EQ(offersSent(), (std::vector{kSecondOffer}));
    EXPECT_TRUE(awaitingAnswer());
    // Not an ICE restart: remote candidates still reach the engine and the request re-sends this offer.
    engine->calls.clear();
    ASSERT_TRUE(start(peer->receive({Message::Candidate{candidateNumber(7)}}, kGeneration)).succeeded());
    EXPECT_EQ(engine->remoteCandidates, (std::vector{candidateNumber(7)}));
    events.clear();
    // The stored offer is now the renegotiation's; sending the connect's offer again would repeat
    // one that is already answered.
    EXPECT_EQ(valueOf(peer->handleIceRestartRequest()), Outcome::reoffered);
    EXPECT_EQ(offersSent(), (std::vector{kSecondOffer}));

    accept(answerNumber(2));
    EXPECT_FALSE(awaitingAnswer());
}

TEST_F(WebRTCPeerRecoveryTest, AFailedRenegotiationOfferReturnsToStableWithOneTraceLine) {
    connected("host");
    engine->failNext("makeDescription(offer)");
    raise(E{E::VideoCodecRenegotiationRequired{kGeneration}});
    EXPECT_EQ(engine->calls, (Strings{"makeDescription(offer)"}));
    EXPECT_TRUE(events.empty());
    // No offer went out, so no answer can come. Staying in the awaiting state would put off later
    // renegotiations with nothing to release them.
    EXPECT_FALSE(awaitingAnswer());
    const std::string text = traceText();
    const std::string line = "video codec renegotiation failed: ";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The first and the last match are at the same position, so the line occurs exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line));

    // Stable again, so the next one runs.
    raise(E{E::VideoCodecRenegotiationRequired{kGeneration}});
    EXPECT_EQ(offersSent().size(), 1u);
    EXPECT_TRUE(awaitingAnswer());
}

TEST_F(WebRTCPeerRecoveryTest, IsAwaitingAnswer) {
    EXPECT_FALSE(awaitingAnswer()) << "no configuration";
    connected("controller");
    EXPECT_FALSE(awaitingAnswer()) << "a controller";
    // The same peer is used throughout, so this connect replaces the controller configuration with
    // a host one.
    connected("host", false);
    EXPECT_TRUE(awaitingAnswer()) << "a host whose offer is out";
    accept(answerNumber(1));
    EXPECT_FALSE(awaitingAnswer()) << "a stable host";
}

// The engine's restart or offer fails before the new offer exists: the negotiation is put back, so the
// request is not answered with the old offer and a later restart can succeed.
TEST_F(WebRTCPeerRecoveryTest, ARestartThatFailsBeforeItsOfferLeavesTheNegotiationStable) {
    // The two points of failure differ: the first is before the engine has restarted ICE, the
    // second after it but before an offer exists. Both must end in the same stable state.
    for (const std::string failing : {"restartIce", "makeDescription(offer)"}) {
        SCOPED_TRACE(failing);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        connected("host");
        raise(E{E::LocalCandidate{kGeneration, candidateNumber(1)}});
        events.clear();

        engine->failNext(failing);
        // The engine's error is not passed on here; the request reports ignored, as if no restart
        // had been possible.
        EXPECT_EQ(valueOf(peer->handleIceRestartRequest()), Outcome::ignored);
        EXPECT_FALSE(awaitingAnswer());
        EXPECT_TRUE(events.empty());
        // The old session's gates are open again: candidates pass straight through both ways.
        raise(E{E::LocalCandidate{kGeneration, candidateNumber(2)}});
        EXPECT_EQ(kinds(), (Strings{"localCandidate"}));
        ASSERT_TRUE(start(peer->receive({Message::Candidate{candidateNumber(3)}}, kGeneration)).succeeded());
        EXPECT_EQ(engine->remoteCandidates, (std::vector{candidateNumber(3)}));

        engine->offer = kRestartOffer;
        engine->calls.clear();
        events.clear();
        auto restart = start(peer->restartIce());
        // A negotiation left in the awaiting state would also let this call succeed, but without
        // the engine calls and the offer checked next.
        ASSERT_TRUE(restart.succeeded()) << codeOf(restart.error());
        EXPECT_EQ(engine->calls, (Strings{"restartIce", "makeDescription(offer)"}));
        EXPECT_EQ(offersSent(), (std::vector{kRestartOffer}));
        accept(answerNumber(++answers));
        EXPECT_EQ(engine->calls.back(), "setRemoteDescription(answer)");
        EXPECT_FALSE(awaitingAnswer());
    }
}

TEST_F(WebRTCPeerRecoveryTest, ServerAndPolicyUpdates) {
    const Servers valid = {{.urls = {"stun:stun.example:3478", "turn:turn.example:3478"}, .username = "u",
                            .credential = "c"}};
    // The entry is the same one the fixture connects with, so it is the length of the list, 17,
    // that gets refused.
    const Servers tooMany(17, {.urls = {"stun:stun.example:3478"}});
    const protocol::RemoteConnectionGeneration earlier("generation-0");
    struct Case {
        const char* name;
        // A function and not a started task, because the call has to run after the row's peer
        // exists and before has changed its state.
        std::function<TestTask<>()> call;
        std::function<void()> before;
        std::string error;
        Strings calls;
    };
    // An empty calls column means the update was refused before it reached the engine. In the rows
    // with the engine's own error the call is logged and the error comes back unchanged.
    const Case cases[] = {
        {"servers: a list reaches the engine as connection servers",
         [&] { return start(peer->updateIceServers(valid, kGeneration)); }, nullptr, "no error", {"updateIceServers"}},
        {"servers: an empty list is not validated",
         [&] { return start(peer->updateIceServers({}, kGeneration)); }, nullptr, "no error", {"updateIceServers"}},
        {"servers: a list the codec refuses",
         [&] { return start(peer->updateIceServers(tooMany, kGeneration)); }, nullptr, "invalid_wire_value", {}},
        {"servers: another generation", [&] { return start(peer->updateIceServers(valid, earlier)); }, nullptr,
         "remote_transport_closed", {}},
        {"servers: a closed peer", [&] { return start(peer->updateIceServers(valid, kGeneration)); },
         [&] { start(peer->close()); engine->calls.clear(); }, "remote_transport_closed", {}},
        {"servers: the engine's error", [&] { return start(peer->updateIceServers(valid, kGeneration)); },
         [&] { engine->fail("updateIceServers"); }, "scripted_updateIceServers", {"updateIceServers"}},
        {"policy: the current generation", [&] { return start(peer->updateNetworkPolicy(kGeneration)); }, nullptr,
         "no error", {"updateNetworkPolicy"}},
        {"policy: another generation", [&] { return start(peer->updateNetworkPolicy(earlier)); }, nullptr,
         "remote_transport_closed", {}},
        {"policy: the engine's error", [&] { return start(peer->updateNetworkPolicy(kGeneration)); },
         [&] { engine->fail("updateNetworkPolicy"); }, "scripted_updateNetworkPolicy", {"updateNetworkPolicy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        // A controller suffices here: unlike the restarts, these updates are not reserved for the
        // host.
        connected("controller");
        // Runs after the connect, so the failure or close it sets up affects the update alone.
        if (c.before) c.before();
        auto task = c.call();
        ASSERT_TRUE(task.done());
        EXPECT_EQ(codeOf(task.error()), c.error);
        EXPECT_EQ(engine->calls, c.calls);
        // Refused rows leave this list empty, and the loop then checks nothing.
        for (const auto& generation : engine->updatedGenerations) EXPECT_EQ(generation, kGeneration);
    }
}

TEST_F(WebRTCPeerRecoveryTest, ServerUpdatesPassTheConnectionServersAndEndWithTheAttempt) {
    connected("host");
    const Servers servers = {{.urls = {"stun:stun.example:3478", "turn:turn.example:3478"}, .username = "u",
                              .credential = "c"}};
    // Keeps the update in flight so that the close below falls in the middle of it.
    engine->hold("updateIceServers");
    auto update = start(peer->updateIceServers(servers, kGeneration));
    ASSERT_FALSE(update.done());
    ASSERT_EQ(engine->updatedServers.size(), 1u);
    // The engine gets the list as connectionServers returns it, so the expected value takes the
    // same route instead of being the caller's list.
    EXPECT_EQ(engine->updatedServers[0], protocol::RemoteIceServerPolicy::connectionServers(servers));
    // Closed before the release, so the engine's step completes for an attempt that has already
    // ended.
    start(peer->close());
    engine->release("updateIceServers");
    drain();
    // The caller sees a cancellation, neither a success nor an error, although the engine's step
    // was allowed to finish.
    EXPECT_TRUE(update.cancelled());
}

}  // namespace
}  // namespace lumorra::webrtc
