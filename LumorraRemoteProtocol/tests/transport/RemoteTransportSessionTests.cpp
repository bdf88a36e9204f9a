/*
 * Drives a RemoteTransportSession over a scripted transport and checks which calls reach the
 * transport, which events the session keeps, and what it still remembers after a close or a
 * failure. A test starts operations as TestTask values; they make progress when the manual clock
 * drains the runtime, so outcomes are read after run(). The transport's answers are shaped through
 * its fields, which have to be set before the operation they affect gets to run, and its recorded
 * calls are then compared in order. Events take a separate path: the test posts them to the
 * session's strand itself, because the scripted transport emits none.
 */
#include "LumorraRemoteProtocol/transport/RemoteTransportSession.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "tests/transport/ScriptedRemoteTransport.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using lumorra::testing::errorCode;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using testing::ScriptedRemoteTransport;
using Kind = RemoteTransportEvent::Kind;
using Calls = std::vector<std::string>;

const std::vector<RemoteICEServer> kIceServers{RemoteICEServer{{"turn:turn.example.net"}, "user", "secret"}};

RemoteTransportEvent event(const char* generation, Kind kind = Kind::connected()) {
    return RemoteTransportEvent(RemoteConnectionGeneration(generation), std::move(kind));
}

class RemoteTransportSessionTest : public ::testing::Test {
protected:
    // The session id, role and servers are fixed, so the generation is what tells one connection
    // from another in these tests.
    TestTask<> connect(const char* generation) {
        return TestTask<>(runtime.main(), session.connect("session-1", RemoteRole::controller(), kIceServers,
                                                          RemoteConnectionGeneration(generation)));
    }
    TestTask<> send(RemoteInputEvent input) { return TestTask<>(runtime.main(), session.send(std::move(input))); }
    TestTask<> close() { return TestTask<>(runtime.main(), session.close()); }
    // As the owner's event handler does: on the session's strand.
    bool accept(const RemoteTransportEvent& e) {
        // Starts as false, so a handler that never ran would read as a refusal. Capturing locals
        // by reference works because the clock drains the posted handler before this method
        // returns.
        bool kept = false;
        core::asio::post(session.strand(), [&] { kept = session.accept(e); });
        clock.runUntilIdle();
        return kept;
    }
    void run() { clock.runUntilIdle(); }

    // Declaration order matters: the clock, the transport and the session are built from the
    // runtime, and reverse destruction takes them down before it.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<ScriptedRemoteTransport> transport = std::make_shared<ScriptedRemoteTransport>(runtime.workers());
    RemoteTransportSession session{runtime.workers(), transport};
};

TEST_F(RemoteTransportSessionTest, ANewSessionIsClosed) {
    // With no generation recorded, even an event whose generation is the empty text is refused;
    // "absent" must not be treated as equal to "".
    EXPECT_FALSE(accept(event("")));
    auto sending = send(RemoteInputEvent::keyboardText(1, "a"));
    // Closing a session that never opened succeeds, but it is neither counted nor passed on to the
    // transport.
    auto closing = close();
    run();
    EXPECT_EQ(errorCode(sending.error()), "remote_transport_closed");
    EXPECT_TRUE(closing.succeeded());
    EXPECT_EQ(session.closeCount(), 0);
    EXPECT_EQ(session.generation(), std::nullopt);
    EXPECT_EQ(transport->calls, Calls{});
}

TEST_F(RemoteTransportSessionTest, ConnectOpensWithoutFileChannelAndWithMedia) {
    auto connecting = connect("g1");
    run();
    ASSERT_TRUE(connecting.succeeded());
    const RemoteTransportConfiguration expected{"session-1", RemoteRole::controller(), RemoteConnectionGeneration("g1"),
                                                kIceServers, false, true};
    EXPECT_EQ(transport->configurations, std::vector{expected});
    EXPECT_EQ(session.generation(), RemoteConnectionGeneration("g1"));

    EXPECT_TRUE(accept(event("g1")));
    // Generations match by exact text, so both "g2" and the upper-case "G1" are refused while "g1"
    // is current. Refused events leave no trace in acceptedEvents(), which lists the two kept ones
    // in order of arrival.
    EXPECT_FALSE(accept(event("g2")));
    EXPECT_FALSE(accept(event("G1")));
    EXPECT_TRUE(accept(event("g1", Kind::pathChanged())));
    EXPECT_EQ(session.acceptedEvents(), (std::vector{event("g1"), event("g1", Kind::pathChanged())}));
}

