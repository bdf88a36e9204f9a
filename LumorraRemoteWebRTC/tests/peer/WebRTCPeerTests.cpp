/*
 * Drives a WebRTCPeer against a scripted engine that records the calls it gets and can hold or
 * fail one of them, then compares those calls and the reported events with exact lists. The
 * fixtures build on each other: the base one supplies configurations, others add signalling
 * messages and engine events, and the last adds sending on top of the engine events. The event
 * callback appends to one shared list, and connected(...) leaves calls and events empty, so
 * expectations count from there. A held call stays suspended until it is released and the context
 * is drained, which is how the tests place a close, a repeat or a newer attempt in the middle of
 * an operation. The probe reads the peer's private flags and forces states that would otherwise
 * need a long exchange.
 */
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "LumorraRemoteWebRTC/peer/WebRTCTransport.h"
#include "tests/peer/ScriptedPeerTest.h"

#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCodec.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <limits>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Reads and drives the peer's private state from the tests.
struct WebRTCPeerProbe {
    static bool isClosed(const WebRTCPeer& peer) { return peer.isClosed_; }
    // The state exists from the start of a teardown until its last engine call has returned, so a
    // peer can be closed and still be tearing down.
    static bool tearingDown(const WebRTCPeer& peer) { return peer.teardownState_.has_value(); }
    // Returned by copy, so a test can keep the ID of one attempt and compare it after a later
    // connect has replaced it.
    static std::optional<core::Uuid> attempt(const WebRTCPeer& peer) { return peer.connectionAttemptID_; }
    static const std::optional<WebRTCPeer::SignalingState>& signaling(const WebRTCPeer& peer) {
        return peer.signalingState_;
    }
    // The accessors that return a reference let a test force a flag as well as read it. Set such a
    // flag after connecting if the connect would reset it, as it does with the renegotiation flag.
    static bool& inputRedundancyOffered(WebRTCPeer& peer) { return peer.inputRedundancyOffered_; }
    static bool& codecRenegotiationPending(WebRTCPeer& peer) { return peer.codecRenegotiationPending_; }
    static bool& nativeTransportReady(WebRTCPeer& peer) { return peer.nativeTransportReady_; }
    static bool& pendingReconnected(WebRTCPeer& peer) { return peer.pendingReconnected_; }
    static bool& restartAwaitingAnswer(WebRTCPeer& peer) { return peer.restartAwaitingAnswer_; }
    static std::optional<WebRTCPeer::SignalingState>& state(WebRTCPeer& peer) { return peer.signalingState_; }
    static bool isCurrent(const WebRTCPeer& peer, const protocol::RemoteConnectionGeneration& generation) {
        return peer.isCurrent(generation);
    }
    // What a new connect does first: the running attempt stops being current.
    static void supersede(WebRTCPeer& peer) { peer.connectionAttemptID_ = core::Uuid::random(); }
    // Leaves the generation and the signalling state as they are, so the missing attempt ID is the
    // one thing that sets this peer apart from a live one.
    static void dropAttempt(WebRTCPeer& peer) { peer.connectionAttemptID_.reset(); }
    static protocol::RemoteInputRedundancyDiagnostics& sendingCounters(WebRTCPeer& peer) {
        return peer.controllerRedundancyDiagnostics_;
    }
    static core::asio::awaitable<void> fail(std::shared_ptr<WebRTCPeer> peer, core::Uuid attempt,
                                            protocol::RemoteConnectionGeneration generation, std::string code) {
        // The peer's own fail runs on its strand, so the call is carried there. Everything is
        // captured by value because the coroutine can start after this function has returned its
        // awaitable.
        return peer->onStrand([peer, attempt, generation, code]() -> core::asio::awaitable<void> {
            co_await peer->fail(attempt, generation, code);
        });
    }
    static std::optional<protocol::RemoteTransportPath> path(const WebRTCPeer& peer) { return peer.selectedTransportPath_; }
    static bool nativeIceFailed(const WebRTCPeer& peer) { return peer.nativeIceFailed_; }
    static bool& receiverFeedbackRequested(WebRTCPeer& peer) { return peer.receiverFeedbackRequested_; }
    static bool& receiverFeedbackEnabled(WebRTCPeer& peer) { return peer.receiverFeedbackEnabled_; }
    static bool receiverFeedbackLatestOnly(const WebRTCPeer& peer) { return peer.receiverFeedbackLatestOnly_; }
    static bool receiverFeedbackSending(const WebRTCPeer& peer) { return peer.receiverFeedbackSendID_.has_value(); }
    static bool inputRedundancyEnabled(const WebRTCPeer& peer) { return peer.inputRedundancyEnabled_; }
    // What the other side's announcement does.
    static void enableRedundancy(WebRTCPeer& peer) { peer.inputRedundancyEnabled_ = true; }
    static core::asio::awaitable<bool> handle(std::shared_ptr<WebRTCPeer> peer, WebRTCPeerEngineEvent event,
                                              core::Uuid attempt) {
        return peer->onStrand([peer, event, attempt]() -> core::asio::awaitable<bool> {
            // The lambda is not mutable, so its captured event is const and could not be moved
            // from. The copy gives handle an event it may consume.
            WebRTCPeerEngineEvent handled = event;
            co_return co_await peer->handle(std::move(handled), attempt);
        });
    }
    // Starts the teardown from the strand; it resets the peer before its first wait.
    static void startTeardown(const std::shared_ptr<WebRTCPeer>& peer) {
        auto teardown = [peer]() -> core::asio::awaitable<void> { co_await peer->closeCurrent(); };
        // Detached because the caller is an event callback, which cannot await. The callable
        // itself is handed to co_spawn, not its awaitable, so the lambda and the shared pointer in
        // it live until the teardown has finished.
        core::asio::co_spawn(peer->strand(), std::move(teardown), core::asio::detached);
    }
    static core::asio::awaitable<void> closeUnowned(std::shared_ptr<WebRTCPeer> peer) {
        return peer->onStrand(
            [peer]() -> core::asio::awaitable<void> { co_await peer->closeUnownedEngineResources(); });
    }
};

namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using protocol::RemoteTransportEvent;
using Probe = WebRTCPeerProbe;
using Strings = std::vector<std::string>;

// The full teardown, in order: the six data channels first and the engine last. The list is the
// same for a host that opened just control and motion and for a connect refused right after
// configure, so it does not depend on which channels exist.
const Strings kTeardown = {"closeDataChannel(control)",   "closeDataChannel(motion)",
                           "closeDataChannel(agent-context)", "closeDataChannel(clipboard)",
                           "closeDataChannel(wallpaper-v1)",  "closeDataChannel(file)",
                           "close"};

// The first list is taken by value, so shared constants such as kTeardown are extended in a copy
// and stay unchanged.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An absent exception gives the text "no error", which is what the tables compare with when a call
// should succeed.
std::string codeOf(const std::exception_ptr& error) { return lumorra::testing::errorCode(error); }

class WebRTCPeerTest : public testing::ScriptedPeerTest {
protected:
    protocol::RemoteTransportConfiguration configuration(std::string role, bool media, bool file,
                                                         std::string generation = "generation-1") const {
        // The first server entry mixes a stun and a turn URL without credentials and the second
        // carries them, so the server policy has different kinds of entry to work on. The default
        // generation equals kGeneration further down, which lets later messages and events pass
        // the generation check unless a test picks another.
        return {.sessionId = "session",
                .role = protocol::RemoteRole(std::move(role)),
                .generation = protocol::RemoteConnectionGeneration(std::move(generation)),
                .iceServers = {{.urls = {"stun:stun.example:3478", "turn:turn.example:3478"}},
                               {.urls = {"turns:relay.example:5349"}, .username = "u", .credential = "c"}},
                .opensFileChannel = file,
                .sendsMedia = media};
    }
};

// The event handler goes in before configure, so nothing the engine raises from then on is lost. A
// host adds its media before it opens channels and makes the offer last, so the offer covers them
// all. A controller opens no channel and makes no description here: it waits for the host's offer.
TEST_F(WebRTCPeerTest, ConnectCallsTheEngineInOrderForEachRole) {
    struct Case {
        const char* name;
        std::string role;
        bool media;
        bool file;
        Strings calls;
        Strings events;
        std::string error;  // empty: connect succeeds
    };
    const Case cases[] = {
        {"host with media and file", "host", true, true,
         {"setEventHandler", "configure", "addVideoTransceiver(sendOnly)", "addAudioTransceiver(sendOnly)",
          "openDataChannel(control)", "openDataChannel(motion)", "openDataChannel(agent-context)",
          "openDataChannel(wallpaper-v1)", "openDataChannel(clipboard)", "openDataChannel(file)",
          "makeDescription(offer)"},
         {"localDescription"},
         ""},
        {"host without media or file", "host", false, false,
         {"setEventHandler", "configure", "openDataChannel(control)", "openDataChannel(motion)",
          "makeDescription(offer)"},
         {"localDescription"},
         ""},
        {"controller with media", "controller", true, true,
         {"setEventHandler", "configure", "addVideoTransceiver(receiveOnly)", "addAudioTransceiver(receiveOnly)"},
         {},
         ""},
        {"controller without media", "controller", false, false, {"setEventHandler", "configure"}, {}, ""},
        {"an unknown role is refused after configure", "viewer", true, true,
         concat({"setEventHandler", "configure"}, kTeardown), {}, "remote_transport_adapter_unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own engine and peer, so the recorded calls start empty and a teardown
        // of the previous peer cannot slip into the list. The events live in the fixture and have
        // to be cleared by hand.
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace);
        events.clear();
        const auto config = configuration(c.role, c.media, c.file);
        auto task = start(peer->connect(config));
        // Nothing is held here, so connect has to run to its end inside start. The result may be
        // read only once the task is done.
        ASSERT_TRUE(task.done());
        EXPECT_EQ(codeOf(task.error()), c.error.empty() ? "no error" : c.error);
        EXPECT_EQ(engine->calls, c.calls);
        EXPECT_EQ(kinds(), c.events);
        EXPECT_EQ(Probe::isClosed(*peer), !c.error.empty());
        ASSERT_EQ(engine->configuredServers.size(), 1u);
        // The expected list is worked out by the policy from the same configuration. The check is
        // that connect passes on the policy's result, whatever that is for these entries.
        EXPECT_EQ(engine->configuredServers[0], protocol::RemoteIceServerPolicy::connectionServers(config.iceServers));
        EXPECT_EQ(engine->configuredGenerations[0], config.generation);
        // The one kind of event these cases expect is localDescription, so each event can be
        // compared with the engine's offer.
        for (const auto& event : events) {
            EXPECT_EQ(event.generation(), config.generation);
            EXPECT_EQ(event.description(), engine->offer);
        }
    }
}

TEST_F(WebRTCPeerTest, HostChannelPolicies) {
    connected(configuration("host", true, true));
    const std::vector<WebRTCDataChannelPolicy> expected = {
        {"control", true, std::nullopt},      {"motion", false, 0},           {"agent-context", true, 0},
        {"wallpaper-v1", true, std::nullopt}, {"clipboard", true, std::nullopt}, {"file", true, std::nullopt},
    };
    EXPECT_EQ(engine->openedChannels, expected);
    // Once the offer is out the host waits for an answer and may already emit candidates. The
    // signalling state carries the ID of the attempt it belongs to. A later test breaks that match
    // on purpose and expects the candidate to be dropped.
    const auto& signaling = Probe::signaling(*peer);
    ASSERT_TRUE(signaling.has_value());
    EXPECT_EQ(signaling->phase, WebRTCPeer::NegotiationPhase::awaitingAnswer);
    EXPECT_EQ(signaling->lastLocalOffer, engine->offer);
    EXPECT_TRUE(signaling->canEmitLocalCandidates);
    EXPECT_EQ(signaling->attemptID, Probe::attempt(*peer));
}

