#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "tests/peer/ScriptedPeerEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Reads and drives the peer's private state from the tests.
struct WebRTCPeerProbe {
    static bool isClosed(const WebRTCPeer& peer) { return peer.isClosed_; }
    static bool tearingDown(const WebRTCPeer& peer) { return peer.teardownState_.has_value(); }
    static std::optional<core::Uuid> attempt(const WebRTCPeer& peer) { return peer.connectionAttemptID_; }
    static const std::optional<WebRTCPeer::SignalingState>& signaling(const WebRTCPeer& peer) {
        return peer.signalingState_;
    }
    static bool& inputRedundancyOffered(WebRTCPeer& peer) { return peer.inputRedundancyOffered_; }
    static bool& codecRenegotiationPending(WebRTCPeer& peer) { return peer.codecRenegotiationPending_; }
    static protocol::RemoteInputRedundancyDiagnostics& sendingCounters(WebRTCPeer& peer) {
        return peer.controllerRedundancyDiagnostics_;
    }
    static core::asio::awaitable<void> fail(std::shared_ptr<WebRTCPeer> peer, core::Uuid attempt,
                                            protocol::RemoteConnectionGeneration generation, std::string code) {
        return peer->onStrand([peer, attempt, generation, code]() -> core::asio::awaitable<void> {
            co_await peer->fail(attempt, generation, code);
        });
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

const Strings kTeardown = {"closeDataChannel(control)",   "closeDataChannel(motion)",
                           "closeDataChannel(agent-context)", "closeDataChannel(clipboard)",
                           "closeDataChannel(wallpaper-v1)",  "closeDataChannel(file)",
                           "close"};

Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string codeOf(const std::exception_ptr& error) { return lumorra::testing::errorCode(error); }

class WebRTCPeerTest : public ::testing::Test {
protected:
    protocol::RemoteTransportConfiguration configuration(std::string role, bool media, bool file,
                                                         std::string generation = "generation-1") const {
        return {.sessionId = "session",
                .role = protocol::RemoteRole(std::move(role)),
                .generation = protocol::RemoteConnectionGeneration(std::move(generation)),
                .iceServers = {{.urls = {"stun:stun.example:3478", "turn:turn.example:3478"}},
                               {.urls = {"turns:relay.example:5349"}, .username = "u", .credential = "c"}},
                .opensFileChannel = file,
                .sendsMedia = media};
    }

    void drain() {
        context.restart();
        context.poll();
    }

    template <class T = void>
    TestTask<T> start(asio::awaitable<T> op) {
        TestTask<T> task(context.get_executor(), std::move(op));
        drain();
        return task;
    }

    // Connects and forgets the calls and events it made.
    void connected(const protocol::RemoteTransportConfiguration& config) {
        auto task = start(peer->connect(config));
        ASSERT_TRUE(task.succeeded()) << codeOf(task.error());
        engine->calls.clear();
        events.clear();
    }

    Strings kinds() const {
        Strings names;
        for (const auto& event : events) names.push_back(event.kind().rawValue);
        return names;
    }

    std::string traceText() const {
        const auto bytes = lumorra::testing::contentOf(trace.path());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    lumorra::testing::TemporaryHome home;
    asio::io_context context;
    const WebRTCDiag trace{lumorra::testing::pathsIn(home)};
    std::shared_ptr<testing::ScriptedPeerEngine> engine = std::make_shared<testing::ScriptedPeerEngine>();
    std::vector<RemoteTransportEvent> events;
    std::shared_ptr<WebRTCPeer> peer = std::make_shared<WebRTCPeer>(
        context.get_executor(), engine, [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
        trace);
};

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
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace);
        events.clear();
        const auto config = configuration(c.role, c.media, c.file);
        auto task = start(peer->connect(config));
        ASSERT_TRUE(task.done());
        EXPECT_EQ(codeOf(task.error()), c.error.empty() ? "no error" : c.error);
        EXPECT_EQ(engine->calls, c.calls);
        EXPECT_EQ(kinds(), c.events);
        EXPECT_EQ(Probe::isClosed(*peer), !c.error.empty());
        ASSERT_EQ(engine->configuredServers.size(), 1u);
        EXPECT_EQ(engine->configuredServers[0], protocol::RemoteIceServerPolicy::connectionServers(config.iceServers));
        EXPECT_EQ(engine->configuredGenerations[0], config.generation);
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
        std::filesystem::remove(trace.path());
        engine = std::make_shared<testing::ScriptedPeerEngine>();
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine,
                                            [this](RemoteTransportEvent event) { events.push_back(std::move(event)); },
                                            trace);
        events.clear();
        engine->fail(c.failing);
        auto task = start(peer->connect(configuration("host", true, true)));
        ASSERT_TRUE(task.done());
        EXPECT_EQ(codeOf(task.error()), c.error.empty() ? "no error" : c.error);
        EXPECT_EQ(Probe::isClosed(*peer), !c.error.empty());
        EXPECT_EQ(kinds(), c.error.empty() ? Strings{"localDescription"} : Strings{});
        if (!c.error.empty()) {
            // The failed attempt owned the peer: it was torn down.
            EXPECT_EQ(Strings(engine->calls.end() - 7, engine->calls.end()), kTeardown);
        }
        if (c.traceLine.empty())
            EXPECT_EQ(traceText(), "");
        else
            EXPECT_NE(traceText().find(" " + c.traceLine + "\n"), std::string::npos) << traceText();
    }
}

