#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraNetwork/local/NetworkLocalServer.h"
#include "LumorraNetwork/peer/NetworkStreamCodec.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "tests/support/AgentCoreHarness.h"
#include "tests/support/LocalSocketClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::device;
using testing::LocalSocketClient;
using testing::RecordingConnection;
using lumorra::testing::TestTask;
using Strings = std::vector<std::string>;
using Control = NetworkStreamControl;
using Bytes = std::vector<std::uint8_t>;

core::asio::awaitable<void> keep(std::shared_ptr<std::vector<Bytes>> sent, Bytes message) {
    sent->push_back(std::move(message));
    co_return;
}
core::asio::awaitable<std::uint64_t> nothingBuffered() { co_return 0; }
core::asio::awaitable<void> nothingToClose() { co_return; }

// A stream over a channel that keeps the controls the stream sends.
struct RecordedStream {
    std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();
    std::shared_ptr<NetworkStream> stream;

    std::vector<Control> controls() const {
        std::vector<Control> out;
        for (const Bytes& message : *sent) {
            NetworkStreamMessage decoded = NetworkStreamCodec::decode(message);
            if (const auto* control = std::get_if<Control>(&decoded.value)) out.push_back(*control);
        }
        return out;
    }
    // The payload sent before the first control after it, and whether a fin came next.
    std::string payload() const {
        std::string out;
        for (const Bytes& message : *sent) {
            NetworkStreamMessage decoded = NetworkStreamCodec::decode(message);
            if (const auto* data = std::get_if<Bytes>(&decoded.value)) out.append(data->begin(), data->end());
        }
        return out;
    }
    bool finished() const {
        const std::vector<Control> all = controls();
        return std::count(all.begin(), all.end(), Control{Control::Fin{}}) == 1;
    }
};

Bytes dataMessage(const std::string& text) { return NetworkStreamCodec::encode({Bytes(text.begin(), text.end())}); }
Bytes finMessage() { return NetworkStreamCodec::encode({Control{Control::Fin{}}}); }