TEST_F(RemoteTransportSessionTest, CloseIsCountedOnceAndFencesTheRecordedGeneration) {
    auto connecting = connect("g1");
    run();
    EXPECT_TRUE(accept(event("g1")));
    // Both closes are started before the runtime runs. Both succeed, yet the transport sees one
    // "close" and the count goes to 1, not 2.
    auto first = close();
    auto second = close();
    run();
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(session.closeCount(), 1);
    EXPECT_EQ(transport->calls, (Calls{"connect g1", "close"}));
    // Kept for inspection, but no longer accepting.
    EXPECT_EQ(session.generation(), RemoteConnectionGeneration("g1"));
    EXPECT_EQ(session.acceptedEvents().size(), 1U);
    // The recorded generation still equals the event's here, so a matching generation alone is not
    // enough: the session must also be open.
    EXPECT_FALSE(accept(event("g1")));
    auto sending = send(RemoteInputEvent::keyboardText(1, "a"));
    run();
    EXPECT_EQ(errorCode(sending.error()), "remote_transport_closed");
    EXPECT_EQ(transport->sent.size(), 0U);
}

TEST_F(RemoteTransportSessionTest, ReconnectClosesInBetweenWithoutCountingAndForgetsTheFirstGeneration) {
    auto first = connect("g1");
    run();
    EXPECT_TRUE(accept(event("g1")));
    // Connecting over an open connection closes the old one first, so the transport sees "close"
    // between the two connects. That internal close leaves closeCount() at 0, and the new connect
    // empties the list of accepted events.
    auto second = connect("g2");
    run();
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(transport->calls, (Calls{"connect g1", "close", "connect g2"}));
    EXPECT_EQ(session.closeCount(), 0);
    EXPECT_TRUE(session.acceptedEvents().empty());
    EXPECT_FALSE(accept(event("g1")));
    EXPECT_TRUE(accept(event("g2")));
    // A connect after a close does not close the transport again.
    auto closing = close();
    // Started while the close is still pending, yet the order holds: one "close" is added, then
    // "connect g3". The count rises to 1 for the explicit close alone.
    auto third = connect("g3");
    run();
    EXPECT_EQ(transport->calls, (Calls{"connect g1", "close", "connect g2", "close", "connect g3"}));
    EXPECT_EQ(session.closeCount(), 1);
}

TEST_F(RemoteTransportSessionTest, EventsArrivingWhileTheTransportConnectsAreKept) {
    // Has to be set before the session connects, because the transport reads it when its own
    // connect runs.
    transport->holdConnects = true;
    auto connecting = connect("g1");
    run();
    ASSERT_EQ(transport->heldConnects(), 1U);
    // The generation is recorded before the transport's connect finishes. Otherwise a candidate
    // that arrives during the wait would match nothing and be lost.
    EXPECT_EQ(session.generation(), RemoteConnectionGeneration("g1"));
    EXPECT_TRUE(accept(event("g1", Kind::localCandidate())));
    transport->finishConnect();
    run();
    EXPECT_TRUE(connecting.succeeded());
    EXPECT_EQ(session.acceptedEvents(), std::vector{event("g1", Kind::localCandidate())});
}

TEST_F(RemoteTransportSessionTest, AFailedConnectLeavesTheSessionClosed) {
    transport->connectError = std::make_exception_ptr(RemoteTransportError::adapterUnavailable());
    auto connecting = connect("g1");
    run();
    EXPECT_EQ(errorCode(connecting.error()), "remote_transport_adapter_unavailable");
    EXPECT_EQ(session.generation(), std::nullopt);
    EXPECT_FALSE(accept(event("g1")));
    // The failure put the generation back to absent, and again that does not match the empty text.
    EXPECT_FALSE(accept(event("")));
    auto sending = send(RemoteInputEvent::keyboardText(1, "a"));
    auto closing = close();
    run();
    EXPECT_EQ(errorCode(sending.error()), "remote_transport_closed");
    EXPECT_EQ(session.closeCount(), 0);
    // Neither the refused send nor the close after the failure reached the transport; the failed
    // connect is its single recorded call.
    EXPECT_EQ(transport->calls, Calls{"connect g1"});
}

