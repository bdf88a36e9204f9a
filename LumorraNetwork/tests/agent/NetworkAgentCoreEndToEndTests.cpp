#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraNetwork/peer/NetworkPeer.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"
#include "tests/support/ScriptedAgentPorts.h"
#include "tests/support/ScriptedPeerSide.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using json = nlohmann::json;
using lumorra::testing::TestTask;
using testing::RecordingConnection;
using Bytes = std::vector<std::uint8_t>;
using Event = webrtc::DataChannelEngineEvent;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class Switchboard;

// One side's engine of a session between two agents of this process: once both sides have their descriptions
// the two are linked, and what one is told reaches the other as a working link would carry it. A side that was
// cut off (its process killed) hears nothing and is heard no more: its channels no longer open, and what is
// sent to it is lost.
class LinkedEngine final : public webrtc::DataChannelEngine {
public:
    LinkedEngine(asio::any_io_executor executor, Switchboard& board, std::string sessionId, NetworkRole role,
                 Bytes certificate)
        : relay_(std::move(executor), std::nullopt, std::nullopt),
          board_(board),
          sessionId_(std::move(sessionId)),
          role_(role),
          certificate_(std::move(certificate)) {}

    asio::awaitable<void> setEventHandler(EventHandler handler) override {
        relay_.setHandler(std::move(handler));
        co_return;
    }
    asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer>) override { co_return; }
    asio::awaitable<void> createChannel(std::string label) override;
    asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override;
    asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription) override;
    asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate) override { co_return; }
    asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer>) override { co_return; }
    asio::awaitable<void> restartIce() override { co_return; }
    asio::awaitable<void> send(Bytes data, std::string label) override;
    asio::awaitable<std::uint64_t> bufferedAmount(std::string) override { co_return 0; }
    asio::awaitable<std::optional<Bytes>> remoteCertificate() override { co_return remoteCertificate_; }
    asio::awaitable<void> closeChannel(std::string label) override;
    asio::awaitable<void> close() override {
        closed_ = true;
        relay_.end();
        co_return;
    }

    void emit(Event event) {
        if (closed_ || cut_) return;
        if (holding_) {
            if (std::holds_alternative<Event::Message>(event.value)) {
                held_.push_back(std::move(event));
                return;
            }
            // A channel that closes drops what it still held, as the real engine does.
            if (const auto* gone = std::get_if<Event::ChannelClosed>(&event.value)) {
                std::erase_if(held_, [&](const Event& message) {
                    return std::get<Event::Message>(message.value).label == gone->label;
                });
            }
        }
        relay_.emit(std::move(event));
    }
    // What reaches this side from now on stays on its way until released; a close still comes through at once.
    void holdMessages() { holding_ = true; }
    void releaseMessages() {
        holding_ = false;
        for (Event& event : std::exchange(held_, {})) relay_.emit(std::move(event));
    }
    // Both descriptions are here: the link is up on both sides, and every channel made so far opens.
    void link(const std::shared_ptr<LinkedEngine>& other);
    void cut() { cut_ = true; }
    bool complete() const { return hasLocal_ && hasRemote_; }
    bool linked() const { return linked_; }
    bool isCut() const { return cut_; }
    const Bytes& certificate() const { return certificate_; }

private:
    std::shared_ptr<LinkedEngine> other() const {
        const std::shared_ptr<LinkedEngine> other = other_.lock();
        return other && !other->cut_ && !cut_ ? other : nullptr;
    }
    // The far side learns of the channel first: what this side sends on it at once must find it there.
    void open(const std::string& label) {
        const auto far = other();
        if (!far) return;
        far->emit({Event::ChannelOpened{label}});
        emit({Event::ChannelOpened{label}});
    }

    webrtc::DataChannelEventRelay relay_;
    Switchboard& board_;
    const std::string sessionId_;
    const NetworkRole role_;
    const Bytes certificate_;
    std::optional<Bytes> remoteCertificate_;
    std::weak_ptr<LinkedEngine> other_;
    std::vector<std::string> pending_;
    bool hasLocal_ = false;
    bool hasRemote_ = false;
    bool linked_ = false;
    bool cut_ = false;
    bool closed_ = false;
    bool holding_ = false;
    std::vector<Event> held_;
};