std::string patterned(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

json connectRequest(const std::string& deviceId, json extra = json::object()) {
    json request = {{"op", "connect"}, {"deviceId", deviceId}, {"service", "device"}};
    request.update(extra);
    return request;
}

NetworkSessionGrant grantOf(const std::string& sessionId, NetworkPeerInfo target) { return {sessionId, {}, std::move(target)}; }

// The core signed in with a cloud link up, served on a real socket; the cloud and the peers are scripted, each
// stream the peer opens is recorded.
class NetworkAgentCoreConnectTest : public ::testing::Test, public testing::AgentCoreHarness {
protected:
    NetworkAgentCoreConnectTest() {
        server = std::make_unique<NetworkLocalServer>(home.path() / ".lumorra/network/agent.sock", core, io.get_executor(),
                                                      std::make_shared<platform::SystemPeerIdentity>(), clock);
        server->start();
        ports->openStream = [this](NetworkStreamOpen) -> core::asio::awaitable<NetworkOpenedStream> {
            if (openFailure) std::rethrow_exception(openFailure);
            RecordedStream recorded = newStream();
            opened.push_back(recorded);
            co_return NetworkOpenedStream{recorded.stream, NetworkPath::tailnet};
        };
    }
    void TearDown() override {
        // A bridged stream's pump waits on it until it ends.
        for (const auto& stream : made_) {
            std::string reason = "done";
            run(stream->terminate(std::move(reason)));
        }
        for (const auto& connection : connections_) connection->close();
        clock.runUntilIdle();
        server.reset();
        clock.runUntilIdle();
    }

    void signedInAndOnline() {
        signIn();
        run(core->cloudStateChanged(NetworkCloudState::offline));
        frames();
    }
    json ask(const json& request) {
        LocalSocketClient client(home.path() / ".lumorra/network/agent.sock", [this] { clock.runUntilIdle(); });
        client.send(request.dump() + "\n");
        const std::optional<std::string> line = client.line();
        EXPECT_TRUE(client.closedByServer());
        return line ? json::parse(*line) : json();
    }
    std::shared_ptr<RecordingConnection> newConnection() {
        connections_.push_back(std::make_shared<RecordingConnection>());
        return connections_.back();
    }
    RecordedStream newStream() {
        RecordedStream recorded;
        recorded.stream = NetworkStream::make(
            core::Uuid::random(), [sent = recorded.sent](Bytes message) { return keep(sent, std::move(message)); },
            [] { return nothingBuffered(); }, [] { return nothingToClose(); }, io.get_executor(), clock);
        made_.push_back(recorded.stream);
        return recorded;
    }
    std::filesystem::path socketPath() const { return home.path() / ".lumorra/network/agent.sock"; }
    // A client on the socket whose "connect" to "peer-1" succeeded: the bridged stream is opened.back().
    std::unique_ptr<LocalSocketClient> bridgedClient() {
        ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
        auto client = std::make_unique<LocalSocketClient>(socketPath(), [this] { clock.runUntilIdle(); });
        client->send(connectRequest("peer-1").dump() + "\n");
        for (int i = 0; i < 1000 && !ports->peer("s-1"); ++i) client->pending();
        ready("s-1", NetworkPath::lan);
        const std::optional<std::string> line = client->line();
        EXPECT_TRUE(line && json::parse(*line)["ok"] == true) << line.value_or("(none)");
        return client;
    }
    // Pumps the server and the client until the condition holds (a bound only against a hang).
    template <class Condition>
    bool pumpUntil(LocalSocketClient& client, Condition condition) {
        for (int i = 0; i < 20'000 && !condition(); ++i) client.pending();
        return condition();
    }
    json outgoingEntry() {
        const json status = run(core->status());
        return status["outgoing"].empty() ? json() : status["outgoing"][0];
    }
    TestTask<bool> connect(const std::shared_ptr<RecordingConnection>& connection, json request) {
        return start(core->handle(std::move(request), connection));
    }
    void ready(const std::string& sessionId, NetworkPath path) {
        const auto peer = ports->peer(sessionId);
        ASSERT_TRUE(peer) << "no session " << sessionId;
        run(peer->ports.event({NetworkPeerEvent::Ready{path}}));
    }
    // The one line a connection got.
    static json replyOf(const RecordingConnection& connection) {
        const auto lines = connection.lines();
        EXPECT_EQ(lines.size(), 1u) << connection.written;
        return lines.empty() ? json() : lines.front();
    }
    bool logged(const std::string& line) const {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }

    std::unique_ptr<NetworkLocalServer> server;
    std::vector<RecordedStream> opened;
    std::exception_ptr openFailure;

private:
    std::vector<std::shared_ptr<RecordingConnection>> connections_;
    std::vector<std::shared_ptr<NetworkStream>> made_;
};

TEST_F(NetworkAgentCoreConnectTest, RefusalsRunInOrderBeforeAnyCloudRequest) {
    const json invalid = {{"ok", false}, {"error", "invalid_request"}};
    EXPECT_EQ(ask(connectRequest("peer-1")), (json{{"ok", false}, {"error", "signed_out"}}));
    signedInAndOnline();
    const struct {
        json request;
        std::string error;
    } cases[] = {
        {connectRequest(""), "invalid_request"},
        {{{"op", "connect"}, {"deviceId", "peer-1"}}, "invalid_request"},
        {connectRequest("peer-1", {{"service", "x"}}), "invalid_request"},
        {connectRequest("peer-1", {{"service", 5}}), "invalid_request"},
        {{{"op", "connect"}, {"deviceId", 7}, {"service", "device"}}, "invalid_request"},
        {connectRequest("dev-1"), "self_target"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ask(row.request), (json{{"ok", false}, {"error", row.error}})) << row.request.dump();
    }
    const struct {
        NetworkCloudState state;
        std::string error;
    } states[] = {{NetworkCloudState::disabled, "network_disabled"}, {NetworkCloudState::unsupported, "network_unsupported"},
                  {NetworkCloudState::unenrolled, "unenrolled"}, {NetworkCloudState::signedOut, "signed_out"}};
    for (const auto& row : states) {
        run(core->cloudStateChanged(row.state));
        EXPECT_EQ(ask(connectRequest("peer-1")), (json{{"ok", false}, {"error", row.error}})) << wireText(row.state);
        // The link state wins over the own device.
        EXPECT_EQ(ask(connectRequest("dev-1")), (json{{"ok", false}, {"error", row.error}})) << wireText(row.state);
    }
    EXPECT_TRUE(ports->client->sessionRequests.empty());
    EXPECT_TRUE(ports->peers.empty());
}

TEST_F(NetworkAgentCoreConnectTest, ConcurrentConnectsShareOneCreatedSessionWithTheirOwnStreams) {
    signedInAndOnline();
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1", "Phone")); });
    ports->client->grantGate = std::make_shared<core::Promise<std::monostate>>();
    const auto first = newConnection();
    const auto second = newConnection();
    TestTask<bool> one = connect(first, connectRequest("peer-1", {{"initiator", {{"kind", "cli"}, {"label", "ssh"}}}}));
    TestTask<bool> two = connect(second, connectRequest("peer-1", {{"initiator", {{"kind", 5}, {"other", "x"}}}}));
    EXPECT_EQ(ports->client->sessionRequests, Strings{"peer-1"});
    ports->client->grantGate->setValue({});
    clock.runUntilIdle();
    const auto peer = ports->peer("s-1");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->config.role, NetworkRole::source);
    EXPECT_FALSE(one.done());
    EXPECT_TRUE(first->written.empty());

    ready("s-1", NetworkPath::lan);
    ASSERT_TRUE(one.done() && two.done());
    const json success = {{"ok", true}, {"path", "lan"}, {"sessionId", "s-1"},
                          {"target", {{"deviceId", "peer-1"}, {"name", "Phone"}}}};
    EXPECT_EQ(replyOf(*first), success);
    EXPECT_EQ(replyOf(*second), success);
    ASSERT_EQ(peer->opens.size(), 2u);
    EXPECT_EQ(peer->opens[0], (NetworkStreamOpen{"device", "cli", "ssh", {}}));
    EXPECT_EQ(peer->opens[1], (NetworkStreamOpen{"device", "unknown", "", {}}));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].stream, opened[1].stream);
    EXPECT_EQ(run(core->liveStreams()), 2);
    EXPECT_EQ(ports->client->sessionRequests.size(), 1u);

    // A later connect reuses the live session without asking the cloud.
    const auto third = newConnection();
    run(core->handle(connectRequest("peer-1"), third));
    EXPECT_EQ(replyOf(*third)["sessionId"], "s-1");
    EXPECT_EQ(ports->client->sessionRequests.size(), 1u);
}

