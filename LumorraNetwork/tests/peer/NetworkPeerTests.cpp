/*
 * Follows a peer through its life: start, readiness, network path, streams, idle time and close.
 * Scripted engine events stand for the connection, and a clock moved by hand lets limits of
 * seconds or minutes pass at once. A peer is ready when it is connected, its control channel is
 * open and its path is known; after that a source opens streams, each on a channel of its own, and
 * a target takes them in. Requests and replies travel on those channels as encoded controls, which
 * the helpers write and read back. Tests of a time limit often stop just short of it and then step
 * over it, so both sides of the limit are checked.
 */
#include "LumorraNetwork/peer/NetworkPeer.h"

#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "LumorraNetwork/peer/NetworkStreamCodec.h"
#include "LumorraNetwork/peer/NetworkStreamLabel.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineError.h"
#include "tests/support/ScriptedPeerSide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::TestTask;
using testing::PeerWorld;
using testing::ScriptedPeerSide;
using Message = protocol::RemoteSignalMessage;
using Phase = NetworkPeer::Phase;
using State = webrtc::DataChannelPeerState;
using Control = NetworkStreamControl;
using Strings = std::vector<std::string>;

// The label that appears as "lx-ctl" in the engine's call list.
const std::string control(NetworkStreamLabel::control);

// Makes the bytes the other side would put on a channel; controlsOn decodes the same format in the
// other direction.
Bytes encoded(Control value) { return NetworkStreamCodec::encode({std::move(value)}); }

// The controls sent on a channel, in order.
std::vector<Control> controlsOn(const ScriptedPeerSide& side, const std::string& label) {
    std::vector<Control> out;
    for (const auto& [sentOn, data] : side.engine->sent) {
        // The first byte tells the kind of a frame. Empty data is skipped before that byte is
        // read, and other kinds are skipped because std::get<Control> would throw on them.
        if (sentOn == label && !data.empty() && data[0] == NetworkStreamCodec::controlKind) {
            out.push_back(std::get<Control>(NetworkStreamCodec::decode(data).value));
        }
    }
    return out;
}

// A random id for each call keeps the streams of one test apart.
std::string freshStreamLabel() { return NetworkStreamLabel::stream(core::Uuid::random()); }

// Reads the NetworkPeerError a finished task ended with. Success gives nullopt, so comparing the
// result with an expected error fails in the calling test.
template <class T>
std::optional<NetworkPeerError> peerError(const TestTask<T>& task) {
    // EXPECT and not ASSERT, as GoogleTest's fatal assertions return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(task.done());
    try {
        // The type behind an exception_ptr can only be told by throwing it again and catching it.
        if (task.error()) std::rethrow_exception(task.error());
    } catch (const NetworkPeerError& error) {
        return error;
    } catch (...) {
        ADD_FAILURE() << "another error: " << lumorra::testing::errorCode(task.error());
    }
    return std::nullopt;
}

class NetworkPeerTest : public ::testing::Test {
protected:
    PeerWorld world;
};

// ---- start -------------------------------------------------------------------------------------------

TEST_F(NetworkPeerTest, TheTargetMakesTheControlChannelAndProvesItsFingerprintBeforeItsOffer) {
    ScriptedPeerSide target(world, NetworkRole::target);
    world.run(target.peer->start());
    // The order matters: the handler is in place before the engine can report anything, and the
    // channel exists before the offer, because a WebRTC offer describes data channels only if one
    // has been created.
    EXPECT_EQ(target.engine->calls,
              (Strings{"setEventHandler", "configure", "createChannel(lx-ctl)", "makeDescription(offer)"}));
    EXPECT_EQ(target.signalTexts(), (Strings{"identity", "description(offer)"}));
    EXPECT_EQ(target.phase(), Phase::awaitingPeerIdentity);

    // The statement names the session, this side's role and the offer's fingerprint, signed by this device.
    const auto& identity = std::get<Message::Identity>(target.signals[0].value).identity;
    const std::string fingerprint = NetworkIdentityProof::certificateFingerprint(target.ownCertificate);
    EXPECT_EQ(identity.keyId, target.options.local->keyId());
    EXPECT_EQ(identity.fingerprint, fingerprint);
    EXPECT_TRUE(NetworkIdentityProof::verify(target.options.local->publicKey(),
                                             NetworkIdentityProof::dtlsMessage("session-1", NetworkRole::target, fingerprint),
                                             identity.signature));

    // A second start does nothing, also after close.
    world.run(target.peer->start());
    world.run(target.peer->close("user_stop"));
    world.run(target.peer->start());
    // A single configure call shows that neither of the later starts got as far as the engine.
    EXPECT_EQ(target.engineCalls("configure").size(), 1u);
    EXPECT_EQ(target.signalTexts(), (Strings{"identity", "description(offer)", "close(user_stop)"}));
}

