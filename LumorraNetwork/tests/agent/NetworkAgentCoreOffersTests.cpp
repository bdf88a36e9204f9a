/*
 * Drives a NetworkAgentCore through session offers, revocations, cloud signals and the streams a
 * peer reports, using fake peers, recorded connections and a clock moved by hand. Cloud frames
 * enter through receive, local requests through handle, and peer events through the callback the
 * core gave its peer. The answers are read from frames(), the connections' lines, the control
 * messages sent on a stream, the log lines and the activity entries. An offer needs an account,
 * then a lease, then a registered indicator, so tests set these up in that order. frames() hands
 * over what was queued since its last call, so a bare call throws away the output of the set-up.
 */
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraNetwork/peer/NetworkStreamCodec.h"
#include "tests/support/AgentCoreHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::device;
using testing::RecordingConnection;
using Strings = std::vector<std::string>;
using Control = NetworkStreamControl;
using Bytes = std::vector<std::uint8_t>;

// A stream over a channel that keeps what the stream sends.
struct RecordedStream {
    // Shared with the send callback inside the stream, so a copy of this struct and the stream
    // itself both point at the one list.
    std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();
    std::shared_ptr<NetworkStream> stream;

    std::vector<Control> controls() const {
        std::vector<Control> out;
        // std::get throws when a message decodes to something other than a control, so a test that
        // expects refusals also fails on unexpected data.
        for (const Bytes& message : *sent) out.push_back(std::get<Control>(NetworkStreamCodec::decode(message).value));
        return out;
    }
};

// Both parameters are taken by value: they live in the coroutine's frame and stay valid even if it
// first runs after the caller's lambda has returned.
core::asio::awaitable<void> keep(std::shared_ptr<std::vector<Bytes>> sent, Bytes message) {
    sent->push_back(std::move(message));
    co_return;
}
core::asio::awaitable<std::uint64_t> nothingBuffered() { co_return 0; }
core::asio::awaitable<void> nothingToClose() { co_return; }

// The event lines a connection got, but for the request's reply and the status pushes.
Strings notices(const RecordingConnection& connection) {
    Strings out;
    for (const std::string& event : connection.events()) {
        // A reply has no event name and shows up as an empty string here, which is why empty
        // entries are dropped along with the status pushes.
        if (!event.empty() && event != "status") out.push_back(event);
    }
    return out;
}

// Returns the first matching line. Without a match the result is a JSON null, and indexing it with
// a key yields another null, so the caller's comparison fails instead of throwing.
json noticeLine(const RecordingConnection& connection, const std::string& event) {
    for (const json& line : connection.lines()) {
        if (line.value("event", "") == event) return line;
    }
    return nullptr;
}

class NetworkAgentCoreOffersTest : public ::testing::Test, public testing::AgentCoreHarness {
protected:
    // Runs the offer to its end, so it suits cases that are decided at once. With a lease but no
    // indicator the core waits on the clock, and tests of that wait use start() and move the clock
    // themselves.
    void offer(const std::string& sessionId, NetworkPeerInfo source) {
        run(core->receive({NetworkAgentFrame::SessionOffered{sessionId, std::move(source), {}}}));
    }
    // A connection the core keeps waits on its fake read until closed; closing every one at the end lets those
    // waits finish instead of holding themselves alive.
    void TearDown() override {
        // Closing comes before running the clock dry: the pending reads can finish only once their
        // connection is closed, and they need that run to do so.
        for (const auto& connection : connections_) connection->close();
        clock.runUntilIdle();
    }
    // Connections handed to the core should come from here, because TearDown closes just those on
    // this list.
    std::shared_ptr<RecordingConnection> newConnection() {
        connections_.push_back(std::make_shared<RecordingConnection>());
        return connections_.back();
    }
    std::shared_ptr<RecordingConnection> registerIndicator() {
        auto connection = newConnection();
        // A result of true goes with a connection the core keeps, for an indicator as for a
        // service; the late accept further down is answered with false.
        EXPECT_TRUE(run(core->handle({{"op", "indicator"}}, connection)));
        return connection;
    }
    // Registers for the service "device", so a stream opened for that name reaches this connection
    // while one for "files" does not.
    std::shared_ptr<RecordingConnection> registerServe() {
        auto connection = newConnection();
        EXPECT_TRUE(run(core->handle({{"op", "serve"}, {"service", "device"}, {"accountId", "acct-1"}, {"deviceId", "dev-1"}},
                                     connection)));
        return connection;
    }
    RecordedStream newStream() {
        RecordedStream recorded;
        // The send callback owns a share of the list, not a reference to the local struct, since
        // the stream goes on using it after this method has returned.
        recorded.stream = NetworkStream::make(
            core::Uuid::random(), [sent = recorded.sent](Bytes message) { return keep(sent, std::move(message)); },
            [] { return nothingBuffered(); }, [] { return nothingToClose(); }, io.get_executor(), clock);
        return recorded;
    }
    // The peer of the session reports a stream the remote side opened.
    RecordedStream incoming(const std::string& sessionId, NetworkStreamOpen open) {
        RecordedStream recorded = newStream();
        // Goes through the event callback the core installed when it made the peer, so the session
        // must have one already. The run ends after the core has handled the event, which means an
        // immediate announcement or refusal can be checked right away.
        run(ports->peer(sessionId)->ports.event({NetworkPeerEvent::Incoming{recorded.stream, std::move(open)}}));
        return recorded;
    }
    // Signed in, a full lease, an indicator and a started incoming session "s-1" from "d-1".
    void acceptedSession() {
        // The indicator is registered before the offer; otherwise the offer would wait for one and
        // the run would not finish without the clock moving.
        signIn();
        policy("full");
        indicator = registerIndicator();
        offer("s-1", device("d-1", "Laptop"));
        // Drops what the set-up queued, so a test that uses this sees just the frames of its own
        // steps.
        frames();
    }