TEST_F(WebRTCPeerTest, CloseWhileTheOfferIsHeldCancelsTheConnect) {
    engine->hold("makeDescription(offer)");
    auto connect = start(peer->connect(configuration("host", false, false)));
    ASSERT_TRUE(engine->isHeld("makeDescription(offer)"));
    auto close = start(peer->close());
    EXPECT_TRUE(close.succeeded());
    EXPECT_TRUE(Probe::isClosed(*peer));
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
    EXPECT_EQ(engine->calls, concat(kTeardown, {"setEventHandler", "configure", "openDataChannel(control)",
                                                "openDataChannel(motion)", "makeDescription(offer)"}));
    ASSERT_EQ(kinds(), Strings{"localDescription"});
    EXPECT_EQ(events[0].generation().rawValue, "generation-2");
    EXPECT_NE(Probe::attempt(*peer), first);
}

TEST_F(WebRTCPeerTest, AConnectDuringATeardownWaitsForIt) {
    connected(configuration("host", false, false));
    engine->hold("close");
    auto close = start(peer->close());
    ASSERT_TRUE(engine->isHeld("close"));
    auto connect = start(peer->connect(configuration("host", false, false, "generation-2")));
    EXPECT_FALSE(connect.done());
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
    auto closeAndNote = [this, &finished](int which) -> asio::awaitable<void> {
        co_await peer->close();
        finished.push_back(which);
    };
    auto first = start(closeAndNote(1));
    auto second = start(closeAndNote(2));
    EXPECT_TRUE(Probe::isClosed(*peer));
    EXPECT_TRUE(Probe::tearingDown(*peer));
    EXPECT_TRUE(finished.empty());
    engine->release("closeDataChannel(control)");
    drain();
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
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
    const auto replaced = *Probe::attempt(*peer);
    connected(config);
    auto fail = start(Probe::fail(peer, replaced, config.generation, "webrtc_peer_closed"));
    EXPECT_TRUE(fail.succeeded());
    ASSERT_EQ(kinds(), Strings{"error"});
    EXPECT_EQ(events[0].errorCode(), "webrtc_peer_closed");
    EXPECT_EQ(events[0].generation(), config.generation);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_FALSE(Probe::isClosed(*peer));
}

TEST_F(WebRTCPeerTest, FailOfTheCurrentAttemptReportsBeforeTheTeardown) {
    const auto config = configuration("host", false, false);
    connected(config);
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
    EXPECT_EQ(kinds(), Strings{"error"});
}

TEST_F(WebRTCPeerTest, UnownedEngineTeardownOnlyWithoutALiveAttempt) {
    connected(configuration("host", false, false));
    auto live = start(Probe::closeUnowned(peer));
    EXPECT_TRUE(live.succeeded());
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_FALSE(Probe::isClosed(*peer));

    auto closed = start(peer->close());
    engine->calls.clear();
    auto unowned = start(Probe::closeUnowned(peer));
    EXPECT_TRUE(unowned.succeeded());
    EXPECT_EQ(engine->calls, kTeardown);
    EXPECT_TRUE(Probe::isClosed(*peer));
}