TEST_F(NetworkPeerTest, TheSourceStartsQuietly) {
    ScriptedPeerSide source(world, NetworkRole::source);
    world.run(source.peer->start());
    EXPECT_EQ(source.engine->calls, (Strings{"setEventHandler", "configure"}));
    // The source's identity states the fingerprint of its own description, so it has nothing to
    // send until it answers an offer.
    EXPECT_TRUE(source.signals.empty());
    EXPECT_EQ(source.phase(), Phase::awaitingPeerIdentity);
}

TEST_F(NetworkPeerTest, AConfigureFailureIsThrownAndLeavesThePeerIdle) {
    ScriptedPeerSide target(world, NetworkRole::target);
    // Fails one call only, which lets the second start below succeed.
    target.engine->failNext("configure");
    EXPECT_EQ(lumorra::testing::errorCode(world.start(target.peer->start()).error()),
              webrtc::DataChannelEngineError::notConfigured().code());
    // Idle and not closed, with no event reported: this is what makes another start possible,
    // unlike the failures in the next test.
    EXPECT_EQ(target.phase(), Phase::idle);
    EXPECT_TRUE(target.events.empty());
    // It may be started again.
    world.run(target.peer->start());
    EXPECT_EQ(target.phase(), Phase::awaitingPeerIdentity);
}

TEST_F(NetworkPeerTest, AFailedStartStepClosesWithNetworkLostAndIsThrown) {
    // One fault for each later step of start: the control channel, the offer, and the fingerprint
    // taken from the offer.
    const std::vector<std::function<void(ScriptedPeerSide&)>> faults = {
        [](ScriptedPeerSide& side) { side.engine->fail("createChannel(lx-ctl)"); },
        [](ScriptedPeerSide& side) { side.engine->fail("makeDescription(offer)"); },
        [](ScriptedPeerSide& side) { side.engine->offer.sdp = "v=0\r\n"; },  // nothing to prove
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
        ScriptedPeerSide target(world, NetworkRole::target);
        faults[i](target);
        // Started as a task so that the error can be read from it afterwards.
        auto started = world.start(target.peer->start());
        ASSERT_TRUE(started.done()) << i;
        EXPECT_TRUE(started.error()) << i;
        // The first two errors come from the engine and are only checked to exist. The third is
        // the peer's own: the caller learns fingerprint_missing, while the signal and the event
        // say network_lost.
        if (i == 2) {
            EXPECT_EQ(peerError(started), NetworkPeerError::closed("fingerprint_missing"));
        }
        // No identity precedes the close, since it is sent only once an offer with a fingerprint
        // is there.
        EXPECT_EQ(target.signalTexts(), Strings{"close(network_lost)"}) << i;
        EXPECT_EQ(target.eventTexts(), Strings{"closed(network_lost)"}) << i;
        EXPECT_TRUE(target.engine->closed()) << i;
    }
}

// ---- readiness and path ------------------------------------------------------------------------------