// A known session that can carry no new stream (its peer closed, or given up after its link was lost) is not
// taken again: the connect ends it, telling the cloud, and asks for a new one, as the device may have come back
// under a new session.
TEST_F(NetworkAgentCoreConnectTest, AConnectStartsANewSessionWhenTheKnownOneCannotCarryAStream) {
    signedInAndOnline();
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
    const auto first = newConnection();
    TestTask<bool> one = connect(first, connectRequest("peer-1"));
    ready("s-1", NetworkPath::lan);
    ASSERT_TRUE(one.done());
    EXPECT_EQ(replyOf(*first)["sessionId"], "s-1");

    ports->peer("s-1")->linkUsable = false;
    ports->client->grants.push_back([] { return grantOf("s-2", device("peer-1")); });
    const auto second = newConnection();
    TestTask<bool> two = connect(second, connectRequest("peer-1"));
    EXPECT_EQ(ports->client->sessionRequests, (Strings{"peer-1", "peer-1"}));
    ASSERT_TRUE(ports->peer("s-2"));
    EXPECT_FALSE(two.done());  // the new session is not ready yet
    ready("s-2", NetworkPath::lan);
    ASSERT_TRUE(two.done());
    EXPECT_EQ(replyOf(*second)["sessionId"], "s-2");
    EXPECT_EQ(ports->peer("s-1")->opens.size(), 1u);
    const json outgoing = run(core->status())["outgoing"];
    ASSERT_EQ(outgoing.size(), 1u);
    EXPECT_EQ(outgoing[0]["sessionId"], "s-2");
    EXPECT_TRUE(logged("session end role=source reason=network_lost streams=1"));
    EXPECT_EQ(ports->peer("s-1")->calls.back(), "close(network_lost)");
    const Strings sent = frames();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "close_session(s-1,network_lost)"), sent.end());
}