// The engines of every session, by session id and role; links the two of a session when both are complete.
class Switchboard {
public:
    std::shared_ptr<LinkedEngine> make(asio::any_io_executor executor, const std::string& sessionId, NetworkRole role) {
        const auto serial = static_cast<std::uint8_t>(++made_);
        auto engine = std::make_shared<LinkedEngine>(std::move(executor), *this, sessionId, role,
                                                     Bytes{0x30, 0x03, 0x07, serial});
        engines_[{sessionId, role}] = engine;
        return engine;
    }
    std::shared_ptr<LinkedEngine> engine(const std::string& sessionId, NetworkRole role) const {
        const auto found = engines_.find({sessionId, role});
        return found == engines_.end() ? nullptr : found->second.lock();
    }
    void maybeLink(const std::string& sessionId) {
        const auto source = engine(sessionId, NetworkRole::source);
        const auto target = engine(sessionId, NetworkRole::target);
        if (!source || !target || !source->complete() || !target->complete() || source->linked()) return;
        if (source->isCut() || target->isCut()) return;
        source->link(target);
        target->link(source);
    }
    // The engines of these sessions' sides: what a killed process held.
    void cut(const std::vector<std::pair<std::string, NetworkRole>>& sides) {
        for (const auto& side : sides) {
            if (const auto found = engine(side.first, side.second)) found->cut();
        }
    }

private:
    std::map<std::pair<std::string, NetworkRole>, std::weak_ptr<LinkedEngine>> engines_;
    int made_ = 0;
};

asio::awaitable<void> LinkedEngine::createChannel(std::string label) {
    if (linked_) {
        open(label);
    } else {
        pending_.push_back(std::move(label));
    }
    co_return;
}

asio::awaitable<protocol::RemoteSessionDescription> LinkedEngine::makeDescription(protocol::RemoteSDPType type) {
    hasLocal_ = true;
    protocol::RemoteSessionDescription description{std::move(type), testing::sdpFor(certificate_)};
    board_.maybeLink(sessionId_);
    co_return description;
}

asio::awaitable<void> LinkedEngine::setRemoteDescription(protocol::RemoteSessionDescription) {
    hasRemote_ = true;
    board_.maybeLink(sessionId_);
    co_return;
}

asio::awaitable<void> LinkedEngine::send(Bytes data, std::string label) {
    if (const auto far = other()) far->emit({Event::Message{std::move(label), std::move(data)}});
    co_return;
}

asio::awaitable<void> LinkedEngine::closeChannel(std::string label) {
    if (const auto far = other()) far->emit({Event::ChannelClosed{label}});
    emit({Event::ChannelClosed{std::move(label)}});
    co_return;
}

void LinkedEngine::link(const std::shared_ptr<LinkedEngine>& other) {
    linked_ = true;
    other_ = other;
    remoteCertificate_ = other->certificate();
    const bool source = role_ == NetworkRole::source;
    emit({Event::State{webrtc::DataChannelPeerState::connected}});
    emit({Event::SelectedPair{{"host", "host", source ? "192.168.1.10" : "192.168.1.20",
                               source ? "192.168.1.20" : "192.168.1.10"}}});
    // Each side opens what it made; the other side's channels it hears of from there.
    for (const std::string& label : std::exchange(pending_, {})) open(label);
}

class StandInCloud;

// The cloud client of one device: sessions are granted by the stand-in, relays are never given.
class CloudClient final : public NetworkControlClientProtocol {
public:
    CloudClient(StandInCloud& cloud, std::string deviceId) : cloud_(cloud), deviceId_(std::move(deviceId)) {}
    asio::awaitable<std::string> token() override { throw NetworkCloudError::transport(); }
    asio::awaitable<std::vector<NetworkPeerInfo>> directory() override { throw NetworkCloudError::transport(); }
    asio::awaitable<NetworkSessionGrant> createSession(std::string target) override;
    asio::awaitable<std::vector<protocol::RemoteICEServer>> relay(std::string) override {
        co_return std::vector<protocol::RemoteICEServer>{};
    }
    asio::awaitable<core::WebSocketRequest> agentSocketRequest() override { throw NetworkCloudError::transport(); }

private:
    StandInCloud& cloud_;
    std::string deviceId_;
};

// The cloud between the agents: it grants sessions, offers them to the target device, and carries each
// agent's signals and session closes to the other side, in order, as each agent's socket would. A device that
// is not reading (frozen, or killed) gets nothing and sends nothing.
class StandInCloud {
public:
    explicit StandInCloud(asio::any_io_executor executor) : tasks_(std::move(executor)) {}
    ~StandInCloud() { tasks_.cancel(); }