TEST_F(NetworkPeerTest, ReadyComesOnceWhateverTheOrderOfConnectedControlChannelAndPath) {
    // Must begin sorted: next_permutation then goes through all 6 orders and returns false after
    // the last one.
    std::array<int, 3> order = {0, 1, 2};
    do {
        ScriptedPeerSide target(world, NetworkRole::target);
        target.negotiate();
        for (const int step : order) {
            // Checked before each step, so neither one nor two of the three conditions may report
            // ready.
            EXPECT_TRUE(target.events.empty());
            if (step == 0) target.emitState(State::connected);
            if (step == 1) target.emitOpened(control);
            // Two host candidates with private addresses make the path lan.
            if (step == 2) target.emitPair("host", "host", "192.168.1.10", "192.168.1.20");
        }
        EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
        // Again connected, and the control channel again: nothing more.
        target.emitState(State::connected);
        target.emitOpened(control);
        EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(NetworkPeerTest, NoReadyOnceClosed) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.negotiate();
    target.emitState(State::connected);
    target.emitOpened(control);
    world.run(target.peer->close("user_stop"));
    // The pair is the last of the three conditions and would complete readiness if the peer were
    // still open.
    target.emitPair("host", "host", "192.168.1.10", "192.168.1.20");
    EXPECT_EQ(target.eventTexts(), Strings{"closed(user_stop)"});
}

TEST_F(NetworkPeerTest, APairOfAnotherClassIsAPathChangeAndOneWithoutAClassIsIgnored) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // The addresses change but the class stays lan, so there is nothing to report.
    target.emitPair("host", "host", "192.168.1.11", "192.168.1.21");  // lan again
    target.emitPair("foo", "host", "192.168.1.11", "192.168.1.21");   // no class
    EXPECT_EQ(world.run(target.peer->path()), NetworkPath::lan);
    // A server-reflexive end with public addresses counts as direct. In the next pair a relay at
    // one end is enough to make it turn, with the addresses unchanged.
    target.emitPair("srflx", "host", "203.0.113.5", "198.51.100.7");
    target.emitPair("relay", "host", "203.0.113.5", "198.51.100.7");
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "pathChanged(direct)", "pathChanged(turn)"}));
    EXPECT_EQ(world.run(target.peer->path()), NetworkPath::turn);
}

TEST_F(NetworkPeerTest, TheControlChannelClosingEndsThePeerOnlyAfterReady) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.negotiate();
    target.emitOpened(control);
    // The side has only negotiated and is neither connected nor given a path, so losing the
    // control channel here does not end the session.
    target.emitClosed(control);
    target.emitMessage(control, {1, 2, 3});  // carries nothing
    EXPECT_TRUE(target.events.empty());
    EXPECT_TRUE(target.engineCalls("send").empty());

    ScriptedPeerSide ready(world, NetworkRole::target);
    ready.becomeReady();
    ready.emitClosed(control);
    EXPECT_EQ(ready.eventTexts(), (Strings{"ready(lan)", "closed(network_lost)"}));
    EXPECT_EQ(ready.signalTexts().back(), "close(network_lost)");
}

// The remote certificate that DTLS got must be the one the remote identity proved.
TEST_F(NetworkPeerTest, ConnectedWithAnotherCertificateThanTheProvenOneClosesTheSession) {
    // Two cases: the connection has a different certificate, or the engine can give none. Both
    // count as a mismatch.
    for (const std::optional<Bytes>& certificate : {std::optional<Bytes>(Bytes{9, 9, 9}), std::optional<Bytes>()}) {
        ScriptedPeerSide source(world, NetworkRole::source);
        source.negotiate();
        // Replaced after negotiating, so the identity and the description have passed and only the
        // certificate of the connection itself is wrong.
        source.engine->certificate = certificate;
        source.emitOpened(control);
        source.emitPair("host", "host", "192.168.1.10", "192.168.1.20");
        // Comes last on purpose: channel and path are already there, so the certificate check is
        // all that stands between the peer and ready.
        source.emitState(State::connected);
        EXPECT_EQ(source.eventTexts(), Strings{"closed(fingerprint_mismatch)"});
        EXPECT_EQ(source.signalTexts().back(), "close(fingerprint_mismatch)");
    }
}

// ---- streams -----------------------------------------------------------------------------------------