    std::shared_ptr<RecordingConnection> indicator;

private:
    std::vector<std::shared_ptr<RecordingConnection>> connections_;
};

// Access is decided before the key is looked at. That is why the pins file must not even come into
// being, and why no indicator is launched for an offer that is turned down anyway.
TEST_F(NetworkAgentCoreOffersTest, WithoutALeaseAnOfferIsRefusedAndThePinsAreNotTouched) {
    signIn();
    offer("s-1", device("d-1"));
    EXPECT_EQ(frames(), Strings{"close_session(s-1,access_off)"});
    EXPECT_FALSE(std::filesystem::exists(pinsFile()));
    EXPECT_EQ(ports->launches, 0);

    // Without an account nothing is answered at all.
    core = make();
    offer("s-2", device("d-1"));
    EXPECT_TRUE(frames().empty());
}

TEST_F(NetworkAgentCoreOffersTest, AFirstOfferIsPinnedAnnouncedAndStarted) {
    signIn();
    policy("full");
    indicator = registerIndicator();
    offer("s-1", device("d-1", "Laptop"));
    EXPECT_EQ(notices(*indicator), Strings{"first_connection"});
    EXPECT_EQ(noticeLine(*indicator, "first_connection")["source"], (json{{"deviceId", "d-1"}, {"name", "Laptop"}}));
    // The test device's key id is built from its id, so "d-1" carries "nk_keyd-1". Known means the
    // first offer stored that key for this account and device.
    EXPECT_TRUE(std::holds_alternative<NetworkPinVerdict::Known>(pins->check("acct-1", "d-1", "nk_keyd-1").value));
    const auto peer = ports->peer("s-1");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->config.role, NetworkRole::target);
    EXPECT_EQ(peer->calls, Strings{"start"});
    EXPECT_EQ(ports->launches, 0);

    // The same key again: no line; a known session id: nothing at all.
    offer("s-2", device("d-1", "Laptop"));
    offer("s-2", device("d-1", "Laptop"));
    EXPECT_EQ(notices(*indicator), Strings{"first_connection"});
    // Three more lines of offers would still count by id: "s-1" and "s-2" each made a peer, and
    // the repeated "s-2" made none.
    EXPECT_EQ(ports->peers.size(), 2u);
}