TEST_F(WebRTCPeerTest, ConnectFailures) {
    struct Case {
        const char* name;
        std::string failing;
        std::string error;  // empty: connect succeeds
        std::string traceLine;
    };
    // Audio, agent context, clipboard and the file channel are optional: when one fails the
    // connect still succeeds, and audio and file leave a trace line. Motion and the offer are
    // required, and their failure reaches the caller with the engine's own code.
    const Case cases[] = {
        {"audio is tolerated and traced", "addAudioTransceiver(sendOnly)", "",
         "audio setup unavailable; video/control continue"},
        {"motion ends the connect", "openDataChannel(motion)", "scripted_openDataChannel(motion)", ""},
        {"the offer ends the connect", "makeDescription(offer)", "scripted_makeDescription(offer)", ""},
        {"clipboard is tolerated silently", "openDataChannel(clipboard)", "", ""},
        {"agent context is tolerated silently", "openDataChannel(agent-context)", "", ""},
        {"file is tolerated and traced", "openDataChannel(file)", "", "file channel unavailable; video/control continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one trace file. Without the removal a line from an earlier case could
        // satisfy a later check, or break the one that expects an empty file.
        std::filesystem::remove(trace.path());
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace);
        events.clear();
        // Scripted before the connect, since the whole connect runs inside the next start.
        engine->fail(c.failing);
        auto task = start(peer->connect(configuration("host", true, true)));
        ASSERT_TRUE(task.done());
        EXPECT_EQ(codeOf(task.error()), c.error.empty() ? "no error" : c.error);
        EXPECT_EQ(Probe::isClosed(*peer), !c.error.empty());
        // A failed connect speaks through its exception alone: no offer and no error event is
        // reported.
        EXPECT_EQ(kinds(), c.error.empty() ? Strings{"localDescription"} : Strings{});
        // Seven is the length of kTeardown. The tail alone is compared because the calls before it
        // depend on how far the connect got: a failed offer comes after all the channels, a failed
        // motion channel after the second.
        if (!c.error.empty()) {
            // The failed attempt owned the peer: it was torn down.
            EXPECT_EQ(Strings(engine->calls.end() - 7, engine->calls.end()), kTeardown);
        }
        // A case without a line requires an empty trace, so a silently tolerated failure really
        // has to be silent. The other branch matches from the leading space to the line break, so
        // the message must end the line and nothing may follow it.
        if (c.traceLine.empty())
            EXPECT_EQ(traceText(), "");
        else
            EXPECT_NE(traceText().find(" " + c.traceLine + "\n"), std::string::npos) << traceText();
    }
}

// The connect is suspended inside the engine while close runs to its end, so close does not wait
// for it. When the engine call returns, the connect finds that its attempt is over and ends as
// cancelled. The offer it got is thrown away and not reported.
TEST_F(WebRTCPeerTest, CloseWhileTheOfferIsHeldCancelsTheConnect) {
    engine->hold("makeDescription(offer)");
    auto connect = start(peer->connect(configuration("host", false, false)));
    ASSERT_TRUE(engine->isHeld("makeDescription(offer)"));
    auto close = start(peer->close());
    EXPECT_TRUE(close.succeeded());
    EXPECT_TRUE(Probe::isClosed(*peer));
    // The release only makes the suspended call ready. The drain that follows is what resumes the
    // connect.
    engine->release("makeDescription(offer)");
    drain();
    ASSERT_TRUE(connect.done());
    EXPECT_TRUE(connect.cancelled());
    EXPECT_EQ(kinds(), Strings{});
    EXPECT_TRUE(Probe::isClosed(*peer));
}

TEST_F(WebRTCPeerTest, ASecondConnectClosesTheFirst) {
    connected(configuration("host", false, false));
    const auto first = Probe::attempt(*peer);
    auto second = start(peer->connect(configuration("host", false, false, "generation-2")));
    ASSERT_TRUE(second.succeeded()) << codeOf(second.error());
    // The old attempt's teardown comes first and in full, and only then does the new setup start.
    // Mixed calls would let the teardown close channels the new attempt had just opened.
    EXPECT_EQ(engine->calls, concat(kTeardown, {"setEventHandler", "configure", "openDataChannel(control)",
                                                "openDataChannel(motion)", "makeDescription(offer)"}));
    ASSERT_EQ(kinds(), Strings{"localDescription"});
    // One event in all, and it belongs to the new generation: the replaced attempt reports nothing
    // when it ends.
    EXPECT_EQ(events[0].generation().rawValue, "generation-2");
    EXPECT_NE(Probe::attempt(*peer), first);
}

TEST_F(WebRTCPeerTest, AConnectDuringATeardownWaitsForIt) {
    connected(configuration("host", false, false));
    // Close is the last of the seven teardown calls, so the list already equals kTeardown while
    // the teardown is still unfinished.
    engine->hold("close");
    auto close = start(peer->close());
    ASSERT_TRUE(engine->isHeld("close"));
    auto connect = start(peer->connect(configuration("host", false, false, "generation-2")));
    EXPECT_FALSE(connect.done());
    // No setEventHandler yet: the connect is parked behind the teardown and has not touched the
    // engine.
    EXPECT_EQ(engine->calls, kTeardown);
    engine->release("close");
    drain();
    EXPECT_TRUE(close.succeeded());
    ASSERT_TRUE(connect.succeeded()) << codeOf(connect.error());
    EXPECT_EQ(engine->calls, concat(kTeardown, {"setEventHandler", "configure", "openDataChannel(control)",
                                                "openDataChannel(motion)", "makeDescription(offer)"}));
}

TEST_F(WebRTCPeerTest, TwoClosesTearDownOnceAndTheSecondReturnsAfterTheFirst) {
    connected(configuration("host", true, true));
    engine->hold("closeDataChannel(control)");
    std::vector<int> finished;
    // This lambda is a coroutine, which reaches its captures through the lambda object. It
    // therefore has to be a named local that outlives both tasks, not a temporary inside the call
    // to start.
    auto closeAndNote = [this, &finished](int which) -> asio::awaitable<void> {
        co_await peer->close();
        finished.push_back(which);
    };
    auto first = start(closeAndNote(1));
    auto second = start(closeAndNote(2));
    // The peer counts as closed while the very first teardown call is still held, so other calls
    // see a closed peer at once and do not have to wait for the engine.
    EXPECT_TRUE(Probe::isClosed(*peer));
    EXPECT_TRUE(Probe::tearingDown(*peer));
    EXPECT_TRUE(finished.empty());
    engine->release("closeDataChannel(control)");
    drain();
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
    // The second close joins the running teardown. It returns after the first, and the single set
    // of seven calls shows that it did not start a teardown of its own.
    EXPECT_EQ(finished, (std::vector<int>{1, 2}));
    EXPECT_EQ(engine->calls, kTeardown);
    EXPECT_FALSE(Probe::tearingDown(*peer));

    // A close after the teardown returns at once, without engine calls.
    auto again = start(peer->close());
    EXPECT_TRUE(again.succeeded());
    EXPECT_EQ(engine->calls, kTeardown);
}

TEST_F(WebRTCPeerTest, FailOfAReplacedAttemptReportsAndClosesNothing) {
    const auto config = configuration("host", false, false);
    connected(config);
    // The ID is copied out before the second connect overwrites it. Both connects use the same
    // configuration, so the two attempts share a generation and differ in the attempt ID alone.
    const auto replaced = *Probe::attempt(*peer);
    connected(config);
    auto fail = start(Probe::fail(peer, replaced, config.generation, "webrtc_peer_closed"));
    EXPECT_TRUE(fail.succeeded());
    ASSERT_EQ(kinds(), Strings{"error"});
    EXPECT_EQ(events[0].errorCode(), "webrtc_peer_closed");
    EXPECT_EQ(events[0].generation(), config.generation);
    // The error is still reported, but a failure of an attempt that has been replaced must not
    // tear down the engine its successor now uses.
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_FALSE(Probe::isClosed(*peer));
}

TEST_F(WebRTCPeerTest, FailOfTheCurrentAttemptReportsBeforeTheTeardown) {
    const auto config = configuration("host", false, false);
    connected(config);
    // Stopping at the first teardown call shows the order: if the error were reported after the
    // teardown, the list of events would still be empty at this point.
    engine->hold("closeDataChannel(control)");
    auto fail = start(Probe::fail(peer, *Probe::attempt(*peer), config.generation, "webrtc_control_channel_closed"));
    // The teardown is under way and the error is already out.
    ASSERT_TRUE(engine->isHeld("closeDataChannel(control)"));
    ASSERT_EQ(kinds(), Strings{"error"});
    EXPECT_EQ(events[0].errorCode(), "webrtc_control_channel_closed");
    engine->release("closeDataChannel(control)");
    drain();
    EXPECT_TRUE(fail.succeeded());
    EXPECT_TRUE(Probe::isClosed(*peer));
    EXPECT_EQ(engine->calls, kTeardown);
    // Finishing the teardown adds no second event, so a listener hears of one failure once.
    EXPECT_EQ(kinds(), Strings{"error"});
}

TEST_F(WebRTCPeerTest, UnownedEngineTeardownOnlyWithoutALiveAttempt) {
    connected(configuration("host", false, false));
    // With a live attempt the engine belongs to that attempt, and the call leaves it alone: no
    // engine call is made and the peer stays open.
    auto live = start(Probe::closeUnowned(peer));
    EXPECT_TRUE(live.succeeded());
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_FALSE(Probe::isClosed(*peer));

    auto closed = start(peer->close());
    // Drops the seven calls of the ordinary close, so the next comparison sees just those of the
    // unowned teardown. That one goes through the full list again although the peer is already
    // closed.
    engine->calls.clear();
    auto unowned = start(Probe::closeUnowned(peer));
    EXPECT_TRUE(unowned.succeeded());
    EXPECT_EQ(engine->calls, kTeardown);
    EXPECT_TRUE(Probe::isClosed(*peer));
}

TEST_F(WebRTCPeerTest, MuteReachesTheEngineOnAClosedPeer) {
    // This peer was not connected, and the call still goes through to the engine. An engine
    // failure comes back to the caller as its own error.
    auto mute = start(peer->setLocalAudioMuted(true));
    EXPECT_TRUE(mute.succeeded());
    EXPECT_EQ(engine->calls, Strings{"setLocalAudioMuted(true)"});
    engine->fail("setLocalAudioMuted(false)");
    auto unmute = start(peer->setLocalAudioMuted(false));
    EXPECT_EQ(codeOf(unmute.error()), "scripted_setLocalAudioMuted(false)");
}

TEST_F(WebRTCPeerTest, TeardownTracesRedundancyCountersOnlyWhenSetAndKeepsTheOfferFlags) {
    connected(configuration("host", false, false));
    // One counter that is not zero is enough for the teardown to write its summary line.
    Probe::sendingCounters(*peer).fastCopiesSent = 3;
    Probe::inputRedundancyOffered(*peer) = true;
    Probe::codecRenegotiationPending(*peer) = true;
    auto close = start(peer->close());
    EXPECT_TRUE(close.succeeded());
    const std::string text = traceText();
    EXPECT_NE(text.find(" input redundancy "), std::string::npos) << text;
    // Exactly one line break: the connect and the rest of the teardown add nothing to the trace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // The counters start again at zero with the teardown, while the two offer flags outlive it.
    // The redundancy offer can be made before a connect, so losing it on a close would undo the
    // caller's choice.
    EXPECT_EQ(Probe::sendingCounters(*peer).fastCopiesSent, 0u);
    EXPECT_TRUE(Probe::inputRedundancyOffered(*peer));
    EXPECT_TRUE(Probe::codecRenegotiationPending(*peer));

    // All counters zero: no line. A new connect clears the renegotiation flag.
    connected(configuration("host", false, false));
    EXPECT_FALSE(Probe::codecRenegotiationPending(*peer));
    auto quiet = start(peer->close());
    // Comparing the whole text shows that the second teardown wrote nothing, not even a line of
    // zeros.
    EXPECT_EQ(traceText(), text);
}

TEST_F(WebRTCPeerTest, EngineEventsNeverKeepThePeerAlive) {
    connected(configuration("host", false, false));
    // The engine keeps the handler that connect installed. If that handler held a strong
    // reference, the engine would keep the peer alive and this pointer would not expire.
    const std::weak_ptr<WebRTCPeer> weak = peer;
    peer.reset();
    // Handlers that are ready to run may still hold the peer, so they have to finish before the
    // check.
    drain();
    EXPECT_TRUE(weak.expired());
    // The engine outlives the peer here. An event raised now must find no peer to call and simply
    // come to nothing.
    EXPECT_TRUE(engine->raise({WebRTCPeerEngineEvent::Disconnected{protocol::RemoteConnectionGeneration("generation-1")}}));
    drain();
}