TEST_F(NetworkPeerTest, OnlyAReadySourceOpensStreams) {
    const NetworkStreamOpen open{"device", "cli", "ssh", {}};
    ScriptedPeerSide source(world, NetworkRole::source);
    source.negotiate();
    EXPECT_EQ(peerError(world.start(source.peer->openStream(open))), NetworkPeerError::notReady());

    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // This target is ready, yet gets the same error as a source that is not: the role alone rules
    // out opening.
    EXPECT_EQ(peerError(world.start(target.peer->openStream(open))), NetworkPeerError::notReady());
    world.run(target.peer->close("user_stop"));
    // Once closed, the answer is closed and no longer notReady, so the closed state is looked at
    // before the role.
    EXPECT_EQ(peerError(world.start(target.peer->openStream(open))), NetworkPeerError::closed("closed"));
    // Matches by the start of the call, so it counts stream channels and leaves out the control
    // channel, "createChannel(lx-ctl)".
    EXPECT_EQ(target.engineCalls("createChannel(lx1:").size(), 0u);
}

TEST_F(NetworkPeerTest, AStreamOpensWithItsRequestAndYieldsThePathTheTargetAnswers) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    const NetworkStreamOpen open{"device", "cli", "ssh", {"relay-a"}};
    // The task stays pending through two waits: for the channel to open and for the target's
    // reply.
    auto opening = world.start(source.peer->openStream(open));
    ASSERT_EQ(source.engine->createdChannels.size(), 1u);
    const std::string label = source.engine->createdChannels[0];
    ASSERT_TRUE(NetworkStreamLabel::streamId(label));
    // The request has to wait until the channel is open; creating the channel sends nothing.
    EXPECT_TRUE(controlsOn(source, label).empty());

    source.emitOpened(label);
    EXPECT_EQ(controlsOn(source, label), std::vector<Control>{Control{Control::Open{open}}});
    EXPECT_FALSE(opening.done());
    // The reply names tailnet although this peer's own path is lan, so the value handed out below
    // can only come from the target.
    source.emitMessage(label, encoded({Control::Opened{NetworkPath::tailnet}}));
    ASSERT_TRUE(opening.succeeded());
    EXPECT_EQ(opening.value().path, NetworkPath::tailnet);
    EXPECT_EQ(NetworkStreamLabel::stream(opening.value().stream->id()), label);
    EXPECT_EQ(source.streamCount(), 1u);

    // The stream's channel closing drops it.
    source.emitClosed(label);
    // The caller may still hold the opened stream; the peer's count drops with the channel, not
    // with the last reference.
    EXPECT_EQ(source.streamCount(), 0u);
}

TEST_F(NetworkPeerTest, AFailedOpenLeavesNoTraceOfItsStream) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    const NetworkStreamOpen open{"device", "cli", "ssh", {}};

    // No answer in 10 s.
    auto silent = world.start(source.peer->openStream(open));
    // With the channel open the request has gone out, so the reply is the only thing missing when
    // the 10 s run out.
    source.emitOpened(source.engine->createdChannels.back());
    world.clock.advance(10s);
    EXPECT_EQ(peerError(silent), NetworkPeerError::openTimeout());
    EXPECT_EQ(source.streamCount(), 0u);

    // Refused.
    auto refused = world.start(source.peer->openStream(open));
    const std::string label = source.engine->createdChannels.back();
    source.emitOpened(label);
    source.emitMessage(label, encoded({Control::Refused{"service_unavailable"}}));
    EXPECT_EQ(peerError(refused), NetworkPeerError::refused("service_unavailable"));

    // The open request cannot be sent.
    auto unsent = world.start(source.peer->openStream(open));
    const std::string third = source.engine->createdChannels.back();
    // Has to be set between these two steps: the label is known only after openStream has made the
    // channel, and opening the channel sends the request at once.
    source.engine->failNext("send(" + third + ")");
    source.emitOpened(third);
    EXPECT_EQ(peerError(unsent), NetworkPeerError::closed("network_lost"));

    EXPECT_EQ(source.streamCount(), 0u);
}