    void join(const std::string& deviceId, std::shared_ptr<NetworkAgentCore> core, NetworkPeerInfo info) {
        auto device = std::make_shared<Device>();
        device->core = core;
        device->info = std::move(info);
        devices_[deviceId] = device;
        tasks_.spawn([device] { return deliver(device); });
        tasks_.spawn([this, device, deviceId] { return route(this, device, deviceId); });
    }
    // The device reads nothing more; what is sent to it meanwhile is lost with it.
    void stopReading(const std::string& deviceId) { devices_.at(deviceId)->reading = false; }
    void send(const std::string& deviceId, NetworkAgentFrame frame) { devices_.at(deviceId)->inbox.send(std::move(frame)); }

    std::shared_ptr<NetworkControlClientProtocol> client(const std::string& deviceId) {
        return std::make_shared<CloudClient>(*this, deviceId);
    }
    NetworkSessionGrant grant(const std::string& from, const std::string& target) {
        const std::string sessionId = "session-" + std::to_string(++granted_);
        sessions_[sessionId] = {from, target};
        send(target, {NetworkAgentFrame::SessionOffered{sessionId, devices_.at(from)->info, {}}});
        return {sessionId, {}, devices_.at(target)->info};
    }
    // The session's sides that `deviceId` played.
    std::vector<std::pair<std::string, NetworkRole>> sidesOf(const std::string& deviceId) const {
        std::vector<std::pair<std::string, NetworkRole>> sides;
        for (const auto& [id, ends] : sessions_) {
            if (ends.first == deviceId) sides.emplace_back(id, NetworkRole::source);
            if (ends.second == deviceId) sides.emplace_back(id, NetworkRole::target);
        }
        return sides;
    }

private:
    struct Device {
        std::shared_ptr<NetworkAgentCore> core;
        NetworkPeerInfo info;
        core::Mailbox<NetworkAgentFrame> inbox;
        bool reading = true;
    };

    static asio::awaitable<void> deliver(std::shared_ptr<Device> device) {
        for (;;) {
            NetworkAgentFrame frame = co_await device->inbox.receive();
            if (!device->reading) continue;
            const std::shared_ptr<NetworkAgentCore> core = device->core;
            co_await core->receive(std::move(frame));
        }
    }
    static asio::awaitable<void> route(StandInCloud* self, std::shared_ptr<Device> device, std::string deviceId) {
        for (;;) {
            NetworkAgentOutbound frame = co_await device->core->outbound().receive();
            if (!device->reading) continue;
            std::string sessionId;
            std::optional<NetworkAgentFrame> onward;
            if (auto* signal = std::get_if<NetworkAgentOutbound::Signal>(&frame.value)) {
                sessionId = signal->sessionId;
                onward = NetworkAgentFrame{NetworkAgentFrame::Signal{signal->sessionId, std::move(signal->frame)}};
            } else if (const auto* close = std::get_if<NetworkAgentOutbound::CloseSession>(&frame.value)) {
                sessionId = close->sessionId;
                onward = NetworkAgentFrame{NetworkAgentFrame::SessionClosed{close->sessionId, close->reason}};
            }
            const auto ends = self->sessions_.find(sessionId);
            if (!onward || ends == self->sessions_.end()) continue;
            const std::string& other = ends->second.first == deviceId ? ends->second.second : ends->second.first;
            self->send(other, std::move(*onward));
        }
    }

    std::map<std::string, std::shared_ptr<Device>> devices_;
    std::map<std::string, std::pair<std::string, std::string>> sessions_;
    int granted_ = 0;
    core::TaskGroup tasks_;
};

asio::awaitable<NetworkSessionGrant> CloudClient::createSession(std::string target) {
    co_return cloud_.grant(deviceId_, target);
}

// An agent's ports: the stand-in's client, real peers over linked engines, an indicator that is already there.
class LinkedAgentPorts final : public NetworkAgentPorts {
public:
    LinkedAgentPorts(StandInCloud& cloud, Switchboard& board, std::string deviceId, asio::any_io_executor executor,
                     core::Clock& clock)
        : cloud_(cloud), board_(board), deviceId_(std::move(deviceId)), executor_(std::move(executor)), clock_(clock) {}

    asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> control(NetworkAgentAccount) override {
        co_return cloud_.client(deviceId_);
    }
    asio::awaitable<std::shared_ptr<NetworkPeerProtocol>> makePeer(NetworkPeerConfig config,
                                                                    NetworkPeerPorts ports) override {
        auto engine = board_.make(executor_, config.sessionId, config.role);
        co_return std::make_shared<NetworkPeer>(std::move(config), std::move(engine), std::move(ports), executor_, clock_);
    }
    asio::awaitable<void> launchIndicatorApp() override { co_return; }
    core::WallPoint now() override { return clock_.wall(); }

private:
    StandInCloud& cloud_;
    Switchboard& board_;
    std::string deviceId_;
    asio::any_io_executor executor_;
    core::Clock& clock_;
};

// Two agent cores of one account in this process, as two Macs would run them, over real peers whose engines
// are linked in memory and one stand-in cloud, with one manual clock for all: A connects to B's device, whose
// service takes each stream it is offered. B can be frozen, killed and started again on the same keys.
class TwoAgentCores : public ::testing::Test {
protected:
    struct Agent {
        std::string deviceId;
        std::shared_ptr<NetworkIdentityStore> identity;
        std::shared_ptr<NetworkStreamPumps> streamPumps;
        std::shared_ptr<NetworkAgentCore> core;
        std::shared_ptr<RecordingConnection> indicator = std::make_shared<RecordingConnection>();
        std::shared_ptr<RecordingConnection> serve = std::make_shared<RecordingConnection>();
        // The service's end of each stream it took.
        std::vector<std::shared_ptr<RecordingConnection>> accepted;
        std::size_t incomingSeen = 0;
        // Whether the service takes what it is offered; one that does not lets each offer run out.
        bool takesStreams = true;
        std::vector<std::string> log;
    };
    // One "connect" of a client of A's socket.
    struct Connect {
        std::shared_ptr<RecordingConnection> client = std::make_shared<RecordingConnection>();
        std::optional<TestTask<bool>> task;
        json reply() const {
            const auto lines = client->lines();
            return lines.empty() ? json() : lines.front();
        }
    };

    TwoAgentCores() {
        clock.attach(io);
        a = startAgent("dev-a", keychainA);
        b = startAgent("dev-b", keychainB);
    }
    ~TwoAgentCores() override {
        for (const auto& agent : agents_) {
            auto closing = start(agent->core->closeAll("test_end"));
            for (const auto& connection : agent->accepted) connection->close();
            agent->serve->close();
            agent->indicator->close();
        }
        for (const auto& connect : connects_) connect->client->close();
        clock.runUntilIdle();
        cloud.reset();
        clock.runUntilIdle();
    }

    template <class T>
    TestTask<T> start(asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        clock.runUntilIdle();
        return task;
    }
    template <class T>
    T run(asio::awaitable<T> op) {
        TestTask<T> task = start(std::move(op));
        EXPECT_TRUE(task.done()) << "the operation waits";
        if constexpr (!std::is_void_v<T>) return std::move(task.value());
    }