TEST_F(RemoteTransportSessionTest, AFailedConnectKeepsTheCountAndWhatArrivedMeanwhile) {
    // This round brings the close count to 1, so that the failure below has a value it could
    // wrongly reset.
    auto first = connect("g1");
    auto closing = close();
    run();
    ASSERT_EQ(session.closeCount(), 1);
    transport->holdConnects = true;
    auto second = connect("g2");
    run();
    EXPECT_TRUE(accept(event("g2", Kind::localDescription())));
    // Fails the held connect after one event was already accepted. The generation is cleared and
    // new events are refused, but the accepted event and the count of 1 remain.
    transport->finishConnect(std::make_exception_ptr(RemoteTransportError::transportConnectTimeout()));
    run();
    EXPECT_EQ(errorCode(second.error()), "remote_transport_connect_timeout");
    EXPECT_EQ(session.generation(), std::nullopt);
    EXPECT_EQ(session.closeCount(), 1);
    EXPECT_EQ(session.acceptedEvents(), std::vector{event("g2", Kind::localDescription())});
    EXPECT_FALSE(accept(event("g2")));
}

TEST_F(RemoteTransportSessionTest, AConnectThatWasReplacedWhileWaitingDoesNotCloseItsSuccessor) {
    // Both connects wait in the transport's queue, "g1" ahead of "g2". finishConnect() settles the
    // oldest, so its first call below fails "g1" and its second completes "g2".
    transport->holdConnects = true;
    auto first = connect("g1");
    run();
    auto second = connect("g2");
    run();
    EXPECT_EQ(transport->calls, (Calls{"connect g1", "close", "connect g2"}));
    // The transport gives up on the first connect once it was closed under it.
    transport->finishConnect(std::make_exception_ptr(RemoteTransportError::closed()));
    run();
    EXPECT_EQ(errorCode(first.error()), "remote_transport_closed");
    // The late failure of the first connect must clean up only if its own generation is still
    // current. Clearing unconditionally would wipe "g2" and refuse the event that follows.
    EXPECT_EQ(session.generation(), RemoteConnectionGeneration("g2"));
    EXPECT_TRUE(accept(event("g2")));
    transport->finishConnect();
    run();
    EXPECT_TRUE(second.succeeded());
    EXPECT_TRUE(accept(event("g2")));
    EXPECT_EQ(session.closeCount(), 0);
}

TEST_F(RemoteTransportSessionTest, DeliveryClassFollowsTheKind) {
    auto connecting = connect("g1");
    run();
    struct Case {
        const char* kind;
        RemoteInputDelivery delivery;
    };
    const auto disposable = RemoteInputDelivery::disposableUnordered();
    const auto reliable = RemoteInputDelivery::reliableOrdered();
    // The three pointer motion and scroll kinds may be dropped or reordered; the rest go reliably
    // and in order. Matching is by exact text, so "Pointer.Move" falls to the reliable default, as
    // does the unknown "custom.kind".
    const std::vector<Case> table{
        {"pointer.move", disposable},    {"pointer.absolute", disposable}, {"pointer.scroll", disposable},
        {"pointer.button", reliable},    {"keyboard.key", reliable},       {"keyboard.text", reliable},
        {"display.select", reliable},    {"agent.observe", reliable},      {"Pointer.Move", reliable},
        {"custom.kind", reliable},
    };
    for (const Case& c : table) {
        RemoteInputEvent input;
        input.kind = RemoteInputKind(c.kind);
        auto sending = send(input);
        run();
        EXPECT_TRUE(sending.succeeded()) << c.kind;
        // Stops the test before back() is called on an empty vector, which would be undefined.
        // Since the loop runs to idle after each send, back() is the entry of the current case.
        ASSERT_FALSE(transport->sent.empty());
        EXPECT_EQ(transport->sent.back().first, input) << c.kind;
        EXPECT_EQ(transport->sent.back().second, c.delivery) << c.kind;
    }
}

TEST_F(RemoteTransportSessionTest, TheTransportsSendFailureReachesTheCaller) {
    auto connecting = connect("g1");
    run();
    // Set after the connect has finished, so the send alone fails. The session hands the
    // transport's error code on unchanged instead of replacing it with one of its own.
    transport->sendError = std::make_exception_ptr(RemoteTransportError::dataChannelBackpressure());
    auto sending = send(RemoteInputEvent::keyboardText(1, "a"));
    run();
    EXPECT_EQ(errorCode(sending.error()), "webrtc_reliable_data_channel_backpressure");
}

}  // namespace
}  // namespace lumorra::protocol