TEST_F(NetworkPeerTest, TheSixtyFifthOpenFailsWithoutAChannelUntilAStreamGoes) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    const NetworkStreamOpen open{"device", "cli", "ssh", {}};
    // Keeps the tasks so that all 64 stay pending. None of their channels opens, which shows that
    // a slot is taken from the first moment and not on success.
    std::vector<TestTask<NetworkOpenedStream>> opens;
    for (int i = 0; i < 64; ++i) opens.push_back(world.start(source.peer->openStream(open)));
    EXPECT_EQ(source.engine->createdChannels.size(), 64u);
    EXPECT_EQ(peerError(world.start(source.peer->openStream(open))), NetworkPeerError::streamLimit());
    // The limit is checked before a channel is made, so the failed attempt leaves the count at 64.
    EXPECT_EQ(source.engine->createdChannels.size(), 64u);

    // Closing the channel of a pending open does two things: that open fails with stream_closed,
    // and its slot is free again.
    source.emitClosed(source.engine->createdChannels.front());
    EXPECT_EQ(peerError(opens.front()), NetworkPeerError::closed("stream_closed"));
    auto another = world.start(source.peer->openStream(open));
    // Still pending instead of failing at once with streamLimit, so it got the freed slot.
    EXPECT_FALSE(another.done());
    // This list holds every channel ever created, so 65 does not mean 65 at a time.
    EXPECT_EQ(source.engine->createdChannels.size(), 65u);
}

TEST_F(NetworkPeerTest, ATargetStreamWithoutAnOpenInTenSecondsIsRefusedAndGone) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    const std::string silent = freshStreamLabel();
    const std::string asked = freshStreamLabel();
    // Both streams appear at the same moment, so their 10 s run side by side and only the request
    // sent at 5 s tells them apart.
    target.emitOpened(silent);
    target.emitOpened(asked);
    EXPECT_EQ(target.streamCount(), 2u);

    world.clock.advance(5s);
    const NetworkStreamOpen open{"device", "cli", "ssh", {}};
    target.emitMessage(asked, encoded({Control::Open{open}}));
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "incoming"}));
    EXPECT_EQ(std::get<NetworkPeerEvent::Incoming>(target.events.back().value).open, open);

    // Brings both to 10 s, the limit for a stream that has not been asked for anything.
    world.clock.advance(5s);
    EXPECT_EQ(controlsOn(target, silent), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    EXPECT_EQ(target.engineCalls("closeChannel(" + silent + ")").size(), 1u);
    // The asked one waits for its owner, however long that takes.
    EXPECT_TRUE(controlsOn(target, asked).empty());
    EXPECT_EQ(target.streamCount(), 1u);
}

// No timer can be armed (the process is out of descriptors): a stream whose open never comes still gives up its
// slot, at most a pause after its limit.
TEST_F(NetworkPeerTest, ATargetStreamWithoutAnOpenIsRefusedAlthoughNoTimerCanBeArmed) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    world.clock.refuseContinuousWaits(true);
    const std::string silent = freshStreamLabel();
    target.emitOpened(silent);
    // One millisecond short of the 10 s limit, so nothing may have been refused yet.
    world.clock.advance(9'999ms);
    EXPECT_TRUE(controlsOn(target, silent).empty());
    // Now at 10.999 s: without a timer the refusal may come late, but by less than a second.
    world.clock.advance(1s);
    EXPECT_EQ(controlsOn(target, silent), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    EXPECT_EQ(target.streamCount(), 0u);
}

TEST_F(NetworkPeerTest, LabelsThatAreNoStreamLabelsMakeNoStream) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // A well-formed id in the wrong case: the prefix and the digits are right, yet capitals are
    // not accepted.
    std::string upper = "lx1:" + core::Uuid::random().upperText();
    for (const std::string& label : {upper, std::string("lx1:junk"), std::string("other")}) {
        target.emitOpened(label);
        // An open request would bring an incoming event on a proper stream. Here it must have no
        // effect at all, not even a refusal.
        target.emitMessage(label, encoded({Control::Open{{"device", "cli", "ssh", {}}}}));
    }
    EXPECT_EQ(target.streamCount(), 0u);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    EXPECT_TRUE(target.engineCalls("send").empty());
}