TEST_F(NetworkAgentCoreConnectTest, CloudFailuresAreOnlyReportedAndTheNextConnectAsksAgain) {
    signedInAndOnline();
    const struct {
        NetworkCloudError error;
        std::string line;
    } cases[] = {
        {NetworkCloudError::refused("busy", 30), R"({"error":"busy","ok":false,"retryAfterSeconds":30})"},
        {NetworkCloudError::refused("busy"), R"({"error":"busy","ok":false})"},
        {NetworkCloudError::transport(), R"({"error":"cloud_offline","ok":false})"},
        {NetworkCloudError::unauthorized(), R"({"error":"unenrolled","ok":false})"},
        {NetworkCloudError::unsupported(), R"({"error":"network_unsupported","ok":false})"},
        {NetworkCloudError::disabled(), R"({"error":"network_disabled","ok":false})"},
    };
    std::size_t asked = 0;
    for (const auto& row : cases) {
        ports->client->grants.push_back([error = row.error]() -> NetworkSessionGrant { throw error; });
        const auto connection = newConnection();
        TestTask<bool> task = connect(connection, connectRequest("peer-1"));
        ASSERT_TRUE(task.done());
        EXPECT_FALSE(task.value());
        EXPECT_EQ(connection->written, row.line + "\n");
        EXPECT_EQ(ports->client->sessionRequests.size(), ++asked);
    }
    EXPECT_TRUE(ports->peers.empty());
}

TEST_F(NetworkAgentCoreConnectTest, AChangedOrUnreadablePinRefusesTheGrantedSession) {
    signedInAndOnline();
    const auto indicator = newConnection();
    EXPECT_TRUE(run(core->handle({{"op", "indicator"}}, indicator)));
    pins->trust("acct-1", "peer-1", "nk_old");
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
    const auto connection = newConnection();
    connect(connection, connectRequest("peer-1"));
    EXPECT_EQ(replyOf(*connection), (json{{"ok", false}, {"error", "peer_key_changed"}}));
    EXPECT_EQ(frames(), Strings{"close_session(s-1,peer_key_changed)"});
    std::vector<json> notices;
    for (const json& line : indicator->lines()) {
        if (line.value("event", "") == "peer_key_changed") notices.push_back(line);
    }
    EXPECT_EQ(notices, (std::vector<json>{{{"event", "peer_key_changed"},
                                           {"keyId", "nk_keypeer-1"},
                                           {"peer", {{"deviceId", "peer-1"}, {"name", ""}}},
                                           {"role", "target"}}}));
    EXPECT_TRUE(logged("refused reason=peer_key_changed role=target"));
    EXPECT_TRUE(ports->peers.empty());

    // A pins file that cannot be read: the same answer, no indicator line.
    std::filesystem::remove(pinsFile());
    std::filesystem::create_directories(pinsFile());
    const std::string before = indicator->written;
    ports->client->grants.push_back([] { return grantOf("s-2", device("peer-2")); });
    const auto other = newConnection();
    connect(other, connectRequest("peer-2"));
    EXPECT_EQ(replyOf(*other), (json{{"ok", false}, {"error", "peer_key_changed"}}));
    EXPECT_EQ(frames(), Strings{"close_session(s-2,peer_key_changed)"});
    EXPECT_EQ(indicator->written.find("peer_key_changed", before.size()), std::string::npos);
    EXPECT_TRUE(ports->peers.empty());
}