TEST_F(NetworkAgentCoreOffersTest, AChangedKeyIsRefusedAndTheOldPinKept) {
    signIn();
    policy("full");
    // Pins another key for the same device beforehand, so the offer's "nk_keyd-1" no longer
    // matches.
    pins->trust("acct-1", "d-1", "nk_old");
    indicator = registerIndicator();
    offer("s-1", device("d-1"));
    EXPECT_EQ(frames(), Strings{"close_session(s-1,peer_key_changed)"});
    ASSERT_EQ(notices(*indicator), Strings{"peer_key_changed"});
    // The whole line is compared, so an added or renamed field fails the test. The name is an
    // empty string because this device was made without one.
    EXPECT_EQ(noticeLine(*indicator, "peer_key_changed"), (json{{"event", "peer_key_changed"},
                                           {"keyId", "nk_keyd-1"},
                                           {"peer", {{"deviceId", "d-1"}, {"name", ""}}},
                                           {"role", "source"}}));
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "refused reason=peer_key_changed role=source"), logLines.end());
    // The refused key must not replace the stored one: checking the old key still gives Known, so
    // a later offer with it would match.
    EXPECT_TRUE(std::holds_alternative<NetworkPinVerdict::Known>(pins->check("acct-1", "d-1", "nk_old").value));
    EXPECT_TRUE(ports->peers.empty());
}

TEST_F(NetworkAgentCoreOffersTest, AnUnusablePinsFileRefusesWithoutAnIndicatorLine) {
    signIn();
    policy("full");
    std::filesystem::create_directories(pinsFile());  // a folder where the file should be
    indicator = registerIndicator();
    offer("s-1", device("d-1"));
    // The cloud gets the same reason as for a changed key. The difference is local: the indicator
    // hears nothing and the log says that the pins could not be read.
    EXPECT_EQ(frames(), Strings{"close_session(s-1,peer_key_changed)"});
    EXPECT_TRUE(notices(*indicator).empty());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "pins unreadable"), logLines.end());
}

TEST_F(NetworkAgentCoreOffersTest, WithoutAnIndicatorTheOfferLaunchesOneAndWaitsTenSeconds) {
    signIn();
    policy("full");
    // Started rather than run, because the offer stays suspended until an indicator registers or
    // the clock reaches the limit.
    auto offering = start(core->receive({NetworkAgentFrame::SessionOffered{"s-1", device("d-1"), {}}}));
    EXPECT_EQ(ports->launches, 1);
    // The limit is tested from both sides: at 9,999 ms the offer still waits, and one millisecond
    // later, at 10,000 ms, it has been refused.
    clock.advance(9'999ms);
    EXPECT_FALSE(offering.done());
    clock.advance(1ms);
    EXPECT_TRUE(offering.succeeded());
    EXPECT_EQ(frames(), Strings{"close_session(s-1,indicator_unavailable)"});
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "refused reason=indicator_unavailable"), logLines.end());
}

TEST_F(NetworkAgentCoreOffersTest, AnIndicatorThatRegistersWakesEveryWaitingOffer) {
    signIn();
    policy("full");
    auto first = start(core->receive({NetworkAgentFrame::SessionOffered{"s-1", device("d-1"), {}}}));
    auto second = start(core->receive({NetworkAgentFrame::SessionOffered{"s-2", device("d-2"), {}}}));
    EXPECT_FALSE(first.done());
    // Two seconds is well inside the ten-second limit, so both offers are still waiting when the
    // indicator arrives. One registration must wake them both, not just the first in line.
    clock.advance(2s);
    indicator = registerIndicator();
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
    EXPECT_TRUE(ports->peer("s-1"));
    EXPECT_TRUE(ports->peer("s-2"));
}

TEST_F(NetworkAgentCoreOffersTest, AnAccountSwitchDuringTheWaitTurnsTheOfferDown) {
    signIn();
    policy("full");
    auto offering = start(core->receive({NetworkAgentFrame::SessionOffered{"s-1", device("d-1"), {}}}));
    // The offer began waiting under the first account. The new account then gets a full lease and
    // an indicator of its own, so neither a missing lease nor a missing indicator can explain the
    // refusal below; what counts is that the account changed.
    run(core->setAccount(testing::accountRequest("acct-2")));
    policy("full");
    indicator = registerIndicator();
    EXPECT_TRUE(offering.succeeded());
    // Looks at the last frame alone, since signing in and switching accounts queue frames of their
    // own before it.
    EXPECT_EQ(frames().back(), "close_session(s-1,access_off)");
    EXPECT_TRUE(ports->peers.empty());
}