    // Signed in with its device key known to the cloud; B also with its full access, indicator and service.
    std::shared_ptr<Agent> startAgent(const std::string& deviceId, const std::shared_ptr<lumorra::testing::MemoryKeychain>& keychain) {
        auto agent = std::make_shared<Agent>();
        agent->deviceId = deviceId;
        agent->identity = std::make_shared<NetworkIdentityStore>(std::make_shared<NetworkLoginKeychain>(keychain, "svc"),
                                                                 std::make_shared<SoftwareNetworkKeyFactory>(), nullptr,
                                                                 io.get_executor());
        agent->streamPumps = std::make_shared<NetworkStreamPumps>(io.get_executor());
        NetworkAgentCore::Options options;
        options.identity = agent->identity;
        options.pins = std::make_shared<NetworkPeerPins>(home.path() / deviceId / "peers.json");
        options.ports = std::make_shared<LinkedAgentPorts>(*cloud, board, deviceId, io.get_executor(), clock);
        options.log = [log = &agent->log](const std::string& line) { log->push_back(line); };
        options.pool = io.get_executor();
        options.blocking = io.get_executor();
        options.clock = &clock;
        options.streamPumps = agent->streamPumps;
        agent->core = std::make_shared<NetworkAgentCore>(std::move(options));
        run(agent->core->setAccount({{"accountId", "acct-1"}, {"deviceId", deviceId}, {"cloud", "https://cloud.example"}}));
        const std::shared_ptr<const NetworkSigner> key = run(agent->identity->signer("acct-1"));
        cloud->join(deviceId, agent->core,
                    {deviceId, "Mac " + deviceId, key->keyId(), key->publicKey(), std::string(wireText(key->keyKind()))});
        if (deviceId == "dev-b") {
            run(agent->core->receive({NetworkAgentFrame::Policy{"full", 1, 30'000}}));
            EXPECT_TRUE(run(agent->core->handle({{"op", "indicator"}}, agent->indicator)));
            EXPECT_TRUE(run(agent->core->handle(
                {{"op", "serve"}, {"service", "device"}, {"accountId", "acct-1"}, {"deviceId", deviceId}}, agent->serve)));
        }
        agents_.push_back(agent);
        return agent;
    }

    // B's process stops reading at once (SIGSTOP): it answers no offer and no signal any more.
    void freezeB() { cloud->stopReading("dev-b"); }
    // B's process is killed: nothing it held is heard again. Then, when asked, it runs again on the same home.
    void killB(bool restart) {
        cloud->stopReading("dev-b");
        board.cut(cloud->sidesOf("dev-b"));
        if (restart) b = startAgent("dev-b", keychainB);
    }

    std::shared_ptr<Connect> connectToB() {
        auto connect = std::make_shared<Connect>();
        connects_.push_back(connect);
        connect->task.emplace(start(a->core->handle({{"op", "connect"}, {"deviceId", "dev-b"}, {"service", "device"}},
                                                    connect->client)));
        return connect;
    }
    // B's service takes every stream it has been offered so far.
    void acceptOffered() {
        const std::vector<json> lines = b->serve->lines();
        for (; b->incomingSeen < lines.size(); ++b->incomingSeen) {
            const json& line = lines[b->incomingSeen];
            if (line.value("event", "") != "incoming" || !b->takesStreams) continue;
            auto connection = std::make_shared<RecordingConnection>();
            b->accepted.push_back(connection);
            EXPECT_TRUE(run(b->core->handle({{"op", "accept"}, {"streamId", line["streamId"]}}, connection)));
        }
    }
    // Moves the clock in steps of `step`, B's service taking what it is offered, until the condition holds or
    // `bound` has passed; how long it took.
    template <class Condition>
    core::Duration driveUntil(Condition condition, core::Duration bound, core::Duration step = 100ms) {
        const core::ContinuousPoint began = clock.continuous();
        acceptOffered();
        while (!condition() && clock.continuous() - began < bound) {
            clock.advance(step);
            acceptOffered();
        }
        return clock.continuous() - began;
    }
    std::shared_ptr<Connect> connectedToB() {
        auto connect = connectToB();
        driveUntil([&] { return connect->task->done(); }, 60s);
        EXPECT_TRUE(connect->task->done() && connect->reply().value("ok", false)) << connect->reply().dump();
        return connect;
    }
    // Whether the bytes reach B's service on the stream it took `taken` streams ago (its newest one by default),
    // and its answer the client.
    bool carries(const Connect& connect, std::size_t taken = 0) {
        if (b->accepted.size() <= taken) return false;
        const auto& service = b->accepted[b->accepted.size() - 1 - taken];
        const std::size_t before = service->written.size();
        connect.client->deliver(bytesOf("ping"));
        clock.runUntilIdle();
        service->deliver(bytesOf("pong"));
        clock.runUntilIdle();
        return service->written.substr(before) == "ping" && connect.client->written.ends_with("pong");
    }
    json statusOf(const Agent& agent) { return run(agent.core->status()); }
    static bool logged(const Agent& agent, const std::string& line) {
        return std::find(agent.log.begin(), agent.log.end(), line) != agent.log.end();
    }

    lumorra::testing::TemporaryHome home;
    asio::io_context io;
    lumorra::testing::ManualClock clock;
    Switchboard board;
    std::unique_ptr<StandInCloud> cloud = std::make_unique<StandInCloud>(io.get_executor());
    const std::shared_ptr<lumorra::testing::MemoryKeychain> keychainA = std::make_shared<lumorra::testing::MemoryKeychain>();
    const std::shared_ptr<lumorra::testing::MemoryKeychain> keychainB = std::make_shared<lumorra::testing::MemoryKeychain>();
    std::shared_ptr<Agent> a;
    std::shared_ptr<Agent> b;

private:
    std::vector<std::shared_ptr<Agent>> agents_;
    std::vector<std::shared_ptr<Connect>> connects_;
};

// B frozen while A connects: the cloud's offer of session-1 is never read, and the connect runs out of its wait.
// B is then killed and started again. The next connect does not wait on session-1 again: it ends it and gets a
// working session-2 through the cloud.
TEST_F(TwoAgentCores, AfterAFrozenThenRestartedPeerTheNextConnectGetsAWorkingSession) {
    freezeB();
    const auto first = connectToB();
    driveUntil([&] { return first->task->done(); }, 31s);
    ASSERT_TRUE(first->task->done());
    EXPECT_EQ(first->reply(), (json{{"ok", false}, {"error", "connect_timeout"}}));

    killB(true);
    const auto second = connectToB();
    const core::Duration took = driveUntil([&] { return second->task->done(); }, 90s);
    ASSERT_TRUE(second->task->done()) << "no answer within 90 s";
    EXPECT_EQ(second->reply().value("sessionId", ""), "session-2") << second->reply().dump();
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(carries(*second));
    EXPECT_TRUE(logged(*a, "session end role=source reason=connect_timeout streams=0"));
    const json outgoing = statusOf(*a)["outgoing"];
    ASSERT_EQ(outgoing.size(), 1u);
    EXPECT_EQ(outgoing[0]["sessionId"], "session-2");
}

// B killed while its session with A is idle and started again at once: A's link has not failed yet. A's first
// connect takes that session, finds no answer to its open there, and goes on through a new one: the user who
// tries once gets through.
TEST_F(TwoAgentCores, TheFirstConnectAfterAnIdlePeersRestartSucceeds) {
    const auto first = connectedToB();
    ASSERT_TRUE(carries(*first));
    first->client->close();
    b->accepted.back()->close();
    clock.advance(1s);
    ASSERT_EQ(statusOf(*a)["outgoing"][0]["streams"], 0);

    killB(true);
    const auto second = connectToB();
    const core::Duration took = driveUntil([&] { return second->task->done(); }, 60s);
    ASSERT_TRUE(second->task->done());
    EXPECT_EQ(second->reply().value("sessionId", ""), "session-2") << second->reply().dump();
    // The open on the old session had its whole time.
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(carries(*second));
    EXPECT_TRUE(logged(*a, "session end role=source reason=connect_timeout streams=1"));
}

// B's service takes one stream at a time. A second client of A connects while the first one's stream is in use:
// its open goes unanswered and fails alone, within the open limit, as the only answer it gets. The session and
// the first stream go on, both ways, and the next client the service takes gets through on the same session.
TEST_F(TwoAgentCores, AStreamTheServiceDoesNotTakeFailsAloneAndTheSessionsOtherStreamGoesOn) {
    const auto first = connectedToB();
    ASSERT_TRUE(carries(*first));
    b->takesStreams = false;
    const auto second = connectToB();
    const core::Duration took = driveUntil([&] { return second->task->done(); }, 60s);
    ASSERT_TRUE(second->task->done()) << "no answer within 60 s";
    EXPECT_EQ(second->reply(), (json{{"ok", false}, {"error", "connect_timeout"}}));
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 11s);

    // The refusal B sends once its own wait runs out reaches a stream A has already given up.
    clock.advance(2s);
    b->takesStreams = true;
    EXPECT_FALSE(first->client->closed);
    EXPECT_TRUE(carries(*first));
    EXPECT_EQ(std::count_if(a->log.begin(), a->log.end(), [](const std::string& line) { return line.starts_with("session end"); }), 0);
    const json outgoing = statusOf(*a)["outgoing"];
    ASSERT_EQ(outgoing.size(), 1u);
    EXPECT_EQ(outgoing[0]["sessionId"], "session-1");
    EXPECT_EQ(statusOf(*b)["incoming"].size(), 1u);

    const auto third = connectedToB();
    EXPECT_EQ(third->reply().value("sessionId", ""), "session-1") << third->reply().dump();
    EXPECT_TRUE(carries(*third));
    EXPECT_TRUE(carries(*first, 1));
}

// A's client has finished sending; B's service answers and finishes while what B sends is still on its way to
// A. The answer and its end reach A's client whole: no close of the stream's channel overtakes them.
TEST_F(TwoAgentCores, AnAnswerStillOnItsWayWhenTheServiceFinishesReachesTheClientWhole) {
    const auto connect = connectedToB();
    ASSERT_TRUE(carries(*connect));
    const auto service = b->accepted.back();
    connect->client->finishSending();
    clock.runUntilIdle();
    ASSERT_TRUE(service->writingFinished) << "B's service did not see A's end";

    const auto link = board.engine("session-1", NetworkRole::source);
    link->holdMessages();
    const std::string answer(100'000, 'a');
    service->deliver(bytesOf(answer));
    service->finishSending();
    clock.runUntilIdle();
    link->releaseMessages();
    clock.runUntilIdle();
    EXPECT_TRUE(connect->client->written.ends_with("pong" + answer));
    EXPECT_TRUE(connect->client->writingFinished);
    EXPECT_FALSE(connect->client->closed);
    // Both ends let the stream go once its channel closed.
    EXPECT_EQ(statusOf(*a)["outgoing"][0]["streams"], 0);
    EXPECT_EQ(statusOf(*b)["incoming"][0]["streams"], 0);
}

// A's link to B drops for a while and is being recovered when a second client connects: that connect waits
// for the recovery and opens its stream on the same session, whose first stream goes on.
TEST_F(TwoAgentCores, AConnectWhileTheLinkRecoversWaitsForItAndKeepsTheSession) {
    const auto first = connectedToB();
    ASSERT_TRUE(carries(*first));
    const auto link = board.engine("session-1", NetworkRole::source);
    link->emit({Event::State{webrtc::DataChannelPeerState::disconnected}});
    clock.advance(2s);  // past the grace: the link is lost and a restart asked for
    const auto second = connectToB();
    clock.advance(3s);
    EXPECT_FALSE(second->task->done());
    link->emit({Event::State{webrtc::DataChannelPeerState::connected}});
    driveUntil([&] { return second->task->done(); }, 10s);
    ASSERT_TRUE(second->task->done());
    EXPECT_EQ(second->reply().value("sessionId", ""), "session-1") << second->reply().dump();
    EXPECT_TRUE(carries(*second));
    EXPECT_FALSE(first->client->closed);
    const json outgoing = statusOf(*a)["outgoing"];
    ASSERT_EQ(outgoing.size(), 1u);
    EXPECT_EQ(outgoing[0]["streams"], 2);
}

// A runs out of descriptors from 3 s before B is killed until 16 s after: no timer of its own can be armed. The
// dead session still ends, with the stream its client holds, within the bounds of the grace and the reconnect
// limit once arming works again.
TEST_F(TwoAgentCores, ADeadSessionEndsWithItsStreamsAlthoughItsTimersCouldNotBeArmedForAWhile) {
    const auto connect = connectedToB();
    ASSERT_TRUE(carries(*connect));
    clock.refuseContinuousWaits(true);
    clock.advance(3s);
    killB(false);
    // A's link notices the path is gone.
    board.engine("session-1", NetworkRole::source)->emit({Event::State{webrtc::DataChannelPeerState::disconnected}});
    clock.advance(16s);
    clock.refuseContinuousWaits(false);
    driveUntil([&] { return connect->client->closed; }, 14s);
    EXPECT_TRUE(connect->client->closed) << "A's client still holds its stream";
    EXPECT_TRUE(statusOf(*a)["outgoing"].empty()) << statusOf(*a).dump();
    EXPECT_TRUE(logged(*a, "session end role=source reason=network_lost streams=1"));
}

// The access lease is armed again while no timer can be: once it has lapsed, B still ends the session A opened
// to it, and A's stream with it.
TEST_F(TwoAgentCores, TheLeaseEndsInboundSessionsAlthoughItsTimerCouldNotBeArmed) {
    const auto connect = connectedToB();
    ASSERT_TRUE(carries(*connect));
    clock.refuseContinuousWaits(true);
    run(b->core->receive({NetworkAgentFrame::Policy{"full", 2, 30'000}}));
    clock.advance(29s);
    EXPECT_EQ(statusOf(*b)["incoming"].size(), 1u);
    driveUntil([&] { return connect->client->closed; }, 3s);
    EXPECT_TRUE(logged(*b, "lease expired"));
    EXPECT_TRUE(logged(*b, "session end role=target reason=access_lost streams=1"));
    EXPECT_TRUE(statusOf(*b)["incoming"].empty());
    EXPECT_TRUE(connect->client->closed) << "A's client still holds its stream";
}

}  // namespace
}  // namespace lumorra::network