TEST_F(NetworkPeerTest, ASourceIgnoresOpenRequestsAndATargetRefusesPastTheLimit) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    auto opening = world.start(source.peer->openStream({"device", "cli", "ssh", {}}));
    const std::string label = source.engine->createdChannels.back();
    source.emitOpened(label);
    // A request sent in the wrong direction, on a stream the source is opening itself; it must not
    // surface as incoming.
    source.emitMessage(label, encoded({Control::Open{{"device", "x", "y", {}}}}));
    EXPECT_EQ(source.eventTexts(), Strings{"ready(lan)"});

    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    std::vector<std::string> labels;
    // One more than the 64 a target keeps, so only the last channel is over the limit.
    for (int i = 0; i < 65; ++i) {
        labels.push_back(freshStreamLabel());
        target.emitOpened(labels.back());
    }
    target.emitMessage(labels.back(), encoded({Control::Open{{"device", "cli", "ssh", {}}}}));
    // The request on the extra channel is met with exactly one refusal, which tells the source
    // why, while the 64 earlier streams stay.
    EXPECT_EQ(controlsOn(target, labels.back()), std::vector<Control>{Control{Control::Refused{"stream_limit"}}});
    EXPECT_EQ(target.streamCount(), 64u);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
}

// ---- idle and close ----------------------------------------------------------------------------------

TEST_F(NetworkPeerTest, WithoutAStreamForTenMinutesThePeerClosesAsIdle) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // One second short of the 600 s that a peer may go without a stream.
    world.clock.advance(599s);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    world.clock.advance(1s);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(idle)"}));
    EXPECT_EQ(target.signalTexts().back(), "close(idle)");
    EXPECT_TRUE(target.engine->closed());
}

// A client that keeps trying to open streams that fail does not keep an otherwise idle peer alive: the idle
// spell runs on from when the peer last had no stream (only a stream that lived starts it over).
TEST_F(NetworkPeerTest, AFailedOpenDoesNotStartTheIdleSpellOver) {
    ScriptedPeerSide source(world, NetworkRole::source);
    source.becomeReady();
    const NetworkStreamOpen open{"device", "cli", "ssh", {}};
    world.clock.advance(300s);
    // Opened and refused 300 s into the spell. If this started the spell over, the peer would live
    // until 900 s.
    auto refused = world.start(source.peer->openStream(open));
    const std::string label = source.engine->createdChannels.back();
    source.emitOpened(label);
    source.emitMessage(label, encoded({Control::Refused{"service_unavailable"}}));
    EXPECT_EQ(peerError(refused), NetworkPeerError::refused("service_unavailable"));

    world.clock.advance(295s);
    // Opened at 595 s, so its own 10 s limit falls at 605 s, beyond the end of the spell at 600 s.
    auto silent = world.start(source.peer->openStream(open));
    source.emitOpened(source.engine->createdChannels.back());
    world.clock.advance(5s);  // the spell is over, but a stream is being opened
    EXPECT_EQ(source.eventTexts(), Strings{"ready(lan)"});
    // At 605 s the open times out and the peer closes in the same step, because the spell had run
    // out while it was only waiting for this stream.
    world.clock.advance(5s);
    EXPECT_EQ(peerError(silent), NetworkPeerError::openTimeout());
    EXPECT_EQ(source.eventTexts(), (Strings{"ready(lan)", "closed(idle)"}));

    // On the target, a stream whose open never came is a failed open too.
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    world.clock.advance(595s);
    // The same timing as on the source: the stream comes at 595 s, is refused at 605 s, and the
    // peer goes with it.
    target.emitOpened(freshStreamLabel());
    world.clock.advance(10s);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "closed(idle)"}));
}