// Covers the three forms of the session list: an empty list ends nothing, a filled one ends the
// incoming sessions it names, and a missing one ends every incoming session. The acknowledgement
// comes last in each case and carries the number of the revoke it answers.
TEST_F(NetworkAgentCoreOffersTest, ARevokeEndsTheListedOrEveryIncomingSessionThenAcknowledges) {
    signIn();
    startSession("in-1", NetworkRole::target);
    startSession("in-2", NetworkRole::target);
    startSession("out", NetworkRole::source);
    frames();
    run(core->receive({NetworkAgentFrame::Revoke{std::vector<std::string>{}, "revoked", 3}}));
    EXPECT_EQ(frames(), Strings{"revoked_ack(3)"});
    // "out" is listed too, but this side is the source there, so it is passed over without a
    // frame. Just "in-2" is closed and reported.
    run(core->receive({NetworkAgentFrame::Revoke{std::vector<std::string>{"in-2", "out"}, "revoked", 4}}));
    EXPECT_EQ(frames(), (Strings{"close_session(in-2,revoked)", "session_report(in-2,closed,relay=0,reason=revoked)",
                                 "revoked_ack(4)"}));
    run(core->receive({NetworkAgentFrame::Revoke{std::nullopt, "key_revoked", 5}}));
    EXPECT_EQ(frames(), (Strings{"close_session(in-1,key_revoked)", "session_report(in-1,closed,relay=0,reason=key_revoked)",
                                 "revoked_ack(5)"}));
    EXPECT_EQ(ports->peer("in-1")->calls.back(), "close(key_revoked)");
    EXPECT_EQ(ports->peer("out")->calls, Strings{"start"});
    EXPECT_EQ(logLines.back(), "revoke reason=key_revoked");
}

TEST_F(NetworkAgentCoreOffersTest, SignalsClosesAndErrorsReachTheirSessionOnly) {
    signIn();
    const auto ready = startSession("ready", NetworkRole::target);
    const auto coming = startSession("coming", NetworkRole::source);
    // Makes one session ready and leaves the other connecting, since the core treats an error for
    // the two differently.
    run(ready->ports.event({NetworkPeerEvent::Ready{NetworkPath::lan}}));
    frames();

    run(core->receive({NetworkAgentFrame::Signal{"coming", {protocol::RemoteSignalMessage::Close{"x"}}}}));
    run(core->receive({NetworkAgentFrame::Signal{"unknown", {protocol::RemoteSignalMessage::Close{"x"}}}}));
    // One signal was for this session and one for an unknown id, so a count of one shows the
    // second was dropped rather than delivered here.
    EXPECT_EQ(coming->received.size(), 1u);

    // An error for a ready session, or without a session, changes nothing.
    run(core->receive({NetworkAgentFrame::Error{"boom", "ready"}}));
    run(core->receive({NetworkAgentFrame::Error{"boom", std::nullopt}}));
    run(core->receive({NetworkAgentFrame::DirectoryChanged{}}));
    EXPECT_TRUE(frames().empty());
    // This session is still connecting, so here the error does end it and its code becomes the
    // close reason.
    run(core->receive({NetworkAgentFrame::Error{"grant_expired", "coming"}}));
    EXPECT_EQ(frames(), (Strings{"close_session(coming,grant_expired)", "session_report(coming,closed,relay=0,reason=grant_expired)"}));
    EXPECT_EQ(coming->calls.back(), "close(grant_expired)");

    // A close from the cloud is not answered with one.
    run(core->receive({NetworkAgentFrame::SessionClosed{"ready", "source_closed"}}));
    // The report names a path because this session had become ready over lan; the one for "coming"
    // above has none.
    EXPECT_EQ(frames(), Strings{"session_report(ready,closed,path=lan,relay=0,reason=source_closed)"});
    EXPECT_EQ(ready->calls.back(), "close(source_closed)");
}

