/*
 * Drives a WebRTCPeer over a scripted engine to check two paths: the host's request for receiver
 * feedback, sent on the control channel, and the controller's quality setting, handed to its
 * engine. A test connects the peer, runs a call with start, then reads what the engine logged in
 * calls and sent. Both paths are tied to the connection attempt: the request goes out once per
 * attempt, and a quality setting must name the current generation. The table tests build a new
 * peer per row but keep one engine, so they clear its log before the step under test.
 */
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"
#include "tests/peer/ScriptedPeerTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;
using Preset = protocol::RemoteVideoQualityPreset;
using Strings = std::vector<std::string>;

const protocol::RemoteConnectionGeneration kGeneration("generation-1");

class WebRTCPeerReceiverFeedbackTest : public testing::ScriptedPeerTest {
protected:
    protocol::RemoteTransportConfiguration configuration(std::string role, bool media = true) const {
        return {.sessionId = "session",
                .role = protocol::RemoteRole(std::move(role)),
                .generation = kGeneration,
                .iceServers = {},
                .opensFileChannel = false,
                .sendsMedia = media};
    }

    // Matches by prefix and keeps the order, so comparing with "send(" checks the number and the
    // channel of the sends while other engine calls drop out.
    Strings calls(std::string_view prefix) const {
        Strings out;
        for (const auto& call : engine->calls)
            if (call.starts_with(prefix)) out.push_back(call);
        return out;
    }
};

TEST_F(WebRTCPeerReceiverFeedbackTest, TheHostAsksOncePerAttemptOnControlWithLatestOnly) {
    connected(configuration("host"));
    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());
    // Succeeds without sending, so a caller need not track whether this attempt has already asked.
    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());

    EXPECT_EQ(calls("send("), Strings{"send(control)"});
    ASSERT_EQ(engine->sent.size(), 1u);
    // The latest-only mark has its own reader; decode returns a plain request for the same bytes.
    EXPECT_TRUE(protocol::RemoteVideoFeedbackCodec::requestsLatestOnly(engine->sent[0]));
    EXPECT_EQ(protocol::RemoteVideoFeedbackCodec::decode(engine->sent[0]), protocol::RemoteVideoFeedbackMessage::request());

    // A new attempt asks again.
    connected(configuration("host"));
    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());
    EXPECT_EQ(calls("send("), Strings{"send(control)"});
}

TEST_F(WebRTCPeerReceiverFeedbackTest, AFailedSendIsPassedOnAndTheNextCallAsksAgain) {
    connected(configuration("host"));
    // Fails one send only. The attempt must not count as having asked until a send has succeeded.
    engine->failNext("send(control)");
    auto failed = start(peer->requestVideoReceiverFeedback());
    EXPECT_EQ(lumorra::testing::errorCode(failed.error()), "scripted_send(control)");  // the engine's own error

    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());
    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());
    // Three calls, two sends: the failed one and its repeat. The third call found the request
    // already sent.
    EXPECT_EQ(calls("send("), (Strings{"send(control)", "send(control)"}));
}

TEST_F(WebRTCPeerReceiverFeedbackTest, AnAttemptReplacedDuringTheSendFailsAndKeepsTheNewAttemptsFlag) {
    connected(configuration("host"));
    // Parks the request inside its send, so the reconnect below happens between its start and its
    // completion.
    engine->hold("send(control)");
    auto request = start(peer->requestVideoReceiverFeedback());
    ASSERT_TRUE(engine->isHeld("send(control)"));

    // A reconnect replaces the attempt while the request is out.
    auto reconnect = start(peer->connect(configuration("host")));
    ASSERT_TRUE(reconnect.succeeded()) << lumorra::testing::errorCode(reconnect.error());
    engine->release("send(control)");
    // An io_context that ran out of work stays stopped, and poll would run nothing without this
    // restart.
    context.restart();
    context.poll();
    ASSERT_TRUE(request.done());
    // The send itself went through, but for an attempt that is gone. Reporting success would tell
    // the caller that the new attempt had asked.
    EXPECT_NE(request.error(), nullptr);

    // The new attempt had not asked, and still asks once.
    engine->calls.clear();
    // Had the late completion marked the new attempt as asked, no send would show up here.
    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());
    EXPECT_TRUE(start(peer->requestVideoReceiverFeedback()).succeeded());
    EXPECT_EQ(calls("send("), Strings{"send(control)"});
}

TEST_F(WebRTCPeerReceiverFeedbackTest, RequestRefusals) {
    struct Case {
        const char* name;
        const char* role;  // nullptr: never connected
        bool closeFirst;
        const char* code;
    };
    const Case cases[] = {
        {"never connected", nullptr, false, "remote_transport_closed"},
        {"closed", "host", true, "remote_transport_closed"},
        {"controller", "controller", false, "remote_transport_adapter_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A peer left over from the previous row would still have a configuration, and a row
        // without a role must start with none.
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine, [](protocol::RemoteTransportEvent) {},
                                            trace, clock);
        if (c.role) connected(configuration(c.role));
        if (c.closeFirst) {
            ASSERT_TRUE(start(peer->close()).succeeded());
        }
        engine->calls.clear();
        auto task = start(peer->requestVideoReceiverFeedback());
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), c.code);
        EXPECT_TRUE(calls("send(").empty());
    }
}

TEST_F(WebRTCPeerReceiverFeedbackTest, TheViewersQualityReachesTheEngineOnlyForAMediaControllerOfItsGeneration) {
    struct Case {
        const char* name;
        const char* role;
        bool media;
        bool closeFirst;
        const char* generation;
        Strings expected;
    };
    // The first row is the one that gets through; the others change one condition of it each.
    const Case cases[] = {
        {"media controller", "controller", true, false, "generation-1", {"setReceiverQuality(sharp,1080,generation-1)"}},
        {"other generation", "controller", true, false, "generation-0", {}},
        {"no media", "controller", false, false, "generation-1", {}},
        {"host", "host", true, false, "generation-1", {}},
        {"closed", "controller", true, true, "generation-1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer = std::make_shared<WebRTCPeer>(context.get_executor(), engine, [](protocol::RemoteTransportEvent) {},
                                            trace, clock);
        connected(configuration(c.role, c.media));
        if (c.closeFirst) {
            ASSERT_TRUE(start(peer->close()).succeeded());
        }
        engine->calls.clear();
        auto task = start(peer->setReceiverQuality(Preset::sharp, 1080, protocol::RemoteConnectionGeneration(c.generation)));
        // A setting that does not apply is dropped without an error, so success alone does not
        // mean that the engine received it.
        EXPECT_TRUE(task.succeeded());
        EXPECT_EQ(calls("setReceiverQuality"), c.expected);
    }
}

}  // namespace
}  // namespace lumorra::webrtc