// A session not ready within a connect's wait is not waited on again (its offer may never be read, as when the
// other device slept or was stopped while it came): the next connect ends it, telling the cloud, and asks for a
// new one. One still within that wait is shared, and a client that hangs up while it waits gets nothing.
TEST_F(NetworkAgentCoreConnectTest, ASessionNotReadyWithinTheWaitIsEndedByTheNextConnectWhichAsksForANewOne) {
    signedInAndOnline();
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
    const auto waiting = newConnection();
    TestTask<bool> timedOut = connect(waiting, connectRequest("peer-1"));
    clock.advance(29'999ms);
    EXPECT_FALSE(timedOut.done());
    clock.advance(1ms);
    ASSERT_TRUE(timedOut.done());
    EXPECT_EQ(replyOf(*waiting), (json{{"ok", false}, {"error", "connect_timeout"}}));
    frames();

    ports->client->grants.push_back([] { return grantOf("s-2", device("peer-1")); });
    const auto later = newConnection();
    TestTask<bool> next = connect(later, connectRequest("peer-1"));
    ASSERT_EQ(ports->client->sessionRequests, (Strings{"peer-1", "peer-1"}));
    ASSERT_TRUE(ports->peer("s-2"));
    EXPECT_EQ(ports->peer("s-1")->calls.back(), "close(connect_timeout)");
    const Strings sent = frames();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "close_session(s-1,connect_timeout)"), sent.end());
    EXPECT_TRUE(logged("session end role=source reason=connect_timeout streams=0"));

    clock.advance(29s);
    const auto leaving = newConnection();
    TestTask<bool> left = connect(leaving, connectRequest("peer-1"));
    leaving->closed = true;
    ready("s-2", NetworkPath::turn);
    ASSERT_TRUE(next.done() && left.done());
    EXPECT_EQ(replyOf(*later)["sessionId"], "s-2");
    EXPECT_EQ(replyOf(*later)["path"], "turn");
    EXPECT_FALSE(left.value());
    EXPECT_TRUE(leaving->written.empty());
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(ports->client->sessionRequests.size(), 2u);
}