TEST_F(NetworkAgentCoreOffersTest, AStreamForNoServiceOrAnotherIsRefused) {
    acceptedSession();
    const RecordedStream none = incoming("s-1", {"device", "cli", "x", {}});
    EXPECT_EQ(none.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    const auto serve = registerServe();
    const RecordedStream other = incoming("s-1", {"files", "cli", "x", {}});
    EXPECT_EQ(other.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});

    // A stream of a session that has gone is refused the same way.
    const RecordedStream gone = newStream();
    // Taken before the session ends, so its event callback can still be called afterwards, like a
    // peer whose report arrives late.
    const auto peer = ports->peer("s-1");
    run(core->end("s-1", "x", false));
    run(peer->ports.event({NetworkPeerEvent::Incoming{gone.stream, {"device", "cli", "x", {}}}}));
    EXPECT_EQ(gone.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    EXPECT_EQ(serve->lines().size(), 1u);  // its reply only
}

TEST_F(NetworkAgentCoreOffersTest, AnOfferedStreamIsAnnouncedOnceLoggedAndRefusedWhenNotTakenInTime) {
    acceptedSession();
    const auto serve = registerServe();
    // The accept time is ten seconds per stream. This one is offered at 0 s and the second at 5 s,
    // so they are refused at 10 s and 15 s, which the clock steps below tell apart.
    const RecordedStream first = incoming("s-1", {"device", "ssh", "a/b", {"hop-1"}});
    ASSERT_EQ(serve->lines().size(), 2u);  // the reply, then the announcement
    const json line = serve->lines()[1];
    EXPECT_EQ(line, (json{{"event", "incoming"},
                          {"streamId", first.stream->id().lowerText()},
                          {"sessionId", "s-1"},
                          {"path", "direct"},
                          {"source", {{"deviceId", "d-1"}, {"name", "Laptop"}, {"keyId", "nk_keyd-1"}}},
                          {"initiator", {{"kind", "ssh"}, {"label", "a/b"}}}}));
    // Byte for byte: sorted keys at every level, "/" escaped.
    EXPECT_EQ(serve->written.substr(serve->written.find('\n') + 1),
              R"({"event":"incoming","initiator":{"kind":"ssh","label":"a\/b"},"path":"direct","sessionId":"s-1",)"
              R"("source":{"deviceId":"d-1","keyId":"nk_keyd-1","name":"Laptop"},"streamId":")" +
                  first.stream->id().lowerText() + "\"}\n");
    clock.advance(5s);
    const RecordedStream second = incoming("s-1", {"device", "ssh", "bob", {}});
    // Both streams count as live although neither has been accepted yet.
    EXPECT_EQ(run(core->liveStreams()), 2);

    const std::vector<json> entries = activityLines();
    // Two streams but one connect entry: it is written for the first stream of a session, and its
    // initiator and via come from that stream.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], "connect");
    EXPECT_EQ(entries[0]["initiator"], (json{{"kind", "ssh"}, {"label", "a/b"}}));
    EXPECT_EQ(entries[0]["via"], (json{"hop-1"}));
    EXPECT_EQ(entries[0]["detail"], (json{{"sessionId", "s-1"}, {"keyId", "nk_keyd-1"}}));

    clock.advance(5s);
    EXPECT_EQ(first.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    EXPECT_TRUE(second.controls().empty());
    clock.advance(5s);
    EXPECT_EQ(second.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});

    // The end's entry carries the initiator of the first stream.
    run(core->end("s-1", "idle", false));
    EXPECT_EQ(activityLines().back()["initiator"], (json{{"kind", "ssh"}, {"label", "a/b"}}));
    // The count includes both streams, although each was refused for want of an accept.
    EXPECT_EQ(activityLines().back()["detail"]["streams"], 2);
}