TEST(WebRTCPeerValues, RawValuesRoundTrip) {
    EXPECT_EQ(toWireText(WebRTCVideoDirection::receiveOnly), "receiveOnly");
    EXPECT_EQ(webRTCVideoDirectionFromWireText("sendOnly"), WebRTCVideoDirection::sendOnly);
    // The wire text is spelled separately from the enumerator: dtlsFailure is written
    // dtls_failure.
    EXPECT_EQ(toWireText(WebRTCSecurityFailure::dtlsFailure), "dtls_failure");
    EXPECT_EQ(webRTCSecurityFailureFromWireText("fingerprint_mismatch"), WebRTCSecurityFailure::fingerprintMismatch);
    EXPECT_EQ(webRTCIceRestartRequestOutcomeFromWireText("reoffered"), WebRTCIceRestartRequestOutcome::reoffered);
    EXPECT_EQ(toWireText(WebRTCIceRestartRequestOutcome::ignored), "ignored");
    // Matching is exact in case and spelling. Text that does not match gives an empty result and
    // no default value, so the caller has to deal with it.
    EXPECT_EQ(webRTCVideoDirectionFromWireText("SendOnly"), std::nullopt);
    EXPECT_EQ(webRTCSecurityFailureFromWireText("fingerprintMismatch"), std::nullopt);
    EXPECT_EQ(std::string(WebRTCPeer::clipboardChannelLabel) + "/" + std::string(WebRTCPeer::fileChannelLabel),
              "clipboard/file");
}

TEST_F(WebRTCPeerTest, OptionalEngineOperationsHaveTheirDefaults) {
    const protocol::RemoteConnectionGeneration generation("g");
    // The qualified name switches off virtual dispatch, so the base class's default runs and not
    // the scripted engine's override. Servers and receiver feedback are refused by default. The
    // network policy and the receiver quality succeed, so an engine without them does not fail its
    // caller.
    auto servers = start(engine->WebRTCPeerEngine::updateIceServers({}, generation));
    EXPECT_EQ(codeOf(servers.error()), "remote_transport_adapter_unavailable");
    auto feedback = start(engine->WebRTCPeerEngine::enableVideoReceiverFeedback(generation));  // the scripted one records it
    EXPECT_EQ(codeOf(feedback.error()), "remote_transport_adapter_unavailable");
    auto policy = start(engine->WebRTCPeerEngine::updateNetworkPolicy(generation));
    EXPECT_TRUE(policy.succeeded());
    auto quality = start(engine->WebRTCPeerEngine::setReceiverQuality(protocol::RemoteVideoQualityPreset::sharp, 1080, generation));
    EXPECT_TRUE(quality.succeeded());
}


// Signalling receive and candidate gating.

using Message = protocol::RemoteSignalMessage;
using Candidates = std::vector<protocol::RemoteICECandidate>;
using State = WebRTCPeer::SignalingState;
using Phase = WebRTCPeer::NegotiationPhase;

protocol::RemoteICECandidate candidateNumber(int n) {
    // The number appears in both the foundation and the port, so 3 gives foundation 3 and port
    // 5003. Equal numbers compare equal and different ones do not, which is what the order checks
    // rely on.
    return {"candidate:" + std::to_string(n) + " 1 udp 1 127.0.0.1 " + std::to_string(5000 + n) + " typ host", "0",
            0};
}

Message describing(protocol::RemoteSessionDescription description) { return {Message::Description{std::move(description)}}; }
Message carrying(protocol::RemoteICECandidate candidate) { return {Message::Candidate{std::move(candidate)}}; }

const protocol::RemoteConnectionGeneration kGeneration("generation-1");
// The scripted engine takes these texts as they are, so short stand-alone strings will do. What
// matters is that the answer and the offer can be told apart and that a repeat is equal to the
// first.
const protocol::RemoteSessionDescription kAnswer{protocol::RemoteSDPType::answer(), "v=0 answer"};
const protocol::RemoteSessionDescription kRemoteOffer{protocol::RemoteSDPType::offer(), "v=0 remote offer"};

class WebRTCPeerReceiveTest : public WebRTCPeerTest {
protected:
    TestTask<> receive(Message message, protocol::RemoteConnectionGeneration generation = kGeneration) {
        return start(peer->receive(std::move(message), std::move(generation)));
    }
    // Goes through the handler that the peer installed in the engine, not straight to the peer, so
    // the candidate is handled in a later turn and the drain is needed. The generation can be
    // changed to play a late candidate of an older connection.
    void found(const protocol::RemoteICECandidate& candidate,
               protocol::RemoteConnectionGeneration generation = kGeneration) {
        ASSERT_TRUE(engine->raise({WebRTCPeerEngineEvent::LocalCandidate{std::move(generation), candidate}}));
        drain();
    }
    // Filters the shared list, so the order of the candidates is kept while descriptions and other
    // events between them are left out.
    Candidates emitted() const {
        Candidates out;
        for (const auto& event : events)
            if (event.kind() == RemoteTransportEvent::Kind::localCandidate()) out.push_back(*event.candidate());
        return out;
    }
    // Needs a peer with a signalling state, which it has from the beginning of a connect. The
    // reference reaches the live state, so do not keep it across a teardown.
    State& state() { return *Probe::state(*peer); }
};

TEST_F(WebRTCPeerReceiveTest, DispatchTable) {
    const Message later = describing(kAnswer);
    struct Case {
        const char* name;
        Message message;
        std::function<void()> before;
        std::string error;
        Strings calls;
        Strings events;
        protocol::RemoteConnectionGeneration generation = kGeneration;
    };
    // The message cases are sent to a connected host that awaits its answer. A row with no error,
    // no calls and no events is a message the peer accepts and ignores. The first three rows carry
    // an answer that would normally be applied, so the empty lists show that the generation, the
    // closed peer or the missing attempt stopped it. Ice servers are the one message here that is
    // refused with an error.
    const std::vector<Case> cases = {
        {"another generation", later, nullptr, "no error", {}, {}, protocol::RemoteConnectionGeneration("generation-2")},
        {"a closed peer", later, [&] { start(peer->close()); engine->calls.clear(); }, "no error", {}, {}},
        {"no attempt", later, [&] { Probe::dropAttempt(*peer); }, "no error", {}, {}},
        {"ice servers", {Message::IceServers{{{.urls = {"stun:stun.example:3478"}}}}}, nullptr, "invalid_wire_value", {}, {}},
        {"path", {Message::Path{{protocol::RemoteTransportPath::relay(), "eu"}}}, nullptr, "no error", {}, {"pathChanged"}},
        {"control ready", {Message::ControlReady{7}}, nullptr, "no error", {}, {"controlReady"}},
        {"close", {Message::Close{"bye"}}, nullptr, "no error", kTeardown, {}},
        {"restart request", {Message::RestartRequest{"stale"}}, nullptr, "no error", {}, {}},
        {"nat punch", {Message::NatPunch{}}, nullptr, "no error", {}, {}},
        {"room ready", {Message::RoomReady{}}, nullptr, "no error", {}, {}},
        {"join", {Message::Join{"session", "generation-1", std::nullopt}}, nullptr, "no error", {}, {}},
        {"identity", {Message::Identity{}}, nullptr, "no error", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        connected(configuration("host", false, false));
        // Runs after connected(...) has emptied the lists, so a step that makes engine calls of
        // its own, such as the close, clears them itself.
        if (c.before) c.before();
        auto task = receive(c.message, c.generation);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(codeOf(task.error()), c.error);
        EXPECT_EQ(engine->calls, c.calls);
        EXPECT_EQ(kinds(), c.events);
        for (const auto& event : events) EXPECT_EQ(event.generation(), kGeneration);
        if (c.events == Strings{"pathChanged"}) {
            EXPECT_EQ(events[0].path(), protocol::RemoteTransportPath::relay());
        }
        if (c.events == Strings{"controlReady"}) {
            EXPECT_EQ(events[0].inputEpoch(), 7u);
        }
        // Picks out the close message, the one row that expects a teardown. Afterwards the
        // generation is no longer current, and an answer that arrives late is dropped without an
        // error or an engine call.
        if (c.calls == kTeardown) {
            EXPECT_TRUE(Probe::isClosed(*peer));
            EXPECT_FALSE(Probe::isCurrent(*peer, kGeneration));
            engine->calls.clear();
            auto dropped = receive(later);
            EXPECT_TRUE(dropped.succeeded());
            EXPECT_TRUE(engine->calls.empty());
        }
    }
}

TEST_F(WebRTCPeerReceiveTest, TheAnswerIsAppliedOnceAndFlushesTheHeldCandidatesInOrder) {
    connected(configuration("host", false, false));
    // The engine has no remote description yet, so the candidates are accepted and kept. Handing
    // them over now would be too early, because WebRTC cannot add a candidate before the remote
    // description.
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(receive(carrying(candidateNumber(n))).succeeded());
    EXPECT_TRUE(engine->calls.empty());

    // The hold opens the gap between taking the answer and finishing it. The state already names
    // the answer as pending there.
    engine->hold("setRemoteDescription(answer)");
    auto first = receive(describing(kAnswer));
    ASSERT_FALSE(first.done());
    EXPECT_EQ(state().pendingRemoteAnswer, kAnswer);
    // The repeat is recognised by the pending answer and returns at once. Applying it again would
    // be a second setRemoteDescription for the same offer.
    auto repeat = receive(describing(kAnswer));
    EXPECT_TRUE(repeat.succeeded());
    engine->release("setRemoteDescription(answer)");
    drain();
    ASSERT_TRUE(first.succeeded()) << codeOf(first.error());

    Strings expected = {"setRemoteDescription(answer)"};
    for (int n = 1; n <= 3; ++n) expected.push_back("addRemoteCandidate(" + candidateNumber(n).candidate + ")");
    // The description goes first and the held candidates follow in the order they came.
    EXPECT_EQ(engine->calls, expected);
    EXPECT_EQ(engine->remoteCandidates, (Candidates{candidateNumber(1), candidateNumber(2), candidateNumber(3)}));
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "setRemoteDescription(answer)"), 1);
    EXPECT_EQ(state().phase, Phase::stable);
    EXPECT_FALSE(state().pendingRemoteAnswer);
    EXPECT_EQ(state().lastAcceptedRemoteAnswer, kAnswer);
    EXPECT_TRUE(state().pendingRemoteCandidates.empty());

    // Now a candidate goes straight to the engine.
    EXPECT_TRUE(receive(carrying(candidateNumber(4))).succeeded());
    EXPECT_EQ(engine->remoteCandidates.back(), candidateNumber(4));
    EXPECT_EQ(engine->remoteCandidates.size(), 4u);
}

TEST_F(WebRTCPeerReceiveTest, AnAcceptedAnswerRepeatedReplaysTheHostCandidatesAtMostOncePerSecond) {
    connected(configuration("host", false, false));
    // The offer is already out, so each candidate is emitted at once and also recorded for a later
    // replay.
    found(candidateNumber(1));
    found(candidateNumber(2));
    const Candidates recorded = {candidateNumber(1), candidateNumber(2)};
    EXPECT_EQ(emitted(), recorded);
    events.clear();

    struct Step {
        const char* name;
        core::Duration advance;
        bool transportReady;
        Candidates replayed;
    };
    // Each advance counts from the step before it, so the answers arrive at 0, 0.5, 1 and 2
    // seconds. The replay at 0 opens the window and the one at 0.5 is refused. At exactly 1 second
    // it is allowed again. The refused repeat does not restart the window, or the third step would
    // be just half a second into a new one. At 2 seconds the time would allow it, but a transport
    // that is ready needs no replay.
    const Step steps[] = {
        {"accepted at t", {}, false, recorded},
        {"repeated at t + 0.5 s", std::chrono::milliseconds(500), false, {}},
        {"repeated at t + 1 s", std::chrono::milliseconds(500), false, recorded},
        {"transport ready at t + 2 s", std::chrono::seconds(1), true, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advance);
        Probe::nativeTransportReady(*peer) = step.transportReady;
        events.clear();
        EXPECT_TRUE(receive(describing(kAnswer)).succeeded());
        EXPECT_EQ(emitted(), step.replayed);
        // The count covers events of all kinds, so a repeated answer brings nothing besides the
        // replayed candidates.
        EXPECT_EQ(kinds().size(), step.replayed.size());
        for (const auto& event : events) EXPECT_EQ(event.generation(), kGeneration);
    }
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "setRemoteDescription(answer)"), 1);
    // A replay reads the record and does not add to it. Otherwise the second replay would send the
    // first one's candidates twice.
    EXPECT_EQ(state().emittedLocalCandidates, recorded);
}