// An open that fails on a session taken again for want of an answer or a path gives that session up and is tried
// once more on a new one from the cloud; a refusal by the far side or a full session is answered at once. On a
// session that still carries another stream only a closed link or peer says the session is dead: an open nobody
// answered in time is that stream's failure alone, answered at once, and the session with its stream stays.
TEST_F(NetworkAgentCoreConnectTest, StreamOpenFailuresAreAnsweredWithTheirCodesAfterOneTryOnANewSession) {
    signedInAndOnline();
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
    TestTask<bool> first = connect(newConnection(), connectRequest("peer-1"));
    ready("s-1", NetworkPath::direct);
    ASSERT_TRUE(first.done());
    const std::exception_ptr timedOut = std::make_exception_ptr(NetworkPeerError::openTimeout());
    const std::exception_ptr notReady = std::make_exception_ptr(NetworkPeerError::notReady());
    const std::exception_ptr engine = std::make_exception_ptr(std::runtime_error("engine"));
    const std::exception_ptr stopped = std::make_exception_ptr(NetworkPeerError::closed("stopped_by_target"));
    const struct {
        std::exception_ptr error;
        std::string code;
        bool otherStreams;
        bool anotherSession;
    } cases[] = {
        {std::make_exception_ptr(NetworkPeerError::streamLimit()), "stream_limit", false, false},
        {std::make_exception_ptr(NetworkPeerError::refused("service_unavailable")), "service_unavailable", false, false},
        {stopped, "stopped_by_target", false, true},
        {timedOut, "connect_timeout", false, true},
        {notReady, "network_lost", false, true},
        {engine, "network_lost", false, true},
        {timedOut, "connect_timeout", true, false},
        {notReady, "network_lost", true, false},
        {engine, "network_lost", true, false},
        {stopped, "stopped_by_target", true, true},
    };
    int sessions = 1;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.code + (row.otherStreams ? " beside another stream" : ""));
        openFailure = row.error;
        const std::string given = "s-" + std::to_string(sessions);
        const std::string fresh = "s-" + std::to_string(sessions + 1);
        ports->peer(given)->streams = row.otherStreams ? 1 : 0;
        frames();
        ports->client->grants.push_back([fresh] { return grantOf(fresh, device("peer-1")); });
        const auto connection = newConnection();
        TestTask<bool> task = connect(connection, connectRequest("peer-1"));
        const Strings& calls = ports->peer(given)->calls;
        if (row.anotherSession) {
            ASSERT_TRUE(ports->peer(fresh));
            EXPECT_EQ(calls.back(), "close(" + row.code + ")");
            ready(fresh, NetworkPath::direct);
            ++sessions;
        } else {
            ports->client->grants.clear();
            EXPECT_FALSE(ports->peer(fresh));
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "close(" + row.code + ")"), 0);
            EXPECT_TRUE(frames().empty());
            EXPECT_EQ(run(core->status())["outgoing"][0]["sessionId"], given);
        }
        ASSERT_TRUE(task.done());
        EXPECT_FALSE(task.value());
        // Once more at most: the failure on the new session is the answer.
        EXPECT_EQ(replyOf(*connection), (json{{"ok", false}, {"error", row.code}}));
        EXPECT_EQ(ports->client->sessionRequests.size(), static_cast<std::size_t>(sessions));
    }
}

// A machine that sleeps longer than the readiness wait does not make a session a connect still waits on look
// as if it never became ready: the wait stops in sleep, and so does the session's age held against it.
TEST_F(NetworkAgentCoreConnectTest, ASleepLongerThanTheWaitLeavesASessionAConnectStillWaitsOnAlone) {
    signedInAndOnline();
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
    const auto first = newConnection();
    TestTask<bool> one = connect(first, connectRequest("peer-1"));
    clock.advance(5s);
    clock.suspend(60s);
    const auto second = newConnection();
    TestTask<bool> two = connect(second, connectRequest("peer-1"));
    EXPECT_EQ(ports->client->sessionRequests, Strings{"peer-1"});
    EXPECT_FALSE(one.done()) << first->written;
    const Strings sent = frames();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "close_session(s-1,connect_timeout)"), 0);
    ready("s-1", NetworkPath::lan);
    ASSERT_TRUE(one.done() && two.done());
    EXPECT_EQ(replyOf(*first)["sessionId"], "s-1");
    EXPECT_EQ(replyOf(*second)["sessionId"], "s-1");
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(NetworkAgentCoreConnectTest, AFailedReplyFailsTheOpenedStream) {
    signedInAndOnline();
    ports->client->grants.push_back([] { return grantOf("s-1", device("peer-1")); });
    const auto connection = newConnection();
    connection->failWrites = true;
    TestTask<bool> task = connect(connection, connectRequest("peer-1"));
    ready("s-1", NetworkPath::lan);
    ASSERT_TRUE(task.done());
    EXPECT_FALSE(task.value());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].controls(), std::vector<Control>{Control{Control::Error{"source_closed"}}});
}

// ---- the bridge ----------------------------------------------------------------------------------------