TEST_F(WebRTCPeerTest, MuteReachesTheEngineOnAClosedPeer) {
    auto mute = start(peer->setLocalAudioMuted(true));
    EXPECT_TRUE(mute.succeeded());
    EXPECT_EQ(engine->calls, Strings{"setLocalAudioMuted(true)"});
    engine->fail("setLocalAudioMuted(false)");
    auto unmute = start(peer->setLocalAudioMuted(false));
    EXPECT_EQ(codeOf(unmute.error()), "scripted_setLocalAudioMuted(false)");
}

TEST_F(WebRTCPeerTest, TeardownTracesRedundancyCountersOnlyWhenSetAndKeepsTheOfferFlags) {
    connected(configuration("host", false, false));
    Probe::sendingCounters(*peer).fastCopiesSent = 3;
    Probe::inputRedundancyOffered(*peer) = true;
    Probe::codecRenegotiationPending(*peer) = true;
    auto close = start(peer->close());
    EXPECT_TRUE(close.succeeded());
    const std::string text = traceText();
    EXPECT_NE(text.find(" input redundancy "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(Probe::sendingCounters(*peer).fastCopiesSent, 0u);
    EXPECT_TRUE(Probe::inputRedundancyOffered(*peer));
    EXPECT_TRUE(Probe::codecRenegotiationPending(*peer));

    // All counters zero: no line. A new connect clears the renegotiation flag.
    connected(configuration("host", false, false));
    EXPECT_FALSE(Probe::codecRenegotiationPending(*peer));
    auto quiet = start(peer->close());
    EXPECT_EQ(traceText(), text);
}

TEST_F(WebRTCPeerTest, EngineEventsNeverKeepThePeerAlive) {
    connected(configuration("host", false, false));
    const std::weak_ptr<WebRTCPeer> weak = peer;
    peer.reset();
    drain();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(engine->raise({WebRTCPeerEngineEvent::Disconnected{protocol::RemoteConnectionGeneration("generation-1")}}));
    drain();
}

TEST_F(WebRTCPeerTest, SendIsNotCarriedYet) {
    connected(configuration("host", false, false));
    auto send = start(peer->send(protocol::RemoteInputEvent::pointerMove(1, 1, 1), protocol::RemoteInputDelivery::reliableOrdered()));
    EXPECT_EQ(codeOf(send.error()), "remote_transport_adapter_unavailable");
}

TEST(WebRTCPeerValues, RawValuesRoundTrip) {
    EXPECT_EQ(toWireText(WebRTCVideoDirection::receiveOnly), "receiveOnly");
    EXPECT_EQ(webRTCVideoDirectionFromWireText("sendOnly"), WebRTCVideoDirection::sendOnly);
    EXPECT_EQ(toWireText(WebRTCSecurityFailure::dtlsFailure), "dtls_failure");
    EXPECT_EQ(webRTCSecurityFailureFromWireText("fingerprint_mismatch"), WebRTCSecurityFailure::fingerprintMismatch);
    EXPECT_EQ(webRTCIceRestartRequestOutcomeFromWireText("reoffered"), WebRTCIceRestartRequestOutcome::reoffered);
    EXPECT_EQ(toWireText(WebRTCIceRestartRequestOutcome::ignored), "ignored");
    EXPECT_EQ(webRTCVideoDirectionFromWireText("SendOnly"), std::nullopt);
    EXPECT_EQ(webRTCSecurityFailureFromWireText("fingerprintMismatch"), std::nullopt);
    EXPECT_EQ(std::string(WebRTCPeer::clipboardChannelLabel) + "/" + std::string(WebRTCPeer::fileChannelLabel),
              "clipboard/file");
}

TEST_F(WebRTCPeerTest, OptionalEngineOperationsHaveTheirDefaults) {
    const protocol::RemoteConnectionGeneration generation("g");
    auto servers = start(engine->updateIceServers({}, generation));
    EXPECT_EQ(codeOf(servers.error()), "remote_transport_adapter_unavailable");
    auto feedback = start(engine->enableVideoReceiverFeedback(generation));
    EXPECT_EQ(codeOf(feedback.error()), "remote_transport_adapter_unavailable");
    auto policy = start(engine->updateNetworkPolicy(generation));
    EXPECT_TRUE(policy.succeeded());
    auto quality = start(engine->setReceiverQuality(protocol::RemoteVideoQualityPreset::sharp, 1080, generation));
    EXPECT_TRUE(quality.succeeded());
}

}  // namespace
}  // namespace lumorra::webrtc