// No timer can be armed (the process is out of descriptors): the wait for the indicator and an offered stream's
// wait for its accept still end, at most a pause late, and what they guard is refused.
TEST_F(NetworkAgentCoreOffersTest, TheIndicatorAndAcceptWaitsEndAlthoughNoTimerCanBeArmed) {
    signIn();
    policy("full");
    clock.refuseContinuousWaits(true);
    auto offering = start(core->receive({NetworkAgentFrame::SessionOffered{"s-1", device("d-1"), {}}}));
    // Falling short of the limit by a millisecond must still leave the offer waiting, so a refused
    // timer may not end the wait early. The next step goes to 10,999 ms, which bounds the delay to
    // less than a second.
    clock.advance(9'999ms);
    EXPECT_FALSE(offering.done());
    clock.advance(1s);
    EXPECT_TRUE(offering.succeeded());
    EXPECT_EQ(frames(), Strings{"close_session(s-1,indicator_unavailable)"});

    indicator = registerIndicator();
    offer("s-2", device("d-1", "Laptop"));
    registerServe();
    const RecordedStream pending = incoming("s-2", {"device", "ssh", "a", {}});
    clock.advance(9'999ms);
    EXPECT_TRUE(pending.controls().empty());
    clock.advance(1s);
    EXPECT_EQ(pending.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    const auto late = newConnection();
    // The stream was refused and forgotten, so an accept that comes later gets unknown_stream and
    // its connection is not kept.
    EXPECT_FALSE(run(core->handle({{"op", "accept"}, {"streamId", pending.stream->id().lowerText()}}, late)));
    EXPECT_EQ(late->lines(), (std::vector<json>{{{"ok", false}, {"error", "unknown_stream"}}}));
}

TEST_F(NetworkAgentCoreOffersTest, ALoggedSessionsEndIsADisconnectEntryAndItsPendingStreamEndsSilently) {
    // A whole second and 999.6 ms: the fraction of a millisecond is dropped.
    clock.setWall(core::WallPoint(std::chrono::seconds(1'700'000'000)) + std::chrono::microseconds(999'600));
    signIn();
    policy("full");
    indicator = registerIndicator();
    offer("s-1", device("d-1"));
    registerServe();
    const RecordedStream pending = incoming("s-1", {"device", "ssh", "alice", {"hop-1"}});
    const json connect = activityLines().at(0);
    // The wall time is 1,700,000,000,999.6 ms, which is cut to 1,700,000,000,999 and not rounded
    // up to the next second.
    EXPECT_EQ(connect["at"], 1'700'000'000'999);
    EXPECT_EQ(connect["path"], "direct");
    EXPECT_EQ(connect["source"], (json{{"deviceId", "d-1"}, {"name", ""}}));

    clock.advance(1'500ms);
    // "Stopped" is not written as given: the reason filter turns it into network_lost, as the
    // entry below shows.
    run(core->end("s-1", "Stopped", true));
    const json entry = activityLines().at(1);
    // 1,500 ms after the start the wall time is 1,700,000,002,499.6 ms, again cut down. The via
    // list is empty here although the stream came with "hop-1"; the hop belongs to the connect
    // entry.
    EXPECT_EQ(entry, (json{{"v", 1},
                           {"at", 1'700'000'002'499},
                           {"source", {{"deviceId", "d-1"}, {"name", ""}}},
                           {"initiator", {{"kind", "ssh"}, {"label", "alice"}}},
                           {"via", json::array()},
                           {"transport", "p2p"},
                           {"path", "direct"},
                           {"kind", "disconnect"},
                           {"detail",
                            {{"sessionId", "s-1"}, {"ms", 1'500}, {"bytesIn", 0}, {"bytesOut", 0}, {"streams", 1},
                             {"reason", "network_lost"}}}}));
    // The stream went with its session: nothing reaches the peer, not even when its accept time runs out.
    clock.advance(10s);
    EXPECT_TRUE(pending.controls().empty());
}

TEST_F(NetworkAgentCoreOffersTest, WithoutALeaseOrWithAFailedAnnouncementTheStreamIsRefused) {
    acceptedSession();
    const auto serve = registerServe();
    // The announcement cannot be written, so the service will not learn of the stream. The refusal
    // comes at once, without the ten-second wait for an accept.
    serve->failWrites = true;
    const RecordedStream unwritten = incoming("s-1", {"device", "ssh", "a", {}});
    EXPECT_EQ(unwritten.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});

    // A session that never had a lease (started directly) gets no stream through either.
    core = make();
    signIn();
    registerServe();
    // Starting the session directly skips the lease check an offer goes through, so the refusal
    // must come from a check made for the stream itself. A service is registered, which is why the
    // reason is access_off and not service_unavailable.
    startSession("s-2", NetworkRole::target);
    const RecordedStream unleased = incoming("s-2", {"device", "ssh", "a", {}});
    EXPECT_EQ(unleased.controls(), std::vector<Control>{Control{Control::Refused{"access_off"}}});
}

TEST_F(NetworkAgentCoreOffersTest, TheServiceGoingEndsItsPendingStreams) {
    acceptedSession();
    const auto replaced = registerServe();
    const RecordedStream pending = incoming("s-1", {"device", "ssh", "a", {}});
    // A replaced service's end refuses nothing: the stream waits for the new one.
    const auto serve = registerServe();
    // Lets the core notice that the old connection has ended. Without this run the next checks
    // would pass even if that end wrongly refused the stream.
    clock.runUntilIdle();
    EXPECT_TRUE(replaced->closed);
    EXPECT_EQ(pending.controls(), std::vector<Control>{});
    // This is the service now in charge, so its end does refuse the waiting stream, and a stream
    // that comes later finds no service.
    serve->close();
    clock.runUntilIdle();
    EXPECT_EQ(pending.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
    const RecordedStream later = incoming("s-1", {"device", "ssh", "a", {}});
    EXPECT_EQ(later.controls(), std::vector<Control>{Control{Control::Refused{"service_unavailable"}}});
}

}  // namespace
}  // namespace lumorra::network