TEST_F(NetworkAgentCoreConnectTest, TheClientsBytesAndHalfCloseReachThePeerWhileTheAnswerStillComesBack) {
    signedInAndOnline();
    const auto client = bridgedClient();
    ASSERT_EQ(opened.size(), 1u);
    const RecordedStream& stream = opened[0];
    const std::string request = patterned(1 << 20);
    client->send(request);
    client->finishSending();
    ASSERT_TRUE(pumpUntil(*client, [&] { return stream.finished(); }));
    EXPECT_EQ(stream.payload().size(), request.size());
    EXPECT_TRUE(stream.payload() == request);
    EXPECT_EQ(stream.controls(), std::vector<Control>{Control{Control::Fin{}}});

    const std::string answer = patterned(64 * 1024);
    run(stream.stream->route(dataMessage(answer)));
    run(stream.stream->route(finMessage()));
    EXPECT_TRUE(client->closedByServer());
    EXPECT_TRUE(client->pending() == answer);
    // Both directions finished: the stream ended cleanly.
    EXPECT_EQ(run(stream.stream->terminal()), std::optional<std::string>("finished"));
    const json entry = outgoingEntry();
    EXPECT_EQ(entry["bytesSent"], 1 << 20);
    EXPECT_EQ(entry["bytesReceived"], 64 * 1024);
}

TEST_F(NetworkAgentCoreConnectTest, APeerFinishingFirstHalfClosesTheSocketAndTheClientCanStillSend) {
    signedInAndOnline();
    const auto client = bridgedClient();
    const RecordedStream& stream = opened.at(0);
    run(stream.stream->route(dataMessage("bye")));
    run(stream.stream->route(finMessage()));
    EXPECT_TRUE(client->closedByServer());
    EXPECT_EQ(client->pending(), "bye");
    EXPECT_FALSE(stream.finished());

    client->send("late");
    client->finishSending();
    ASSERT_TRUE(pumpUntil(*client, [&] { return stream.finished(); }));
    EXPECT_EQ(stream.payload(), "late");
}

TEST_F(NetworkAgentCoreConnectTest, AClientGoneWhileThePeerSendsFailsTheStreamStreamClosed) {
    signedInAndOnline();
    auto client = bridgedClient();
    const RecordedStream& stream = opened.at(0);
    client.reset();
    clock.runUntilIdle();
    run(stream.stream->route(dataMessage("are you there")));
    clock.runUntilIdle();
    const std::vector<Control> controls = stream.controls();
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.back(), Control{Control::Error{"stream_closed"}});
    EXPECT_EQ(run(stream.stream->terminal()), std::optional<std::string>("stream_closed"));
    EXPECT_EQ(outgoingEntry()["bytesReceived"], 0);
}

TEST_F(NetworkAgentCoreConnectTest, BytesMovedAfterTheSessionEndedCountNowhere) {
    signedInAndOnline();
    const auto client = bridgedClient();
    const RecordedStream& stream = opened.at(0);
    client->send("counted");
    ASSERT_TRUE(pumpUntil(*client, [&] { return stream.payload() == "counted"; }));
    EXPECT_EQ(outgoingEntry()["bytesSent"], 7);

    run(core->end("s-1", "network_lost", false));
    client->send("after");
    ASSERT_TRUE(pumpUntil(*client, [&] { return stream.payload() == "countedafter"; }));
    run(stream.stream->route(dataMessage("late answer")));
    client->pending();
    // A new session under the same id starts from nothing.
    run(core->startSession("s-1", NetworkRole::source, device("peer-1"), {}));
    clock.runUntilIdle();
    const json entry = run(core->status())["outgoing"];
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0]["bytesSent"], 0);
    EXPECT_EQ(entry[0]["bytesReceived"], 0);
}