TEST_F(WebRTCPeerReceiveTest, OutOfPlaceDescriptionsThrow) {
    struct Case {
        const char* name;
        std::string role;
        std::function<void()> before;
        protocol::RemoteSessionDescription description;
        std::string error;
    };
    // Each row is a description that does not fit the role or the phase. The last one sets the
    // phase by hand, because a controller does not make an offer of its own in these tests.
    const Case cases[] = {
        {"another answer while stable", "host", [&] { receive(describing(kAnswer)); },
         {protocol::RemoteSDPType::answer(), "v=0 another answer"}, "invalid_wire_value"},
        {"an offer to a host", "host", nullptr, kRemoteOffer, "remote_transport_adapter_unavailable"},
        {"an answer to a controller", "controller", nullptr, kAnswer, "invalid_wire_value"},
        {"an offer while the controller's own is out", "controller",
         [&] { Probe::state(*peer)->phase = Phase::awaitingAnswer; }, kRemoteOffer, "invalid_wire_value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        connected(configuration(c.role, false, false));
        if (c.before) c.before();
        // Taken after the preparing step, since the first row has already had an answer applied.
        // The state is copied for the same reason: the check is that the refused description
        // changes nothing.
        const Strings callsBefore = engine->calls;
        const State before = state();
        auto task = receive(describing(c.description));
        EXPECT_EQ(codeOf(task.error()), c.error);
        EXPECT_EQ(engine->calls, callsBefore);
        EXPECT_EQ(state().phase, before.phase);
        EXPECT_EQ(state().lastAcceptedRemoteAnswer, before.lastAcceptedRemoteAnswer);
        // A misplaced description fails the call that delivered it but does not end the attempt.
        EXPECT_FALSE(Probe::isClosed(*peer));
    }
}

TEST_F(WebRTCPeerReceiveTest, AControllerAnswersAnOfferOnceAndResendsItsAnswer) {
    connected(configuration("controller", false, false));
    found(candidateNumber(1));  // before the offer: held behind the gate
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(receive(carrying(candidateNumber(9))).succeeded());

    EXPECT_TRUE(receive(describing(kRemoteOffer)).succeeded());
    // The held remote candidate goes in between the offer and the answer: after the remote
    // description it depends on, and before the local answer is made.
    EXPECT_EQ(engine->calls, (Strings{"setRemoteDescription(offer)", "addRemoteCandidate(" + candidateNumber(9).candidate + ")",
                                      "makeDescription(answer)"}));
    // The answer is reported ahead of the local candidate although the candidate was found first.
    // The other side would otherwise get a candidate before the description it belongs to.
    ASSERT_EQ(kinds(), (Strings{"localDescription", "localCandidate"}));
    EXPECT_EQ(events[0].description(), engine->answer);
    EXPECT_EQ(events[1].candidate(), candidateNumber(1));
    EXPECT_EQ(state().phase, Phase::stable);
    EXPECT_TRUE(state().canEmitLocalCandidates);
    EXPECT_FALSE(state().pendingRemoteOffer);

    // The same offer again: the stored answer goes out, the engine is untouched, nothing is replayed.
    found(candidateNumber(2));
    engine->calls.clear();
    events.clear();
    EXPECT_TRUE(receive(describing(kRemoteOffer)).succeeded());
    EXPECT_TRUE(engine->calls.empty());
    ASSERT_EQ(kinds(), Strings{"localDescription"});
    EXPECT_EQ(events[0].description(), engine->answer);
    // A controller emits its candidates but keeps no record of them, so a repeated offer has
    // nothing to replay.
    EXPECT_TRUE(state().emittedLocalCandidates.empty());
}

TEST_F(WebRTCPeerReceiveTest, AFailedApplyKeepsThePhaseAndHoldsLaterCandidates) {
    connected(configuration("host", false, false));
    engine->fail("setRemoteDescription(answer)");
    auto task = receive(describing(kAnswer));
    EXPECT_EQ(codeOf(task.error()), "scripted_setRemoteDescription(answer)");
    // The pending answer has to be cleared on failure. If it stayed, the same answer sent again
    // would be taken for a repeat of one still being applied and would be dropped.
    EXPECT_FALSE(state().pendingRemoteAnswer);
    EXPECT_FALSE(state().lastAcceptedRemoteAnswer);
    EXPECT_FALSE(state().hasCurrentRemoteDescription);
    EXPECT_EQ(state().phase, Phase::awaitingAnswer);
    EXPECT_FALSE(Probe::isClosed(*peer));
    // Without a remote description the candidate is held as before, so a failed apply leaves the
    // peer where it was before the answer came.
    EXPECT_TRUE(receive(carrying(candidateNumber(1))).succeeded());
    EXPECT_EQ(state().pendingRemoteCandidates, Candidates{candidateNumber(1)});
}

TEST_F(WebRTCPeerReceiveTest, AnAttemptEndingDuringTheApplyCancelsTheReceive) {
    connected(configuration("host", false, false));
    EXPECT_TRUE(receive(carrying(candidateNumber(1))).succeeded());
    engine->hold("setRemoteDescription(answer)");
    auto task = receive(describing(kAnswer));
    // Swaps the attempt while the engine call is held, so the receive resumes under an attempt
    // that is no longer its own.
    Probe::supersede(*peer);
    engine->release("setRemoteDescription(answer)");
    drain();
    EXPECT_TRUE(task.cancelled());
    // The check after the engine call has to come before the flush, or the old attempt's candidate
    // would reach the engine on behalf of the new one.
    EXPECT_TRUE(engine->remoteCandidates.empty());
    EXPECT_FALSE(state().pendingRemoteAnswer);
    EXPECT_FALSE(state().lastAcceptedRemoteAnswer);
}

TEST_F(WebRTCPeerReceiveTest, HeldRemoteCandidatesAreBoundedAndARefusedOneEndsTheFlush) {
    connected(configuration("host", false, false));
    // The queue takes 256 candidates. Number 257 is refused with an error, and the ones already
    // held stay.
    for (int n = 1; n <= 256; ++n) ASSERT_TRUE(receive(carrying(candidateNumber(n))).succeeded()) << n;
    EXPECT_EQ(codeOf(receive(carrying(candidateNumber(257))).error()), "wire_message_too_large");
    EXPECT_EQ(state().pendingRemoteCandidates.size(), 256u);

    // Replaces the full queue by a short one, so that the flush can be followed by hand.
    state().pendingRemoteCandidates = {candidateNumber(1), candidateNumber(2), candidateNumber(3)};
    engine->fail("addRemoteCandidate(" + candidateNumber(2).candidate + ")");
    auto task = receive(describing(kAnswer));
    EXPECT_EQ(codeOf(task.error()), "scripted_addRemoteCandidate(" + candidateNumber(2).candidate + ")");
    // The engine records a candidate before it fails, so the refused second one shows up here. The
    // third is not tried.
    EXPECT_EQ(engine->remoteCandidates, (Candidates{candidateNumber(1), candidateNumber(2)}));
    // The queue is empty even so: the third candidate is dropped and not kept for another answer.
    EXPECT_TRUE(state().pendingRemoteCandidates.empty());
    EXPECT_FALSE(state().pendingRemoteAnswer);
}

TEST_F(WebRTCPeerReceiveTest, LocalCandidatesFoundBeforeTheOfferFollowItInOrder) {
    engine->hold("makeDescription(offer)");
    auto connecting = start(peer->connect(configuration("host", false, false)));
    // Found while the offer is still being made, so the candidates wait behind the gate that opens
    // once the offer has been reported.
    found(candidateNumber(1));
    found(candidateNumber(2));
    EXPECT_TRUE(events.empty());
    engine->release("makeDescription(offer)");
    drain();
    ASSERT_TRUE(connecting.succeeded());
    found(candidateNumber(3));
    // The first two come out in their order right after the offer. The third was found with the
    // gate open and follows directly.
    EXPECT_EQ(kinds(), (Strings{"localDescription", "localCandidate", "localCandidate", "localCandidate"}));
    EXPECT_EQ(emitted(), (Candidates{candidateNumber(1), candidateNumber(2), candidateNumber(3)}));
}

TEST_F(WebRTCPeerReceiveTest, ASupersededConnectStopsItsCandidateDrain) {
    peer = std::make_shared<WebRTCPeer>(
        context.get_executor(), engine,
        [this](RemoteTransportEvent event) {
            // The callback runs inside the loop that empties the queue, so the attempt changes
            // between one candidate and the next. The peer has to check its attempt again before
            // each one: number 1 is already on its way out, while 2 and 3 are not emitted.
            if (event.kind() == RemoteTransportEvent::Kind::localCandidate()) Probe::supersede(*peer);
            events.push_back(std::move(event));
        },
        trace, clock);
    engine->hold("makeDescription(offer)");
    auto connecting = start(peer->connect(configuration("host", false, false)));
    for (int n = 1; n <= 3; ++n) found(candidateNumber(n));
    engine->release("makeDescription(offer)");
    drain();
    EXPECT_TRUE(connecting.cancelled());
    EXPECT_EQ(emitted(), Candidates{candidateNumber(1)});
}

TEST_F(WebRTCPeerReceiveTest, LocalCandidatesAreRecordedOnceAndOnlyByAHost) {
    for (const std::string role : {"host", "controller"}) {
        SCOPED_TRACE(role);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        connected(configuration(role, false, false));
        // A controller's gate opens with its answer, so it needs an offer before its candidates
        // can come out. The events of that exchange are cleared so both roles are compared alike.
        if (role == "controller") {
            EXPECT_TRUE(receive(describing(kRemoteOffer)).succeeded());
            events.clear();
        }
        found(candidateNumber(1));
        found(candidateNumber(1));
        found(candidateNumber(2), protocol::RemoteConnectionGeneration("generation-0"));  // stale: dropped
        // The same candidate found twice is emitted twice, while the host's record keeps it once.
        // Repeats are therefore filtered for the replay and not for the listener.
        EXPECT_EQ(emitted(), (Candidates{candidateNumber(1), candidateNumber(1)}));
        EXPECT_EQ(state().emittedLocalCandidates,
                  role == "host" ? Candidates{candidateNumber(1)} : Candidates{});
    }
}

TEST_F(WebRTCPeerReceiveTest, TooManyLocalCandidatesBeforeTheGateFailTheAttempt) {
    engine->hold("makeDescription(offer)");
    auto connecting = start(peer->connect(configuration("host", false, false)));
    // The limit of 256 is reached without an event, since the offer is held and the gate is shut.
    for (int n = 1; n <= 256; ++n) found(candidateNumber(n));
    EXPECT_EQ(state().pendingLocalCandidates.size(), 256u);
    EXPECT_TRUE(events.empty());
    // On the receiving side one candidate too many is refused alone. Here it ends the attempt,
    // because no caller is waiting who could be told of the lost candidate.
    found(candidateNumber(257));
    ASSERT_EQ(kinds(), Strings{"error"});
    EXPECT_EQ(events[0].errorCode(), "webrtc_local_candidate_overflow");
    EXPECT_TRUE(Probe::isClosed(*peer));
    engine->release("makeDescription(offer)");
    drain();
    // The connect was still inside the engine when the attempt failed. It ends as cancelled and
    // does not report the failure a second time.
    EXPECT_TRUE(connecting.cancelled());
}

TEST_F(WebRTCPeerReceiveTest, AHeldReconnectionIsReportedAfterTheReplay) {
    struct Case {
        const char* name;
        bool pendingReconnected;
        bool restartAwaitingAnswer;
        bool transportReady;
        Strings events;
    };
    // The replay comes first and a held reconnection after it, so the other side's candidates are
    // on their way before the listener hears that the link is back. With the transport already up
    // there is nothing to replay, and a restart that has its answer is reported at once. With the
    // transport down the answer alone proves no reconnection, so the last row reports none.
    const Case cases[] = {
        {"an ordinary first answer", false, false, false, {"localCandidate"}},
        {"a held reconnection", true, false, false, {"localCandidate", "reconnected"}},
        {"a restart answered while the transport is up", false, true, true, {"reconnected"}},
        {"a restart answered while the transport is down", false, true, false, {"localCandidate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace, clock);
        connected(configuration("host", false, false));
        found(candidateNumber(1));
        events.clear();
        // Set after the connect and right before the answer, so the answer is what reads them.
        // Both flags about a pending restart must be down again afterwards, whatever was reported.
        Probe::pendingReconnected(*peer) = c.pendingReconnected;
        Probe::restartAwaitingAnswer(*peer) = c.restartAwaitingAnswer;
        Probe::nativeTransportReady(*peer) = c.transportReady;
        EXPECT_TRUE(receive(describing(kAnswer)).succeeded());
        EXPECT_EQ(kinds(), c.events);
        EXPECT_FALSE(Probe::pendingReconnected(*peer));
        EXPECT_FALSE(Probe::restartAwaitingAnswer(*peer));
    }
}

using E = WebRTCPeerEngineEvent;
using Bytes = std::vector<std::uint8_t>;
using protocol::RemoteInputEvent;
using protocol::RemoteTransportPath;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
// JSON followed by spaces up to `size` bytes.
Bytes padded(Bytes bytes, std::size_t size) {
    // Trailing spaces are still valid JSON, so an overlong message is turned away for its length
    // and not for its content. A size below the present length would cut the data instead.
    bytes.resize(size, ' ');
    return bytes;
}
Bytes encoded(const RemoteInputEvent& event) { return protocol::RemoteInputCodec::encode(event); }
Bytes encoded(const protocol::RemoteHostMessage& message) { return protocol::RemoteHostMessageCodec::encode(message); }
RemoteInputEvent key(std::uint64_t sequence) { return RemoteInputEvent::keyboard(sequence, 12, {}, true); }
RemoteInputEvent move(std::uint64_t sequence) { return RemoteInputEvent::pointerMove(sequence, 1, 2); }
// Stamps epoch 7 first and then the order number. The tests use the result both as a redundant
// copy that arrives and as the exact bytes a numbered send should produce.
RemoteInputEvent ordered(const RemoteInputEvent& event, std::uint64_t order) {
    return event.stamped(7).withOrderSequence(order);
}
RemoteInputEvent observe() {
    return {.kind = protocol::RemoteInputKind::agentObserve(), .sequence = 9, .isDown = true, .text = "", .displayId = "1"};
}
const protocol::RemoteHostMessage kCursor{protocol::RemoteHostMessage::Cursor{
    protocol::RemoteCursorState{7, "69733382", 0.25, 0.75, 2560, 1440, true, "pointingHand"}}};
const protocol::RemoteHostMessage kAgentContext{protocol::RemoteHostMessage::AgentContext{}};
const protocol::RemoteHostMessage kDisplayActive{protocol::RemoteHostMessage::DisplayActive{"display-1"}};
Bytes request(bool latestOnly) {
    return protocol::RemoteVideoFeedbackCodec::encode(protocol::RemoteVideoFeedbackMessage::request(), latestOnly);
}
// A report with no refresh value leaves that field unset, which is different from an explicit
// false.
protocol::RemoteVideoReceiverFeedback feedback(std::uint64_t sequence, std::optional<bool> refresh = std::nullopt) {
    protocol::RemoteVideoReceiverFeedback report;
    report.sequence = sequence;
    report.refreshRequested = refresh;
    return report;
}
Bytes reportFrame(std::uint64_t sequence) {
    return protocol::RemoteVideoFeedbackCodec::encode(protocol::RemoteVideoFeedbackMessage::report(feedback(sequence)),
                                                      false);
}

class WebRTCPeerEventTest : public WebRTCPeerTest {
protected:
    // Replaces the base fixture's peer with one that runs on the manual clock and also calls
    // onEvent, so a test can act in the middle of a report.
    WebRTCPeerEventTest() {
        peer = std::make_shared<WebRTCPeer>(
            context.get_executor(), engine,
            [this](RemoteTransportEvent event) {
                events.push_back(std::move(event));
                // Called after the event is in the list, so the hook sees it there too. It
                // receives a reference into the list and must not clear or extend the list while
                // using it.
                if (onEvent) onEvent(events.back());
            },
            trace, clock);
    }
    // Connecting again on the same peer tears the previous attempt down first, so a table can call
    // this once per row without a new peer.
    void as(const std::string& role, bool media = true) { connected(configuration(role, media, true)); }
    // Hands the event to the peer directly and returns its verdict: false means the event was
    // dropped as not belonging to the live attempt. A call that throws also gives false, but then
    // the expectation has already failed the test.
    bool handled(E event) {
        auto task = start(peer->handle(std::move(event)));
        EXPECT_TRUE(task.succeeded());
        return task.succeeded() && task.value();
    }
    bool message(Bytes data, std::string channel) {
        return handled({E::ReceivedInput{kGeneration, std::move(data), std::move(channel)}});
    }
    // The codes of the "error" events; every one ends the attempt.
    Strings errors() const {
        Strings codes;
        for (const auto& event : events)
            if (event.kind() == RemoteTransportEvent::Kind::error()) codes.push_back(event.errorCode().value_or("?"));
        return codes;
    }
    Strings engineCalls(std::string_view prefix) const {
        Strings out;
        for (const auto& call : engine->calls)
            if (call.starts_with(prefix)) out.push_back(call);
        return out;
    }
    std::vector<std::uint64_t> inputOrders() const {
        std::vector<std::uint64_t> out;
        // An input without an order number shows up as 0, so it cannot be mistaken for a numbered
        // one.
        for (const auto& event : events)
            if (event.input()) out.push_back(event.input()->orderSequence.value_or(0));
        return out;
    }

    // Empty unless a test sets it. A hook that captures locals has to be reset before they go out
    // of scope, because later events on the same fixture would still call it.
    std::function<void(const RemoteTransportEvent&)> onEvent;
};

TEST_F(WebRTCPeerEventTest, Fences) {
    const E connectedLan{E::Connected{kGeneration, RemoteTransportPath("lan")}};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        E event;
        bool otherAttempt;
    };
    // The rows break one link each: the peer is closed, the generation is old, the attempt is
    // foreign, or the signalling state belongs to another attempt. The event itself would be
    // accepted if that link held.
    const Case cases[] = {
        {"after teardown", [this] { (void)start(peer->close()); }, connectedLan, false},
        {"the previous generation with the current attempt", [] {},
         {E::Connected{protocol::RemoteConnectionGeneration("generation-0"), RemoteTransportPath("lan")}}, false},
        {"another attempt", [] {}, connectedLan, true},
        {"a local candidate while the signalling state is another attempt's",
         [this] {
             // The gate is shut as well, so a candidate that slipped past the check would end up
             // in the pending list, where the check below finds it. With the gate open it would be
             // emitted.
             Probe::state(*peer)->attemptID = core::Uuid::random();
             Probe::state(*peer)->canEmitLocalCandidates = false;
         },
         {E::LocalCandidate{kGeneration, {"candidate:1 1 udp 1 10.0.0.1 9 typ host", "0", 0}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        as("host");
        c.arrange();
        events.clear();
        // Starts as true, the wrong answer, so the check can pass only if the peer really returned
        // false.
        bool result = true;
        // The public handle takes no attempt ID, so an event of a foreign attempt has to be
        // injected through the probe.
        if (c.otherAttempt) {
            auto task = start(Probe::handle(peer, c.event, core::Uuid::random()));
            ASSERT_TRUE(task.succeeded());
            result = task.value();
        } else {
            result = handled(c.event);
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(kinds(), Strings{});
        EXPECT_FALSE(Probe::nativeTransportReady(*peer));
        // The row with the teardown may leave no signalling state to look into, hence the guard.
        if (Probe::state(*peer)) {
            EXPECT_TRUE(Probe::state(*peer)->pendingLocalCandidates.empty());
        }
        (void)start(peer->close());
    }
}

TEST_F(WebRTCPeerEventTest, TransportFlags) {
    const auto path = [](const char* text) { return std::optional<RemoteTransportPath>(RemoteTransportPath(text)); };
    struct Case {
        const char* name;
        std::string role;
        std::vector<E> events;
        Strings kinds;
        std::optional<RemoteTransportPath> path;
        bool iceFailed;
        bool ready;
        bool held;
    };
    // Losing a direct path marks ICE as failed, losing a relayed or an unknown one does not. In
    // the first row the second event carries no path and wipes the earlier lan, so the disconnect
    // after it does not count. A required recovery sets the mark even without a path. A
    // reconnection is held back only on a host that still awaits its answer, and a recovery or a
    // disconnect discards it.
    const Case cases[] = {
        {"connected without a path clears the path", "host",
         {{E::PathChanged{kGeneration, RemoteTransportPath("lan")}}, {E::Connected{kGeneration, std::nullopt}},
          {E::Disconnected{kGeneration}}},
         {"pathChanged", "connected", "disconnected"}, std::nullopt, false, false, false},
        {"a direct path lost", "host", {{E::Connected{kGeneration, path("lan")}}, {E::Disconnected{kGeneration}}},
         {"connected", "disconnected"}, path("lan"), true, false, false},
        {"a relayed path lost", "host", {{E::Connected{kGeneration, path("relay")}}, {E::Disconnected{kGeneration}}},
         {"connected", "disconnected"}, path("relay"), false, false, false},
        {"a host awaiting an answer holds a reconnection", "host", {{E::Reconnected{kGeneration}}}, {}, std::nullopt,
         false, true, true},
        {"a controller reports it", "controller", {{E::Reconnected{kGeneration}}}, {"reconnected"}, std::nullopt,
         false, true, false},
        {"recovery clears a held reconnection", "host",
         {{E::Reconnected{kGeneration}}, {E::RecoveryRequired{kGeneration, "video_stall"}}}, {"recoveryRequired"},
         std::nullopt, true, false, false},
        {"a disconnect clears it too", "host", {{E::Reconnected{kGeneration}}, {E::Disconnected{kGeneration}}},
         {"disconnected"}, std::nullopt, false, false, false},
        {"connectivity", "host",
         {{E::ConnectivityChanged{kGeneration, true}}, {E::ConnectivityChanged{kGeneration, false}}},
         {"connectivityInterrupted", "connectivityRestored"}, std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host rows stay in the state right after the offer, with no answer received, which is
        // what makes the peer hold a reconnection.
        as(c.role);
        for (const E& event : c.events) EXPECT_TRUE(handled(event));
        EXPECT_EQ(kinds(), c.kinds);
        EXPECT_EQ(Probe::path(*peer), c.path);
        EXPECT_EQ(Probe::nativeIceFailed(*peer), c.iceFailed);
        EXPECT_EQ(Probe::nativeTransportReady(*peer), c.ready);
        EXPECT_EQ(Probe::pendingReconnected(*peer), c.held);
        for (const auto& event : events) {
            EXPECT_EQ(event.generation(), kGeneration);
            EXPECT_FALSE(event.inputEpoch());
            if (event.kind() == RemoteTransportEvent::Kind::recoveryRequired()) {
                EXPECT_EQ(event.errorCode(), "video_stall");
            }
        }
        (void)start(peer->close());
    }
}

TEST_F(WebRTCPeerEventTest, EventsThatEndTheAttempt) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        E event;
        std::string code;  // empty: reported, the attempt lives
    };
    // The rows sit on both sides of the limits: loss up to 1 and queue depth up to 1000 pass, 1.01
    // and 1001 do not. A round trip has to be finite and not negative. The last three rows show
    // that security failures get fixed codes while a peer failure keeps the code the engine gave.
    const Case cases[] = {
        {"loss 1 and queue depth 1000", {E::Metrics{kGeneration, {10, 1.0, 0, 1000}}}, ""},
        {"loss above 1", {E::Metrics{kGeneration, {10, 1.01, 0, 10}}}, "webrtc_invalid_metrics"},
        {"queue depth above 1000", {E::Metrics{kGeneration, {10, 0, 0, 1001}}}, "webrtc_invalid_metrics"},
        {"negative round trip", {E::Metrics{kGeneration, {-1, 0, 0, 0}}}, "webrtc_invalid_metrics"},
        {"infinite round trip", {E::Metrics{kGeneration, {inf, 0, 0, 0}}}, "webrtc_invalid_metrics"},
        {"fingerprint", {E::SecurityFailure{kGeneration, WebRTCSecurityFailure::fingerprintMismatch}},
         "webrtc_fingerprint_mismatch"},
        {"dtls", {E::SecurityFailure{kGeneration, WebRTCSecurityFailure::dtlsFailure}}, "webrtc_dtls_failure"},
        {"the engine's own code", {E::PeerFailure{kGeneration, "webrtc_control_channel_closed"}},
         "webrtc_control_channel_closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        as("host");
        // True even when the attempt ends: the event belonged to the live attempt and was dealt
        // with. False is kept for events that were dropped.
        EXPECT_TRUE(handled(c.event));
        EXPECT_EQ(kinds(), c.code.empty() ? Strings{"metrics"} : Strings{"error"});
        EXPECT_EQ(errors(), c.code.empty() ? Strings{} : Strings{c.code});
        EXPECT_EQ(Probe::isClosed(*peer), !c.code.empty());
        (void)start(peer->close());
    }
}

TEST_F(WebRTCPeerEventTest, DataChannelStates) {
    as("host");
    // Each state arrives twice and is reported once, so the peer reports changes and not every
    // notice it gets.
    for (bool open : {true, true, false, false}) EXPECT_TRUE(handled({E::DataChannelState{kGeneration, "file", open}}));
    EXPECT_EQ(kinds(), (Strings{"fileChannelOpened", "fileChannelClosed"}));

    struct Case {
        std::string role;
        bool media;
        bool reported;
    };
    // Wallpaper opening is of interest just to a controller with media, and its closing is not
    // reported. The control channel's state stays silent in all three rows.
    for (const Case& c : {Case{"controller", true, true}, Case{"controller", false, false}, Case{"host", true, false}}) {
        SCOPED_TRACE(c.role + (c.media ? " with media" : " without media"));
        as(c.role, c.media);
        for (bool open : {true, false}) EXPECT_TRUE(handled({E::DataChannelState{kGeneration, "wallpaper-v1", open}}));
        EXPECT_TRUE(handled({E::DataChannelState{kGeneration, "control", true}}));
        EXPECT_EQ(kinds(), c.reported ? Strings{"wallpaperOpened"} : Strings{});
    }
}

TEST_F(WebRTCPeerEventTest, ReceiverReportsForwardedOneAtATime) {
    as("controller");
    const E refresh{E::VideoReceiverFeedback{kGeneration, feedback(1, true)}};
    EXPECT_TRUE(handled(refresh));  // not asked for yet
    EXPECT_TRUE(handled({E::VideoStalled{kGeneration}}));
    EXPECT_EQ(kinds(), Strings{});
    EXPECT_EQ(engineCalls("send"), Strings{});

    // Stands for the host's request. Before it, neither the report nor the stall notice produces
    // an event or a send.
    Probe::receiverFeedbackEnabled(*peer) = true;
    EXPECT_TRUE(handled(refresh));
    // A report that asks for a refresh has two effects: it is sent to the host and it surfaces
    // locally as videoStalled. The reports 2 to 4 below leave the refresh unset.
    EXPECT_EQ(kinds(), Strings{"videoStalled"});
    EXPECT_EQ(engineCalls("send"), Strings{"send(control)"});
    ASSERT_EQ(engine->sent.size(), 1u);
    EXPECT_EQ(engine->sent[0], protocol::RemoteVideoFeedbackCodec::encode(
                                   protocol::RemoteVideoFeedbackMessage::report(feedback(1, true)), false));

    // Keeps report 2 in flight while report 3 arrives. Report 3 is given up because a newer one
    // will follow, and the count of two sends after the release confirms that it was not queued.
    engine->hold("send(control)");
    auto first = start(peer->handle({E::VideoReceiverFeedback{kGeneration, feedback(2)}}));
    ASSERT_FALSE(first.done());
    EXPECT_TRUE(Probe::receiverFeedbackSending(*peer));
    EXPECT_TRUE(handled({E::VideoReceiverFeedback{kGeneration, feedback(3)}}));  // dropped, not kept
    engine->release("send(control)");
    drain();
    ASSERT_TRUE(first.succeeded());
    EXPECT_FALSE(Probe::receiverFeedbackSending(*peer));
    EXPECT_EQ(engineCalls("send"), (Strings{"send(control)", "send(control)"}));

    // A latest-only request moves the reports to "motion".
    EXPECT_TRUE(message(request(true), "control"));
    EXPECT_TRUE(handled({E::VideoReceiverFeedback{kGeneration, feedback(4)}}));
    // The reports follow the kind of the last request: on control at first, and on motion once the
    // host has asked for the latest only.
    EXPECT_EQ(engineCalls("send").back(), "send(motion)");
    EXPECT_EQ(errors(), Strings{});
}

TEST_F(WebRTCPeerEventTest, Routing) {
    struct Case {
        const char* name;
        std::string role;
        bool media;
        bool fileOpened;
        std::string channel;
        Bytes data;
        Strings kinds;
        std::string code;
    };
    const Bytes observeBytes = encoded(observe());
    // Two outcomes have to be kept apart. Data that is too long, comes too early or does not
    // belong on its channel is dropped and the attempt lives, as with 24001 wallpaper bytes
    // against a limit of 24000. A display message on motion instead ends the attempt with a
    // mismatch code. A cursor is welcome on motion and control but not on agent-context.
    const Case cases[] = {
        {"wallpaper at its limit", "controller", true, false, "wallpaper-v1", Bytes(24000, 'w'), {"wallpaperFrame"}, ""},
        {"wallpaper above it", "controller", true, false, "wallpaper-v1", Bytes(24001, 'w'), {}, ""},
        {"wallpaper without media", "host", false, false, "wallpaper-v1", Bytes(10, 'w'), {}, ""},
        {"clipboard at its limit", "host", true, false, "clipboard", Bytes(32768, 'c'), {"clipboard"}, ""},
        {"clipboard above it", "controller", true, false, "clipboard", Bytes(32769, 'c'), {}, ""},
        {"agent context above its limit", "host", true, false, "agent-context",
         padded(observeBytes, 4097), {}, ""},
        {"a file frame before the open report", "host", true, false, "file", Bytes(5, 'f'), {}, ""},
        {"a file frame after it", "host", true, true, "file", Bytes(5, 'f'), {"fileChannelOpened", "fileFrame"}, ""},
        {"agent input on a host", "host", true, false, "agent-context", observeBytes, {"input"}, ""},
        {"other input there is dropped", "host", true, false, "agent-context", encoded(move(1)), {}, ""},
        {"agent context on a controller", "controller", true, false, "agent-context", encoded(kAgentContext),
         {"hostMessage"}, ""},
        {"a cursor there is dropped", "controller", true, false, "agent-context", encoded(kCursor), {}, ""},
        {"a cursor on motion", "controller", true, false, "motion", encoded(kCursor), {"hostMessage"}, ""},
        {"a cursor on control", "controller", true, false, "control", encoded(kCursor), {"hostMessage"}, ""},
        {"a display message on motion", "controller", true, false, "motion", encoded(kDisplayActive), {"error"},
         "webrtc_host_message_channel_mismatch"},
        {"a display message on control", "controller", true, false, "control", encoded(kDisplayActive),
         {"hostMessage"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.role, c.media);
        // File frames pass only after the channel has been reported open, and that report adds
        // fileChannelOpened to the expected events.
        if (c.fileOpened) {
            EXPECT_TRUE(handled({E::DataChannelState{kGeneration, "file", true}}));
        }
        EXPECT_TRUE(message(c.data, c.channel));
        EXPECT_EQ(kinds(), c.kinds);
        EXPECT_EQ(errors(), c.code.empty() ? Strings{} : Strings{c.code});
        EXPECT_EQ(Probe::isClosed(*peer), !c.code.empty());
        for (const auto& event : events) {
            // An event carries at most one of these payloads, so the empty ones are skipped. A
            // payload that is present must come through byte for byte.
            for (const auto& bytes : {event.wallpaperFrame(), event.clipboardData(), event.fileFrame()})
                if (bytes) {
                    EXPECT_EQ(*bytes, c.data);
                }
            if (event.input()) {
                EXPECT_EQ(*event.input(), observe());
            }
        }
        (void)start(peer->close());
    }
}

TEST_F(WebRTCPeerEventTest, FeedbackAndRedundancyFrames) {
    struct Message {
        Bytes data;
        std::string channel;
    };
    struct Case {
        const char* name;
        std::string role;
        bool requested;
        std::vector<Message> messages;
        std::string failingCall;
        Strings engine;
        std::string code;
        bool enabled = false;
        bool latestOnly = false;
        bool redundancy = false;
    };
    // A controller takes requests, and only on control. A host takes reports, and only if it has
    // asked for them. Two requests make one engine call: the second just switches latestOnly on.
    // The reports 1, 3, 2, 3 reach the engine as 1 and 3, since 2 is older than the newest seen
    // and the second 3 is a repeat. The announcement counts on a controller's control channel
    // alone, and anywhere else it ends the attempt.
    const Case cases[] = {
        {"requests on a controller", "controller", false, {{request(false), "control"}, {request(true), "control"}}, "",
         {"enableVideoReceiverFeedback"}, "", true, true},
        {"a request on motion", "controller", false, {{request(false), "motion"}}, "", {},
         "webrtc_feedback_channel_mismatch"},
        {"a failing enable keeps the flags", "controller", false, {{request(true), "control"}},
         "enableVideoReceiverFeedback", {"enableVideoReceiverFeedback"}, "webrtc_invalid_receiver_feedback", true, true},
        {"a request on a host", "host", true, {{request(false), "control"}}, "", {}, "webrtc_invalid_receiver_feedback"},
        {"reports on a requesting host's motion", "host", true,
         {{reportFrame(1), "motion"}, {reportFrame(3), "motion"}, {reportFrame(2), "motion"}, {reportFrame(3), "motion"}},
         "", {"receiveVideoReceiverFeedback(1)", "receiveVideoReceiverFeedback(3)"}, ""},
        {"a report without a request", "host", false, {{reportFrame(1), "control"}}, "", {},
         "webrtc_invalid_receiver_feedback"},
        {"a report on motion without a request", "host", false, {{reportFrame(1), "motion"}}, "", {},
         "webrtc_feedback_channel_mismatch"},
        {"a report on a controller", "controller", false, {{reportFrame(1), "control"}}, "", {},
         "webrtc_invalid_receiver_feedback"},
        {"an undecodable frame", "host", true, {{bytesOf("LVR1{"), "control"}}, "", {},
         "webrtc_invalid_receiver_feedback"},
        {"the announcement on a controller's control", "controller", false,
         {{protocol::RemoteInputRedundancyCodec::announcement(), "control"}}, "", {}, "", false, false, true},
        {"the announcement on motion", "controller", false,
         {{protocol::RemoteInputRedundancyCodec::announcement(), "motion"}}, "", {},
         "webrtc_input_redundancy_channel_mismatch"},
        {"the announcement on a host", "host", false,
         {{protocol::RemoteInputRedundancyCodec::announcement(), "control"}}, "", {},
         "webrtc_input_redundancy_channel_mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.role);
        if (!c.failingCall.empty()) engine->fail(c.failingCall);
        // Set after the connect, so the messages below meet exactly this value.
        Probe::receiverFeedbackRequested(*peer) = c.requested;
        // The flags as the failure report finds them; the teardown after it clears them.
        bool enabled = false, latestOnly = false, redundancy = false;
        const auto snapshot = [&] {
            enabled = Probe::receiverFeedbackEnabled(*peer);
            latestOnly = Probe::receiverFeedbackLatestOnly(*peer);
            redundancy = Probe::inputRedundancyEnabled(*peer);
        };
        // Takes the flags at the moment the error is reported, which is before the teardown.
        // Reading them after the message would show what the teardown left.
        onEvent = [&](const RemoteTransportEvent&) { snapshot(); };
        for (const Message& m : c.messages) EXPECT_TRUE(message(m.data, m.channel));
        // A row without an error reports no event, so the hook has not run and the flags are read
        // here.
        if (c.code.empty()) snapshot();
        // The hook refers to locals of this loop, and the close below can still report events.
        onEvent = nullptr;
        // The two groups are joined by name and not by time. That is enough, because no row makes
        // calls of both kinds.
        Strings feedbackCalls = engineCalls("enable");
        for (const auto& call : engineCalls("receiveVideo")) feedbackCalls.push_back(call);
        EXPECT_EQ(feedbackCalls, c.engine);
        EXPECT_EQ(errors(), c.code.empty() ? Strings{} : Strings{c.code});
        EXPECT_EQ(kinds(), c.code.empty() ? Strings{} : Strings{"error"});
        EXPECT_EQ(Probe::isClosed(*peer), !c.code.empty());
        // The rows that fail without a scripted engine failure say nothing about these two flags.
        // The row with the failing enable does: both flags are set before the engine is asked and
        // still stand when the error is reported.
        if (c.code.empty() || !c.failingCall.empty()) {
            EXPECT_EQ(enabled, c.enabled);
            EXPECT_EQ(latestOnly, c.latestOnly);
        }
        EXPECT_EQ(redundancy, c.redundancy);
        (void)start(peer->close());
    }
}

TEST_F(WebRTCPeerEventTest, InputChannels) {
    struct Case {
        const char* name;
        std::string role;
        bool offered;
        std::string channel;
        Bytes data;
        std::string code;  // empty: reported as input, or dropped when `dropped`
        bool dropped = false;
    };
    // Pointer moves belong on motion and key events on control. A numbered event is taken only by
    // a host that has offered redundancy, and a numbered pointer move is refused even there. The
    // bytes are decoded before the label is judged: on an unknown label a valid key gives a
    // channel mismatch, while bytes that are nothing give invalid input. Agent context that a
    // controller cannot decode is dropped without ending the attempt.
    const Case cases[] = {
        {"pointer.move on motion", "host", false, "motion", encoded(move(1)), ""},
        {"keyboard.key on control", "controller", false, "control", encoded(key(1)), ""},
        {"pointer.move on control", "host", false, "control", encoded(move(1)), "webrtc_input_channel_mismatch"},
        {"keyboard.key on motion", "host", false, "motion", encoded(key(1)), "webrtc_input_channel_mismatch"},
        {"an ordered pointer.move", "host", true, "control", encoded(ordered(move(1), 1)), "webrtc_input_channel_mismatch"},
        {"an ordered event on a controller", "controller", true, "control", encoded(ordered(key(1), 1)),
         "webrtc_input_channel_mismatch"},
        {"a fast copy without redundancy offered", "host", false, "motion",
         encoded(ordered(RemoteInputEvent::pointerButton(1, protocol::RemotePointerButton::left(), true), 1)),
         "webrtc_input_channel_mismatch"},
        {"input on an unknown label", "host", false, "other", encoded(key(1)), "webrtc_input_channel_mismatch"},
        {"bytes that are nothing", "host", false, "control", bytesOf("{\"type\":\"agentContext\"}"),
         "webrtc_invalid_input"},
        {"nothing on an unknown label", "controller", false, "other", bytesOf("nothing"), "webrtc_invalid_input"},
        {"unknown agent context on a controller", "controller", false, "control",
         bytesOf("{\"type\":\"agentContext\",\"context\":7}"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        as(c.role);
        // The offer flag outlives a teardown, so it has to be set for each row. Otherwise a row
        // would inherit the value of the one before.
        Probe::inputRedundancyOffered(*peer) = c.offered;
        EXPECT_TRUE(message(c.data, c.channel));
        EXPECT_EQ(errors(), c.code.empty() ? Strings{} : Strings{c.code});
        EXPECT_EQ(kinds(), c.code.empty() ? (c.dropped ? Strings{} : Strings{"input"}) : Strings{"error"});
        EXPECT_EQ(Probe::isClosed(*peer), !c.code.empty());
        (void)start(peer->close());
    }
}

TEST_F(WebRTCPeerEventTest, RedundantInputIsReportedOnceInOrder) {
    as("host");
    Probe::inputRedundancyOffered(*peer) = true;
    // Each pair is the arriving number and the list reported so far. Number 1 is passed on at once
    // and 3 is held because 2 is missing. The arrival of 2 then releases both, giving 1, 2, 3.
    const std::pair<std::uint64_t, std::vector<std::uint64_t>> fastCopies[] = {{1, {1}}, {3, {1}}, {2, {1, 2, 3}}};
    for (const auto& [order, reported] : fastCopies) {
        EXPECT_TRUE(message(encoded(ordered(key(order), order)), "motion"));
        EXPECT_EQ(inputOrders(), reported) << "after " << order;
    }
    // The reliable copies of numbers already reported add nothing, although they come on the other
    // channel.
    for (std::uint64_t order : {1, 2, 3}) EXPECT_TRUE(message(encoded(ordered(key(order), order)), "control"));
    EXPECT_EQ(inputOrders(), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(errors(), Strings{});
}

TEST_F(WebRTCPeerEventTest, ATeardownWhileReleasedInputIsReportedDropsTheRest) {
    as("host");
    Probe::inputRedundancyOffered(*peer) = true;
    EXPECT_TRUE(message(encoded(ordered(key(2), 2)), "motion"));  // held for the gap
    EXPECT_EQ(kinds(), Strings{});
    // Begins the teardown from inside the report of an input, at the point where the peer still
    // has another released input to pass on.
    onEvent = [this](const RemoteTransportEvent& event) {
        if (event.input()) Probe::startTeardown(peer);
    };
    // Number 1 closes the gap and frees both inputs. The teardown starts during the report of 1,
    // so 2 must not follow it: it would reach a listener whose connection is already closed.
    EXPECT_TRUE(message(encoded(ordered(key(1), 1)), "motion"));
    EXPECT_EQ(inputOrders(), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(Probe::isClosed(*peer));
}


using protocol::RemoteHostMessage;
using Delivery = protocol::RemoteInputDelivery;
using Op = std::function<asio::awaitable<void>(WebRTCPeer&)>;
using namespace std::chrono_literals;

const Delivery kReliable = Delivery::reliableOrdered();
const Delivery kDisposable = Delivery::disposableUnordered();
// One of the kinds that get fast copies on motion. The event built by select is the counterpart
// that goes out once on control, so a test chooses between the two by whether copies should
// follow.
RemoteInputEvent button(std::uint64_t sequence) {
    return RemoteInputEvent::pointerButton(sequence, protocol::RemotePointerButton::left(), true);
}
RemoteInputEvent select(std::uint64_t sequence) { return RemoteInputEvent::selectDisplay(sequence, "display-1"); }
RemoteInputEvent resolve() {
    RemoteInputEvent event = observe();
    // Starts from an observe event and changes just what the kind needs: no isDown, and an
    // identifier as the text.
    event.kind = protocol::RemoteInputKind::agentResolve();
    event.isDown.reset();
    event.text = "0b7f6a8e-2c1d-4e5f-9a0b-1c2d3e4f5a6b";
    return event;
}
// Wraps a send in a function that gets its peer later, so a table can list operations before the
// peer of each row exists. The event and the delivery are kept by value for that reason.
Op input(RemoteInputEvent event, Delivery delivery) {
    return [event, delivery](WebRTCPeer& peer) { return peer.send(event, delivery); };
}
Op hostMessage(RemoteHostMessage message) {
    return [message](WebRTCPeer& peer) { return peer.sendHostMessage(message); };
}
// Sends the same cursor as hostMessage(kCursor), but on control and with failures reported. The
// message form goes to motion and swallows them.
const Op kCursorState = [](WebRTCPeer& peer) { return peer.sendReliableCursorState(std::get<RemoteHostMessage::Cursor>(kCursor.value).cursor); };
Op wallpaper(std::size_t size) {
    return [size](WebRTCPeer& peer) { return peer.sendWallpaperFrame(Bytes(size, 'w')); };
}
const Op kClipboard = [](WebRTCPeer& peer) { return peer.sendClipboard(Bytes(3, 'c')); };
const Op kFileFrame = [](WebRTCPeer& peer) { return peer.sendFileFrame(Bytes(3, 'f')); };
const RemoteHostMessage kControlReady{RemoteHostMessage::ControlReady{3}};

class WebRTCPeerSendTest : public WebRTCPeerEventTest {
protected:
    // A new engine and peer, for cases that script failures.
    void fresh() {
        // A new engine matters more than the new peer: a failure scripted with fail stays in
        // force, and would hit the rows after it. The callback given here does not call onEvent.
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(
            context.get_executor(), engine, [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
            trace, clock);
    }
    // A controller whose host announced redundancy.
    void redundantController() {
        // The flag is set after connecting because a teardown clears it, and connecting again
        // tears the old attempt down first.
        as("controller");
        Probe::enableRedundancy(*peer);
    }
    TestTask<> run(const Op& op) { return start(op(*peer)); }
    Strings sends() const { return engineCalls("send("); }
    // Moving the manual clock only makes timers due. The drain then runs what was waiting for
    // them, so both steps are needed.
    void later(core::Duration elapsed) {
        clock.advance(elapsed);
        drain();
    }
    // Goes through the public call and reads the value at once, which works because the call
    // finishes without waiting for the engine.
    protocol::RemoteInputRedundancyDiagnostics counters() { return start(peer->inputRedundancyDiagnostics()).value(); }
    Strings motion(std::size_t count) const { return Strings(count, "send(motion)"); }
};

TEST_F(WebRTCPeerSendTest, Refusals) {
    struct Case {
        const char* name;
        std::string role;  // empty: a closed peer
        bool media;
        Op op;
        std::string code;
    };
    const std::string closed = "remote_transport_closed";
    const std::string unavailable = "remote_transport_adapter_unavailable";
    // The same code, remote_transport_closed, covers more than a closed peer: it also stands for a
    // frame above its limit, a wallpaper without media and a file channel that is not open. The
    // code for an unavailable adapter marks a role that may not send the message at all.
    const Case cases[] = {
        {"input on a closed peer", "", true, input(key(1), kReliable), closed},
        {"disposable input on a closed peer", "", true, input(move(1), kDisposable), closed},
        {"a host message on a closed peer", "", true, hostMessage(kDisplayActive), closed},
        {"the cursor state on a closed peer", "", true, kCursorState, closed},
        {"a wallpaper frame on a closed peer", "", true, wallpaper(10), closed},
        {"a clipboard frame on a closed peer", "", true, kClipboard, closed},
        {"a file frame on a closed peer", "", true, kFileFrame, closed},
        {"a host message from a controller", "controller", true, hostMessage(kDisplayActive), unavailable},
        {"a cursor message from a controller", "controller", true, hostMessage(kCursor), unavailable},
        {"the cursor state from a controller", "controller", true, kCursorState, unavailable},
        {"a wallpaper frame above its limit", "host", true, wallpaper(24001), closed},
        {"a wallpaper frame without media", "host", false, wallpaper(10), closed},
        {"a file frame before the file channel opened", "host", true, kFileFrame, closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first seven rows use the peer before its first connect, the rest connect it in the
        // given role.
        if (!c.role.empty()) as(c.role, c.media);
        auto task = run(c.op);
        EXPECT_EQ(codeOf(task.error()), c.code);
        // Refused before the engine is asked, so nothing has been sent.
        EXPECT_EQ(sends(), Strings{});
        (void)start(peer->close());
    }
    // Neither needs an open peer.
    (void)start(peer->offerInputRedundancy());
    EXPECT_TRUE(Probe::inputRedundancyOffered(*peer));
    EXPECT_EQ(counters(), protocol::RemoteInputRedundancyDiagnostics{});
}

TEST_F(WebRTCPeerSendTest, Channels) {
    struct Case {
        const char* name;
        std::string role;
        Op op;
        std::string channel;
        std::string failing;  // a channel whose sends fail
        std::string code;     // empty: the call succeeds
    };
    const RemoteHostMessage others[] = {
        kDisplayActive,
        {RemoteHostMessage::ControlUnavailable{4, "locked"}},
        kControlReady,
        {RemoteHostMessage::AutoUnlockResult{}},
    };
    // The way a failure is handled follows the delivery. A disposable event and a cursor message
    // on motion are best effort, and the caller sees success even when the engine refuses them.
    // Reliable events, display messages, the reliable cursor state, wallpaper and clipboard frames
    // pass the engine's error on. Agent events use their own channel under either delivery.
    std::vector<Case> cases = {
        {"pointer.move disposable", "controller", input(move(1), kDisposable), "motion", "", ""},
        {"pointer.move reliable", "controller", input(move(1), kReliable), "control", "", ""},
        {"keyboard.key reliable", "controller", input(key(1), kReliable), "control", "", ""},
        {"keyboard.key disposable", "controller", input(key(1), kDisposable), "motion", "", ""},
        {"agent.observe reliable", "host", input(observe(), kReliable), "agent-context", "", ""},
        {"agent.resolve disposable", "controller", input(resolve(), kDisposable), "agent-context", "", ""},
        {"a failing disposable agent.resolve", "controller", input(resolve(), kDisposable), "agent-context",
         "agent-context", ""},
        {"a failing disposable pointer.move", "controller", input(move(1), kDisposable), "motion", "motion", ""},
        {"a failing reliable keyboard.key", "controller", input(key(1), kReliable), "control", "control",
         "scripted_send(control)"},
        {"a failing reliable agent.observe", "host", input(observe(), kReliable), "agent-context", "agent-context",
         "scripted_send(agent-context)"},
        {"a cursor message", "host", hostMessage(kCursor), "motion", "", ""},
        {"a failing cursor message", "host", hostMessage(kCursor), "motion", "motion", ""},
        {"agent context", "host", hostMessage(kAgentContext), "agent-context", "", ""},
        {"a failing display message", "host", hostMessage(kDisplayActive), "control", "control",
         "scripted_send(control)"},
        {"the cursor state", "host", kCursorState, "control", "", ""},
        {"a failing cursor state", "host", kCursorState, "control", "control", "scripted_send(control)"},
        {"a wallpaper frame at its limit", "host", wallpaper(24000), "wallpaper-v1", "", ""},
        {"a failing wallpaper frame", "controller", wallpaper(10), "wallpaper-v1", "wallpaper-v1",
         "scripted_send(wallpaper-v1)"},
        {"a clipboard frame", "controller", kClipboard, "clipboard", "", ""},
        {"a failing clipboard frame", "host", kClipboard, "clipboard", "clipboard", "scripted_send(clipboard)"},
    };
    // The remaining host messages share one expectation: they go to control, once.
    for (const auto& message : others)
        cases.push_back({toWireText(message.kind()).data(), "host", hostMessage(message), "control", "", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        as(c.role);
        if (!c.failing.empty()) engine->fail("send(" + c.failing + ")");
        auto task = run(c.op);
        // Success is turned into an empty text, because codeOf would give "no error" and would not
        // match the empty code in the table.
        EXPECT_EQ(task.succeeded() ? std::string() : codeOf(task.error()), c.code);
        // A failing send is recorded as well, so one entry means one try: no second attempt and no
        // fallback to another channel.
        EXPECT_EQ(sends(), Strings{"send(" + c.channel + ")"});
    }
}

TEST_F(WebRTCPeerSendTest, FileFramesOnceTheChannelIsOpen) {
    as("controller");
    EXPECT_TRUE(handled({E::DataChannelState{kGeneration, "file", true}}));
    EXPECT_TRUE(run(kFileFrame).succeeded());
    // The closing is honoured just like the opening. The refused frame does not reach the engine,
    // which leaves the single send from before.
    EXPECT_TRUE(handled({E::DataChannelState{kGeneration, "file", false}}));
    EXPECT_EQ(codeOf(run(kFileFrame).error()), "remote_transport_closed");
    EXPECT_EQ(sends(), Strings{"send(file)"});
}

TEST_F(WebRTCPeerSendTest, FastPathKindsGetThreeFastCopiesAfterTheReliableOne) {
    redundantController();
    EXPECT_TRUE(run(input(button(1).stamped(7), kReliable)).succeeded());
    // The reliable copy goes first and the first fast copy follows without a delay.
    EXPECT_EQ(sends(), (Strings{"send(control)", "send(motion)"}));
    // The second fast copy is due at 20 ms and the third 40 ms after that, at 60 ms. The steps
    // stop one millisecond short and then on the mark: 19 and 20, then 59 and 60.
    later(19ms);
    EXPECT_EQ(sends().size(), 2u);
    later(1ms);
    EXPECT_EQ(sends().size(), 3u);
    later(39ms);
    EXPECT_EQ(sends().size(), 3u);
    later(1ms);
    EXPECT_EQ(sends(), concat({"send(control)"}, motion(3)));
    // All four payloads are the same bytes with the same order number. That is how the receiver
    // can tell the copies of one event and report it once.
    for (const auto& payload : engine->sent) EXPECT_EQ(payload, encoded(ordered(button(1), 1)));
    EXPECT_EQ(counters().fastCopiesSent, 3u);
    EXPECT_EQ(counters().fastCopiesAbandoned, 0u);

    // Not a fast-path kind: once, reliably.
    EXPECT_TRUE(run(input(select(2).stamped(7), kReliable)).succeeded());
    later(100ms);
    EXPECT_EQ(sends(), concat(concat({"send(control)"}, motion(3)), {"send(control)"}));
    // Kinds without fast copies still take the next number, here 2, so both sorts of event share
    // one sequence.
    EXPECT_EQ(engine->sent.back(), encoded(ordered(select(2), 2)));
}

TEST_F(WebRTCPeerSendTest, OnlyANumberedControllerEventTakesTheRedundantPath) {
    as("host");
    // Even with the flag on, a host's own event goes out once and without a number. Numbering is
    // for a controller's events.
    Probe::enableRedundancy(*peer);
    EXPECT_TRUE(run(input(key(1).stamped(7), kReliable)).succeeded());
    later(100ms);
    EXPECT_EQ(sends(), Strings{"send(control)"});
    EXPECT_EQ(engine->sent.back(), encoded(key(1).stamped(7)));

    // A controller's event without an epoch goes out at once, beside a reliable copy that is held.
    redundantController();
    // The hold catches the next matching call only. The numbered event is caught, while the plain
    // one after it uses the same channel and passes.
    engine->hold("send(control)");
    auto numbered = run(input(key(1).stamped(7), kReliable));
    auto plain = run(input(key(2), kReliable));
    EXPECT_FALSE(numbered.done());
    EXPECT_TRUE(plain.succeeded());
    EXPECT_EQ(engine->sent.back(), encoded(key(2)));
    EXPECT_TRUE(run(input(move(3).stamped(7), kDisposable)).succeeded());  // motion, unnumbered
    EXPECT_EQ(engine->sent.back(), encoded(move(3).stamped(7)));
    engine->release("send(control)");
    drain();
    EXPECT_TRUE(numbered.succeeded());
    // In order: the held numbered copy, the plain key, the pointer move, and last the numbered
    // event's first fast copy, which had to wait for its reliable one.
    EXPECT_EQ(sends(), (Strings{"send(control)", "send(control)", "send(motion)", "send(motion)"}));
}

TEST_F(WebRTCPeerSendTest, ReliableCopiesGoOutOneAtATimeInCallOrder) {
    redundantController();
    engine->hold("send(control)");
    std::vector<TestTask<>> calls;
    for (std::uint64_t n : {1, 2, 3}) calls.push_back(run(input(select(n).stamped(7), kReliable)));
    // With one copy held the next is not even handed to the engine, so the number of payloads
    // equals the number of the held call.
    for (std::size_t held = 1; held <= 3; ++held) {
        EXPECT_EQ(engine->sent.size(), held);
        EXPECT_EQ(engine->sent.back(), encoded(ordered(select(held), held)));
        // The new hold has to be in place before the release. In the other order the next copy
        // would run straight through in the drain and the following round would find it finished.
        if (held < 3) engine->hold("send(control)");
        engine->release("send(control)");
        drain();
        EXPECT_TRUE(calls[held - 1].succeeded());
        if (held < 3) {
            EXPECT_FALSE(calls[held].done());
        }
    }
    EXPECT_EQ(sends(), Strings(3, "send(control)"));
}

TEST_F(WebRTCPeerSendTest, AFailedReliableCopyThrowsSendsNoFastCopyAndHoldsUpTheNext) {
    redundantController();
    engine->hold("send(control)");
    // Together with the hold this makes the first copy wait and then fail on release. The second
    // event is queued behind it at that point.
    engine->failNext("send(control)");
    auto first = run(input(button(1).stamped(7), kReliable));
    auto second = run(input(key(2).stamped(7), kReliable));
    EXPECT_EQ(sends(), Strings{"send(control)"});
    engine->release("send(control)");
    drain();
    EXPECT_EQ(codeOf(first.error()), "scripted_send(control)");
    EXPECT_TRUE(second.succeeded());
    // The failed event sends nothing on motion, and its failure does not block the queue. The
    // second event goes out with number 2, so number 1 is simply missing from the sequence.
    EXPECT_EQ(sends(), (Strings{"send(control)", "send(control)", "send(motion)"}));
    EXPECT_EQ(engine->sent[2], encoded(ordered(key(2), 2)));
}

TEST_F(WebRTCPeerSendTest, ANewerEpochEndsTheFastCopiesOfTheOlderOne) {
    redundantController();
    EXPECT_TRUE(run(input(button(1).stamped(7), kReliable)).succeeded());
    // The select event is stamped with epoch 8. Sending it makes epoch 7 outdated while two of the
    // button's fast copies are still waiting for their time.
    EXPECT_TRUE(run(input(select(1).stamped(8), kReliable)).succeeded());
    later(100ms);
    EXPECT_EQ(sends(), (Strings{"send(control)", "send(motion)", "send(control)"}));
    EXPECT_EQ(counters().fastCopiesSent, 1u);
    // Counted once for the event and not once for each copy that was left out.
    EXPECT_EQ(counters().fastCopiesAbandoned, 1u);

    // Refused at the first copy: the other two are not tried.
    engine->hold("send(control)");
    // The older event is held in its reliable send while the newer one is called, so epoch 9 is
    // known before the first fast copy of epoch 8 is due.
    auto older = run(input(key(2).stamped(8), kReliable));
    auto newer = run(input(select(1).stamped(9), kReliable));
    engine->release("send(control)");
    drain();
    later(100ms);
    EXPECT_TRUE(older.succeeded());
    EXPECT_TRUE(newer.succeeded());
    // The three sends from before and two reliable ones. The older event still counts as
    // delivered, because giving up its fast copies is not an error for the caller.
    EXPECT_EQ(sends().size(), 5u);
    EXPECT_EQ(counters().fastCopiesSent, 1u);
    EXPECT_EQ(counters().fastCopiesAbandoned, 2u);
}

TEST_F(WebRTCPeerSendTest, AnEncodingErrorSendsNothingButUsesItsNumber) {
    redundantController();
    RemoteInputEvent invalid = select(1).stamped(7);
    // The event cannot be encoded without its display ID, so the failure comes before anything
    // reaches the engine.
    invalid.displayId.reset();
    auto task = run(input(invalid, kReliable));
    EXPECT_EQ(codeOf(task.error()), "invalid_wire_value");
    EXPECT_EQ(sends(), Strings{});
    EXPECT_EQ(counters(), protocol::RemoteInputRedundancyDiagnostics{});
    EXPECT_TRUE(run(input(select(2).stamped(7), kReliable)).succeeded());
    // The failed event was given number 1 and that number is not used again. The next event
    // carries 2.
    EXPECT_EQ(engine->sent.back(), encoded(ordered(select(2), 2)));
}

TEST_F(WebRTCPeerSendTest, TeardownOrADestroyedPeerEndsTheFastCopies) {
    redundantController();
    EXPECT_TRUE(run(input(button(1).stamped(7), kReliable)).succeeded());
    (void)start(peer->close());
    // Lets the time of the second and third copies pass. The waiting copy must notice that its
    // attempt is gone and send nothing.
    later(100ms);
    EXPECT_EQ(sends(), (Strings{"send(control)", "send(motion)"}));
    EXPECT_EQ(counters().fastCopiesAbandoned, 1u);  // counted after the reset

    redundantController();
    EXPECT_TRUE(run(input(button(2).stamped(7), kReliable)).succeeded());
    // A waiting fast copy must not hold the peer strongly. If it did, this pointer would not
    // expire until the last copy was due.
    const std::weak_ptr<WebRTCPeer> weak = peer;
    peer.reset();
    drain();
    EXPECT_TRUE(weak.expired());
    later(100ms);
    EXPECT_EQ(sends(), (Strings{"send(control)", "send(motion)"}));
}

TEST_F(WebRTCPeerSendTest, ControlReadyIsAnnouncedWhileRedundancyIsOffered) {
    as("host");
    EXPECT_TRUE(run(hostMessage(kControlReady)).succeeded());
    // Nothing has been offered yet, so the message goes out alone.
    EXPECT_EQ(engine->sent, std::vector<Bytes>{encoded(kControlReady)});
    (void)start(peer->offerInputRedundancy());
    const Bytes announcement = protocol::RemoteInputRedundancyCodec::announcement();
    for (int round = 0; round < 2; ++round) EXPECT_TRUE(run(hostMessage(kControlReady)).succeeded());
    // From the offer on, the announcement goes ahead of the message each time and not just once,
    // so a controller knows of the redundancy before it is told that control is ready.
    EXPECT_EQ(engine->sent, (std::vector<Bytes>{encoded(kControlReady), announcement, encoded(kControlReady),
                                                announcement, encoded(kControlReady)}));
    EXPECT_EQ(sends(), Strings(5, "send(control)"));

    // The first send of the pair is the announcement, so that is the one that fails. The message
    // itself is then not sent, which leaves the count at six: five from before and the failed one.
    engine->failNext("send(control)");
    EXPECT_EQ(codeOf(run(hostMessage(kControlReady)).error()), "scripted_send(control)");
    EXPECT_EQ(engine->sent.back(), announcement);
    EXPECT_EQ(sends().size(), 6u);
}

TEST_F(WebRTCPeerSendTest, TheTransportAdapter) {
    const auto unavailable = WebRTCTransport::unavailable(context.get_executor());
    // Two rounds show that the refusal leaves no state behind: a connect after a close is refused
    // in the same way, and close succeeds although there was no connection.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(codeOf(start(unavailable->connect(configuration("host", true, false))).error()),
                  "remote_transport_adapter_unavailable");
        EXPECT_EQ(codeOf(start(unavailable->send(key(1), kReliable)).error()), "remote_transport_adapter_unavailable");
        EXPECT_TRUE(start(unavailable->close()).succeeded());
    }

    // Wraps the fixture's own peer, so the scripted engine sees what the adapter passes on.
    WebRTCTransport transport(context.get_executor(), peer);
    EXPECT_TRUE(start(transport.connect(configuration("host", true, false))).succeeded());
    EXPECT_TRUE(start(transport.send(key(1), kReliable)).succeeded());
    EXPECT_EQ(sends(), Strings{"send(control)"});
    engine->calls.clear();
    EXPECT_TRUE(start(transport.close()).succeeded());
    EXPECT_EQ(engine->calls, kTeardown);
    EXPECT_EQ(codeOf(start(transport.send(key(2), kReliable)).error()), "remote_transport_closed");
    engine->calls.clear();
    // A second close succeeds and makes no engine call, the same as on the peer itself.
    EXPECT_TRUE(start(transport.close()).succeeded());
    EXPECT_EQ(engine->calls, Strings{});
}

}  // namespace
}  // namespace lumorra::webrtc