TEST_F(NetworkPeerTest, ALivingStreamKeepsThePeerAndTheLastOneToGoArmsTheIdleTimerAgain) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    world.clock.advance(300s);
    const std::string label = freshStreamLabel();
    target.emitOpened(label);
    target.emitMessage(label, encoded({Control::Open{{"device", "cli", "ssh", {}}}}));
    // Makes 1200 s since ready, twice the idle limit, with no close as long as the stream lives.
    world.clock.advance(900s);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "incoming"}));

    // The stream was asked for and so did live; its end begins a full new spell of 600 s.
    target.emitClosed(label);
    world.clock.advance(599s);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "incoming"}));
    world.clock.advance(1s);
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "incoming", "closed(idle)"}));
}

TEST_F(NetworkPeerTest, CloseEndsEveryStreamOnceAndReportsOnce) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    const std::string live = freshStreamLabel();
    const std::string ended = freshStreamLabel();
    const NetworkStreamOpen open{"device", "cli", "ssh", {}};
    for (const std::string& label : {live, ended}) {
        target.emitOpened(label);
        target.emitMessage(label, encoded({Control::Open{open}}));
    }
    // This one has ended already but is still listed.
    auto stream = std::get<NetworkPeerEvent::Incoming>(target.events.back().value).stream;
    world.run(stream->terminate("gone"));

    world.run(target.peer->close("user_stop"));
    // The second close must neither replace the first reason nor send or report anything more.
    world.run(target.peer->close("again"));
    // The live stream is told the reason of the close before its channel goes; the ended one gets
    // no control.
    EXPECT_EQ(controlsOn(target, live), std::vector<Control>{Control{Control::Error{"user_stop"}}});
    EXPECT_TRUE(controlsOn(target, ended).empty());
    EXPECT_EQ(target.engineCalls("closeChannel(" + live + ")").size(), 1u);
    EXPECT_EQ(target.signalTexts(), (Strings{"identity", "description(offer)", "close(user_stop)"}));
    EXPECT_EQ(target.eventTexts(), (Strings{"ready(lan)", "incoming", "incoming", "closed(user_stop)"}));
    EXPECT_EQ(target.streamCount(), 0u);
    EXPECT_EQ(target.phase(), Phase::closed);
    // The filter "close" also matches the closeChannel calls, so finding plain "close" at the end
    // shows that the engine is closed after the channels.
    EXPECT_EQ(target.engineCalls("close").back(), "close");
}

TEST_F(NetworkPeerTest, AnEngineCloseThatHangsDoesNotHoldTheClosedReport) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    target.engine->hold("close");
    auto closing = world.start(target.peer->close("user_stop"));
    // The peer is waiting for the engine, which does not answer while its close is held.
    EXPECT_FALSE(closing.done());
    // The wait is bounded: after this time the peer gives the engine up and finishes its own
    // close, though the held call never returned.
    world.clock.advance(NetworkPeer::releaseBound);
    EXPECT_TRUE(closing.succeeded());
    EXPECT_EQ(target.eventTexts().back(), "closed(user_stop)");
}

TEST_F(NetworkPeerTest, TheLastReferenceGoingRunsNoTimer) {
    ScriptedPeerSide target(world, NetworkRole::target);
    target.becomeReady();
    // Watches the peer without keeping it alive.
    std::weak_ptr<NetworkPeer> weak = target.peer;
    target.peer.reset();
    // Lets work that is already queued finish, so that it cannot be what still holds the peer.
    world.clock.runUntilIdle();
    // The idle timer is armed at this point, so it must not own the peer; otherwise the peer would
    // live on until the timer fired.
    EXPECT_TRUE(weak.expired());
    // Past the 600 s idle limit, when a timer left behind would have reported closed(idle).
    world.clock.advance(601s);
    EXPECT_EQ(target.eventTexts(), Strings{"ready(lan)"});
    // Dropping the last reference is not a close: no event is reported and the engine is not told
    // to close.
    EXPECT_FALSE(target.engine->closed());
}

}  // namespace
}  // namespace lumorra::network