// The pumps belong to the agent's runtime: a released core stops the counting, not the carrying, and the end
// of the runtime's group ends them, closing the client's connection, instead of leaving them waiting for good.
TEST_F(NetworkAgentCoreConnectTest, ThePumpsOutliveTheCoreAndEndWithTheRuntimesGroup) {
    signedInAndOnline();
    const auto client = bridgedClient();
    const RecordedStream& stream = opened.at(0);
    server.reset();  // connections already taken stay
    const std::weak_ptr<NetworkAgentCore> released = core;
    core.reset();
    clock.runUntilIdle();
    EXPECT_TRUE(released.expired());
    client->send("still carried");
    ASSERT_TRUE(pumpUntil(*client, [&] { return stream.payload() == "still carried"; }));

    streamPumps.reset();
    EXPECT_TRUE(client->closedByServer());
    EXPECT_FALSE(stream.finished());  // an end of the runtime, not of the client's input
}

// ---- accept ------------------------------------------------------------------------------------------

class NetworkAgentCoreAcceptTest : public NetworkAgentCoreConnectTest {
protected:
    // An incoming session "s-1" with a full lease and a registered service; the peer offers one stream.
    RecordedStream offered() {
        if (!serve) {
            signIn();
            policy("full");
            serve = newConnection();
            EXPECT_TRUE(run(core->handle(
                {{"op", "serve"}, {"service", "device"}, {"accountId", "acct-1"}, {"deviceId", "dev-1"}}, serve)));
            run(core->startSession("s-1", NetworkRole::target, device("src-1"), {}));
            ready("s-1", NetworkPath::lan);
        }
        RecordedStream recorded = newStream();
        run(ports->peer("s-1")->ports.event({NetworkPeerEvent::Incoming{recorded.stream, {"device", "cli", "", {}}}}));
        return recorded;
    }
    json accept(const std::string& streamId, bool* kept = nullptr) {
        const auto connection = newConnection();
        const bool result = run(core->handle({{"op", "accept"}, {"streamId", streamId}}, connection));
        if (kept) *kept = result;
        const auto lines = connection->lines();
        return lines.empty() ? json() : lines.front();
    }
    static std::string idOf(const RecordedStream& recorded) { return recorded.stream->id().lowerText(); }

    std::shared_ptr<RecordingConnection> serve;
};

TEST_F(NetworkAgentCoreAcceptTest, AnOfferedStreamIsTakenOnceWhateverTheOutcome) {
    const RecordedStream stream = offered();
    EXPECT_EQ(accept(idOf(stream)), (json{{"ok", true}}));
    EXPECT_EQ(stream.controls().front(), Control{Control::Opened{NetworkPath::lan}});
    const json unknown = {{"ok", false}, {"error", "unknown_stream"}};
    EXPECT_EQ(accept(idOf(stream)), unknown);
    EXPECT_EQ(ask({{"op", "accept"}}), unknown);
    EXPECT_EQ(ask({{"op", "accept"}, {"streamId", 3}}), unknown);
}

TEST_F(NetworkAgentCoreAcceptTest, AfterTheLeaseLapsedTheStreamIsRefusedAccessOff) {
    const RecordedStream stream = offered();
    clock.setWall(clock.wall() + 30'000ms);
    EXPECT_EQ(accept(idOf(stream)), (json{{"ok", false}, {"error", "access_off"}}));
    EXPECT_EQ(stream.controls(), std::vector<Control>{Control{Control::Refused{"access_off"}}});
    EXPECT_EQ(accept(idOf(stream)), (json{{"ok", false}, {"error", "unknown_stream"}}));
}

TEST_F(NetworkAgentCoreAcceptTest, AnEndedStreamOrAFailedReplyLeavesTheClientWithoutAnAnswer) {
    const RecordedStream ended = offered();
    run(ended.stream->channelClosed());
    bool kept = true;
    EXPECT_EQ(accept(idOf(ended), &kept), json());
    EXPECT_FALSE(kept);

    const RecordedStream unanswered = offered();
    const auto connection = newConnection();
    connection->failWrites = true;
    EXPECT_FALSE(run(core->handle({{"op", "accept"}, {"streamId", idOf(unanswered)}}, connection)));
    EXPECT_EQ(unanswered.controls().back(), Control{Control::Error{"service_unavailable"}});
}

}  // namespace
}  // namespace lumorra::network
