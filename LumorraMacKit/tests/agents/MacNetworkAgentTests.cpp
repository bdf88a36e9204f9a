#include "LumorraMacKit/agents/MacNetworkAgent.h"

#include "tests/agents/NetworkCloudStandIn.h"

#include "LumorraCore/files/ExclusiveFileLock.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraMacKit/network/MacNetworkAgentSocket.h"
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"
#include "LumorraNetwork/identity/NetworkKeyKind.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"
#include "LumorraNetwork/peer/NetworkPeer.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;
using Message = protocol::RemoteSignalMessage;
using namespace std::chrono_literals;

TEST(MacNetworkAgent, NoAgentProcessIsTakenForTheUI) {
    const struct {
        std::vector<std::string> arguments;
        bool helper;
    } cases[] = {
        {{"/Applications/Lumorra.app/Contents/MacOS/Lumorra"}, false},
        {{"Lumorra", "--menu-bar-only"}, false},
        {{"Lumorra", "--network-agent"}, true},
        {{"Lumorra", "--remote-host"}, true},
        {{"Lumorra", "--remote-agent"}, true},
        {{"Lumorra", "--network-agent=1"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(MacNetworkAgent::isHelperArguments(c.arguments), c.helper);
    }
}

// The built program as the launch job runs it, in a home of its own.
class MacNetworkAgentProcess : public ::testing::Test {
protected:
    fs::path agentFolder(const fs::path& home) const { return home / ".lumorra/network"; }

    std::unique_ptr<ChildProcess> startAgent(const fs::path& home) {
        fs::create_directories(home / "run");
        ChildProcess::Options options;
        options.home = home.string();
        options.environment = {{"XDG_RUNTIME_DIR", (home / "run").string()}, {"TMPDIR", (home / "run").string()}};
        return std::make_unique<ChildProcess>(LUMORRA_NATIVE_PROGRAM, std::vector<std::string>{"--network-agent"},
                                              options);
    }

    static std::string readFile(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> messages(const fs::path& log) {
        std::vector<std::string> lines;
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return lines;
    }
    // The exit status once the child has ended; -1 when it never does.
    static int exitOf(ChildProcess& child) {
        int status = 0;
        if (!lumorra::testing::eventually([&] { return ::waitpid(child.pid(), &status, WNOHANG) == child.pid(); })) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Signs the agent in to `cloud` over its socket, as the app does.
    static void signIn(const fs::path& folder, const std::string& cloud, const std::string& deviceId = "device-1") {
        const nlohmann::json account{
            {"op", "account"}, {"accountId", "account-1"}, {"deviceId", deviceId}, {"cloud", cloud}};
        const std::string reply = MacUnixNetworkAgentSocket::exchange((folder / "agent.sock").string(), account.dump() + "\n");
        ASSERT_EQ(nlohmann::json::parse(reply), (nlohmann::json{{"ok", true}}));
    }

    static nlohmann::json request(const fs::path& folder, const nlohmann::json& body) {
        return nlohmann::json::parse(MacUnixNetworkAgentSocket::exchange((folder / "agent.sock").string(), body.dump() + "\n"));
    }

    // Whether the agent answers a status request now. Its socket file exists a moment before it listens.
    static bool answersStatus(const fs::path& folder) {
        try {
            return request(folder, {{"op", "status"}}).is_object();
        } catch (const std::exception&) {
            return false;
        }
    }

    // Whether the agent's status shows the cloud's full-access policy, which it only has once it holds its socket.
    static bool hasFullAccessPolicy(const fs::path& folder) {
        const nlohmann::json status = request(folder, {{"op", "status"}});
        return status["policy"].is_object() && status["policy"].value("access", "") == "full";
    }

    lumorra::testing::TemporaryHome home;
};

// The source device the test plays: a NetworkPeer over its own engine whose signals go through the cloud
// stand-in, and the agent's signals brought back to it in order.
class SourceDevice {
public:
    SourceDevice(testing::NetworkCloudStandIn& cloud, std::string sessionId, std::string agentKeyId,
                 std::string agentPublicKey, const fs::path& diagnostics)
        : cloud_(cloud), sessionId_(std::move(sessionId)) {
        webrtc::DataChannelEngineOptions options(true, false, diagnostics.string());
        engine_ = std::make_shared<webrtc::NativeDataChannelEngine>(pool_.get_executor(), options);
        network::NetworkPeerConfig config{sessionId_, network::NetworkRole::source, key_, std::move(agentKeyId),
                                          std::move(agentPublicKey), {}, false, {}};
        network::NetworkPeerPorts ports;
        ports.sendSignal = [this](Message message) { return toCloud(this, std::move(message)); };
        ports.requestRelay = [] { return noRelays(); };
        ports.event = [this](network::NetworkPeerEvent event) { return record(this, std::move(event)); };
        peer_ = std::make_shared<network::NetworkPeer>(std::move(config), engine_, std::move(ports), pool_.get_executor());
        pump_ = std::thread([this] { pump(); });
    }

    ~SourceDevice() {
        stopping_ = true;
        pump_.join();
        try {
            run(peer_->close("test_end"));
        } catch (const std::exception&) {
        }
        peer_.reset();
        engine_.reset();
        pool_.join();
    }

    const network::SoftwareNetworkSigner& key() const { return *key_; }
    void start() { run(peer_->start()); }
    // The path the source's link became ready on.
    std::optional<std::string> readyPath() const {
        std::scoped_lock lock(mutex_);
        return readyPath_;
    }

private:
    template <class T>
    T run(core::asio::awaitable<T> op) {
        return core::asio::co_spawn(pool_, std::move(op), core::asio::use_future).get();
    }

    static core::asio::awaitable<void> toCloud(SourceDevice* self, Message message) {
        self->cloud_.sendText(network::NetworkAgentFrameCodec::encode(
            network::NetworkAgentOutbound{network::NetworkAgentOutbound::Signal{self->sessionId_, std::move(message)}}));
        co_return;
    }
    static core::asio::awaitable<std::vector<protocol::RemoteICEServer>> noRelays() {
        co_return std::vector<protocol::RemoteICEServer>{};
    }
    static core::asio::awaitable<void> record(SourceDevice* self, network::NetworkPeerEvent event) {
        if (const auto* ready = std::get_if<network::NetworkPeerEvent::Ready>(&event.value)) {
            std::scoped_lock lock(self->mutex_);
            self->readyPath_ = std::string(network::wireText(ready->path));
        }
        co_return;
    }

    // The agent's "signal" frames of this session, in the order the stand-in received them.
    void pump() {
        for (std::size_t next = 0; !stopping_;) {
            const std::optional<std::string> text = cloud_.awaitReceived(next, 100ms);
            if (!text) continue;
            ++next;
            const std::optional<network::NetworkAgentFrame> frame = network::NetworkAgentFrameCodec::decode(*text);
            const auto* signal = frame ? std::get_if<network::NetworkAgentFrame::Signal>(&frame->value) : nullptr;
            if (!signal || signal->sessionId != sessionId_) continue;
            try {
                run(peer_->receive(signal->frame));
            } catch (const std::exception&) {
            }
        }
    }

    testing::NetworkCloudStandIn& cloud_;
    std::string sessionId_;
    std::shared_ptr<network::SoftwareNetworkSigner> key_ =
        std::make_shared<network::SoftwareNetworkSigner>(core::P256PrivateKey::generate());
    core::asio::thread_pool pool_{2};
    std::shared_ptr<webrtc::NativeDataChannelEngine> engine_;
    std::shared_ptr<network::NetworkPeer> peer_;
    mutable std::mutex mutex_;
    std::optional<std::string> readyPath_;
    std::atomic<bool> stopping_{false};
    std::thread pump_;
};

TEST_F(MacNetworkAgentProcess, ASecondInstanceLeavesAtOnceWithoutALog) {
    fs::create_directories(agentFolder(home.path()));
    const auto held = core::ExclusiveFileLock::tryTake(agentFolder(home.path()) / "agent.lock");
    ASSERT_NE(held, nullptr);
    auto agent = startAgent(home.path());
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_FALSE(fs::exists(agentFolder(home.path()) / "agent.log"));
    EXPECT_FALSE(fs::exists(agentFolder(home.path()) / "agent.sock"));
}

TEST_F(MacNetworkAgentProcess, StartsWithItsPidAndStopsCleanlyOnTerm) {
    for (const bool forceRelay : {false, true}) {
        SCOPED_TRACE(forceRelay);
        lumorra::testing::TemporaryHome own;
        if (forceRelay) {
            fs::create_directories(own.path() / "Library/Preferences");
            std::ofstream(own.path() / "Library/Preferences/com.varnicle.dorvane.mac.json")
                << R"({"LumorraNetworkForceRelay": true})";
        }
        const fs::path folder = agentFolder(own.path());
        auto agent = startAgent(own.path());
        ASSERT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }))
            << agent->readErrorToEnd(std::chrono::seconds(1));
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        const std::vector<std::string> started = messages(folder / "agent.log");
        ASSERT_FALSE(started.empty());
        EXPECT_EQ(started.front(), MacNetworkAgent::startLine(agent->pid(), forceRelay));

        ::kill(agent->pid(), SIGTERM);
        EXPECT_EQ(exitOf(*agent), 0);
        EXPECT_EQ(messages(folder / "agent.log").back(), "stop");
        EXPECT_FALSE(fs::exists(folder / "agent.sock"));
        // The lock went with the process.
        EXPECT_NE(core::ExclusiveFileLock::tryTake(folder / "agent.lock"), nullptr);
    }
}

TEST_F(MacNetworkAgentProcess, TermWithTheCloudSocketOpenClosesItAndFreesTheLock) {
    testing::NetworkCloudStandIn cloud;
    const fs::path folder = agentFolder(home.path());
    auto agent = startAgent(home.path());
    ASSERT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }))
        << agent->readErrorToEnd(std::chrono::seconds(1));
    signIn(folder, cloud.base());
    ASSERT_TRUE(lumorra::testing::eventually([&] { return cloud.socketOpen(); }));
    EXPECT_EQ(cloud.socketAuthorizations().front(), "Bearer " + testing::NetworkCloudStandIn::tokenFor("device-1"));
    // The stand-in counts the socket open once it has answered the upgrade; the agent holds it only once it
    // has read that answer. A frame the agent acts on shows it does.
    cloud.sendText(R"({"type":"policy","v":1,"access":"full","revision":1})");
    ASSERT_TRUE(lumorra::testing::eventually([&] { return hasFullAccessPolicy(folder); }));

    ::kill(agent->pid(), SIGTERM);
    EXPECT_EQ(exitOf(*agent), 0);
    // The ended loop may still log its socket's end after "stop".
    const std::vector<std::string> lines = messages(folder / "agent.log");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stop"), lines.end());
    EXPECT_TRUE(lumorra::testing::eventually([&] { return !cloud.closeCodes().empty(); }));
    EXPECT_EQ(cloud.closeCodes(), std::vector<std::uint16_t>{1001});
    EXPECT_FALSE(fs::exists(folder / "agent.sock"));
    EXPECT_NE(core::ExclusiveFileLock::tryTake(folder / "agent.lock"), nullptr);
}

TEST_F(MacNetworkAgentProcess, AnOfferedSessionFromASourceDeviceBecomesReadyAndIsListed) {
    testing::NetworkCloudStandIn cloud;
    const fs::path folder = agentFolder(home.path());
    auto agent = startAgent(home.path());
    ASSERT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }))
        << agent->readErrorToEnd(std::chrono::seconds(1));
    signIn(folder, cloud.base());
    ASSERT_TRUE(lumorra::testing::eventually([&] { return cloud.socketOpen(); }));

    // The agent's device key, as the app enrols it with the cloud.
    const nlohmann::json proof = request(folder, {{"op", "enroll_proof"}, {"accountId", "account-1"}, {"deviceId", "device-1"}});
    ASSERT_EQ(proof.value("ok", false), true) << proof.dump();

    // The indicator stays connected for the whole session.
    const int indicator = MacUnixNetworkAgentSocket::dial((folder / "agent.sock").string());
    MacUnixNetworkAgentSocket::writeAll(indicator, "{\"op\":\"indicator\"}\n");
    ASSERT_TRUE(MacUnixNetworkAgentSocket::readSome(indicator).has_value());

    cloud.sendText(R"({"type":"policy","v":1,"access":"full","revision":1})");
    ASSERT_TRUE(lumorra::testing::eventually([&] { return hasFullAccessPolicy(folder); }));

    SourceDevice source(cloud, "session-1", proof["keyId"].get<std::string>(), proof["publicKey"].get<std::string>(),
                        home.path() / "source");
    const nlohmann::json offer = {
        {"type", "session_offered"},
        {"v", 1},
        {"sessionId", "session-1"},
        {"source",
         {{"deviceId", "device-2"},
          {"name", "Source"},
          {"keyId", source.key().keyId()},
          {"publicKey", source.key().publicKey()},
          {"keyKind", std::string(network::wireText(source.key().keyKind()))}}},
    };
    cloud.sendText(offer.dump());
    const auto incoming = [&] { return request(folder, {{"op", "status"}})["incoming"]; };
    ASSERT_TRUE(lumorra::testing::eventually([&] { return incoming().size() == 1; })) << request(folder, {{"op", "status"}});

    source.start();
    ASSERT_TRUE(lumorra::testing::eventually([&] { return source.readyPath().has_value(); }, 60s));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return incoming()[0]["path"].is_string(); }, 60s));
    const nlohmann::json session = incoming()[0];
    EXPECT_EQ(session["sessionId"], "session-1");
    EXPECT_EQ(session["deviceId"], "device-2");
    // Both ends classify the same link alike.
    EXPECT_EQ(session["path"], *source.readyPath());

    ::close(indicator);
    ::kill(agent->pid(), SIGTERM);
    EXPECT_EQ(exitOf(*agent), 0);
}

// A client of an agent's socket that blocks on a read or a write for at most a minute.
class AgentClient {
public:
    explicit AgentClient(const fs::path& folder) : fd_(MacUnixNetworkAgentSocket::dial((folder / "agent.sock").string())) {
        const timeval bound{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    }
    ~AgentClient() { ::close(fd_); }
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    void send(const nlohmann::json& line) { MacUnixNetworkAgentSocket::writeAll(fd_, line.dump() + "\n"); }
    void write(std::string_view bytes) { MacUnixNetworkAgentSocket::writeAll(fd_, bytes); }
    void finishWriting() { ::shutdown(fd_, SHUT_WR); }

    // One line, read a byte at a time so the stream's bytes behind it stay unread; null on a short read.
    nlohmann::json line() {
        std::string text;
        for (char c = 0; ::read(fd_, &c, 1) == 1;) {
            if (c == '\n') return nlohmann::json::parse(text, nullptr, false);
            text += c;
        }
        return nullptr;
    }
    // The next `size` bytes; nullopt when the connection ends, fails or stalls first.
    std::optional<std::string> read(std::size_t size) {
        std::string all(size, '\0');
        for (std::size_t at = 0; at < size;) {
            const ssize_t got = ::read(fd_, all.data() + at, size - at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            at += static_cast<std::size_t>(got);
        }
        return all;
    }
    // Whether the agent still takes bytes from this client: false once it closed the connection.
    bool canWrite() {
        try {
            MacUnixNetworkAgentSocket::writeAll(fd_, "x");
            return true;
        } catch (const MacNetworkAgentSocketError&) {
            return false;
        }
    }
    // Everything up to the end of input; nullopt when the connection fails or stalls first.
    std::optional<std::string> toEnd() {
        std::string all;
        char chunk[65'536];
        for (;;) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            if (got == 0) return all;
            all.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
};

std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
    return bytes;
}

// Two agents of one account on this machine, as two Macs would run them, signed in to one stand-in cloud
// with their keys enrolled: A connects to B's device, whose service takes each stream.
class TwoAgents : public MacNetworkAgentProcess {
protected:
    // A client and the service's end of one stream from A to B.
    struct Stream {
        std::unique_ptr<AgentClient> source;
        std::unique_ptr<AgentClient> target;
        nlohmann::json connected;
    };

    void SetUp() override {
        agentA = startAgent(home.path());
        agentB = startAgent(homeB.path());
        struct Device {
            fs::path folder;
            std::string deviceId;
            std::string name;
        };
        for (const Device& device : {Device{folderA, "device-a", "Mac A"}, Device{folderB, "device-b", "Mac B"}}) {
            const fs::path& folder = device.folder;
            const std::string& deviceId = device.deviceId;
            ASSERT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }));
            signIn(folder, cloud.base(), deviceId);
            ASSERT_TRUE(lumorra::testing::eventually([&] { return cloud.socketOpen(deviceId); }));
            const nlohmann::json proof = request(folder, {{"op", "enroll_proof"}, {"accountId", "account-1"}, {"deviceId", deviceId}});
            ASSERT_EQ(proof.value("ok", false), true) << proof.dump();
            cloud.addDevice({{"deviceId", deviceId},
                             {"name", device.name},
                             {"keyId", proof["keyId"]},
                             {"publicKey", proof["publicKey"]},
                             {"keyKind", proof["keyKind"]}});
        }
        serveOnB();
    }
    void TearDown() override {
        serve.reset();
        indicator.reset();
        for (auto* agent : {&agentA, &agentB}) {
            if (!*agent) continue;
            ::kill((*agent)->pid(), SIGTERM);
            EXPECT_EQ(exitOf(**agent), 0);
        }
    }

    // B's access policy, its indicator and its service, as after each start of B.
    void serveOnB() {
        cloud.sendText("device-b", R"({"type":"policy","v":1,"access":"full","revision":1})");
        ASSERT_TRUE(lumorra::testing::eventually([&] { return hasFullAccessPolicy(folderB); }));
        indicator = std::make_unique<AgentClient>(folderB);
        indicator->send({{"op", "indicator"}});
        ASSERT_EQ(indicator->line(), (nlohmann::json{{"ok", true}}));
        serve = std::make_unique<AgentClient>(folderB);
        serve->send({{"op", "serve"}, {"service", "device"}, {"accountId", "account-1"}, {"deviceId", "device-b"}});
        ASSERT_EQ(serve->line(), (nlohmann::json{{"ok", true}}));
    }

    // A's client connects to B's device and B's service accepts the stream it is offered.
    Stream connectToB() {
        Stream stream;
        stream.source = std::make_unique<AgentClient>(folderA);
        stream.source->send({{"op", "connect"}, {"deviceId", "device-b"}, {"service", "device"}});
        const nlohmann::json incoming = serve->line();
        EXPECT_TRUE(incoming.is_object() && incoming["event"] == "incoming")
            << incoming.dump() << "; the connect: " << stream.source->line().dump();
        if (!incoming.is_object() || incoming["event"] != "incoming") return stream;
        EXPECT_EQ(incoming["source"]["deviceId"], "device-a") << incoming.dump();
        stream.target = std::make_unique<AgentClient>(folderB);
        stream.target->send({{"op", "accept"}, {"streamId", incoming["streamId"]}});
        EXPECT_EQ(stream.target->line(), (nlohmann::json{{"ok", true}}));
        stream.connected = stream.source->line();
        EXPECT_TRUE(stream.connected.is_object() && stream.connected["ok"] == true) << stream.connected.dump();
        return stream;
    }

    // Both agents' logs, for a failure's message.
    std::string logs() const {
        return "\nA's log:\n" + readFile(folderA / "agent.log") + "B's log:\n" + readFile(folderB / "agent.log");
    }

    testing::NetworkCloudStandIn cloud;
    lumorra::testing::TemporaryHome homeB;
    const fs::path folderA = agentFolder(home.path());
    const fs::path folderB = agentFolder(homeB.path());
    std::unique_ptr<ChildProcess> agentA;
    std::unique_ptr<ChildProcess> agentB;
    std::unique_ptr<AgentClient> indicator;
    std::unique_ptr<AgentClient> serve;
};

// B's service takes the stream, and the bytes cross both ways through the real peers.
TEST_F(TwoAgents, AConnectFromOneAgentReachesTheOthersServiceAndCarriesBothDirections) {
    const Stream stream = connectToB();
    ASSERT_TRUE(stream.target);
    const nlohmann::json& connected = stream.connected;
    AgentClient& source = *stream.source;
    AgentClient& target = *stream.target;
    EXPECT_EQ(connected["sessionId"], "session-1");
    EXPECT_TRUE(connected["path"].is_string()) << connected.dump();
    EXPECT_EQ(connected["target"]["deviceId"], "device-b");

    const std::string sent = patterned(1'048'576, 7);
    const std::string answer = patterned(65'536, 91);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        try {
            source.write(sent);
            source.finishWriting();
            written = true;
        } catch (const MacNetworkAgentSocketError&) {
        }
    });
    const std::optional<std::string> received = target.toEnd();
    writer.join();
    ASSERT_TRUE(written) << logs();
    ASSERT_TRUE(received.has_value()) << logs();
    ASSERT_EQ(received->size(), sent.size()) << logs();
    EXPECT_TRUE(*received == sent);
    target.write(answer);
    target.finishWriting();
    const std::optional<std::string> answered = source.toEnd();
    ASSERT_TRUE(answered.has_value()) << logs();
    // Without the answer the session is gone: its status has nothing more to show.
    ASSERT_EQ(answered->size(), answer.size()) << logs();
    EXPECT_TRUE(*answered == answer);

    // A's status as the method server's own client of the agent reads it.
    core::asio::thread_pool blocking{1};
    MacUnixNetworkAgentSocket socketA((folderA / "agent.sock").string(), blocking.get_executor());
    const auto statusA = [&] {
        return core::asio::co_spawn(blocking, socketA.request({{"op", "status"}}), core::asio::use_future).get();
    };
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        const nlohmann::json outgoing = statusA()["outgoing"];
        return outgoing.size() == 1 && outgoing[0]["bytesSent"] == 1'048'576 && outgoing[0]["bytesReceived"] == 65'536;
    })) << statusA().dump();
    EXPECT_EQ(statusA()["outgoing"][0]["sessionId"], "session-1");
    EXPECT_EQ(statusA()["outgoing"][0]["deviceId"], "device-b");
    const nlohmann::json incomingB = request(folderB, {{"op", "status"}})["incoming"];
    ASSERT_EQ(incomingB.size(), 1u) << incomingB.dump();
    EXPECT_EQ(incomingB[0]["sessionId"], "session-1");
    EXPECT_EQ(incomingB[0]["deviceId"], "device-a");
    blocking.join();
}

// B killed mid-stream says nothing to anyone. A notices within seconds: its client, waiting for B's answer,
// has its connection closed (not half-closed: it can send no more either) well within 30 s, and the session
// leaves A's status. Once B runs again on the same home, a connect asks the cloud for a new session and its
// stream carries bytes both ways.
TEST_F(TwoAgents, APeerKilledMidStreamEndsTheSessionAndARestartedPeerIsReachedThroughANewOne) {
    Stream first = connectToB();
    ASSERT_TRUE(first.target);
    EXPECT_EQ(first.connected["sessionId"], "session-1");
    const std::string before = patterned(65'536, 3);
    first.source->write(before);
    ASSERT_EQ(first.target->read(before.size()), before);

    ::kill(agentB->pid(), SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(exitOf(*agentB), 128 + SIGKILL);
    agentB.reset();
    // The client blocks in its read until the agent ends the stream; its read gives up after a minute.
    const std::optional<std::string> rest = first.source->toEnd();
    const auto after = std::chrono::steady_clock::now() - killed;
    std::cout << "A's client saw its stream end " << std::chrono::duration<double>(after).count()
              << " s after B was killed\n";
    EXPECT_LT(after, std::chrono::seconds(30));
    EXPECT_TRUE(!rest || rest->empty());
    EXPECT_FALSE(first.source->canWrite());
    EXPECT_TRUE(lumorra::testing::eventually([&] { return request(folderA, {{"op", "status"}})["outgoing"].empty(); },
                                             std::chrono::seconds(10)))
        << request(folderA, {{"op", "status"}}).dump();
    const std::vector<std::string> lines = messages(folderA / "agent.log");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "session end role=source reason=network_lost streams=1"), lines.end());

    // B again, on the same home and key. The killed one left its socket file behind: the new one answers once
    // it has replaced it.
    agentB = startAgent(homeB.path());
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        try {
            return request(folderB, {{"op", "status"}})["pid"] == agentB->pid();
        } catch (const MacNetworkAgentSocketError&) {
            return false;
        }
    }));
    signIn(folderB, cloud.base(), "device-b");
    ASSERT_TRUE(lumorra::testing::eventually([&] { return cloud.socketOpen("device-b"); }));
    serveOnB();
    Stream second = connectToB();
    ASSERT_TRUE(second.target);
    EXPECT_EQ(second.connected["sessionId"], "session-2");
    const std::string there = patterned(262'144, 5);
    const std::string back = patterned(131'072, 9);
    second.source->write(there);
    second.source->finishWriting();
    const std::optional<std::string> received = second.target->toEnd();
    ASSERT_TRUE(received.has_value()) << logs();
    ASSERT_EQ(received->size(), there.size()) << logs();
    EXPECT_TRUE(*received == there);
    second.target->write(back);
    second.target->finishWriting();
    const std::optional<std::string> answered = second.source->toEnd();
    ASSERT_TRUE(answered.has_value()) << logs();
    ASSERT_EQ(answered->size(), back.size()) << logs();
    EXPECT_TRUE(*answered == back);
}

// Run with a low soft limit of descriptors, the agent is held by idle clients until it has none left (each
// client costs it a socket and the timer of its request limit), with more clients queued behind. Once every
// client has let go, it answers again.
TEST_F(MacNetworkAgentProcess, OnceItsDescriptorsRanOutAndCameBackItAnswersAgain) {
    constexpr rlim_t limit = 96;
    fs::create_directories(home.path() / "run");
    ChildProcess::Options options;
    options.home = home.path().string();
    options.environment = {{"XDG_RUNTIME_DIR", (home.path() / "run").string()},
                           {"TMPDIR", (home.path() / "run").string()}};
    options.openFilesSoftLimit = limit;
    ChildProcess agent(LUMORRA_NATIVE_PROGRAM, {"--network-agent"}, options);
    const fs::path folder = agentFolder(home.path());
    const std::string socketPath = (folder / "agent.sock").string();
    ASSERT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }))
        << agent.readErrorToEnd(std::chrono::seconds(1));

    const fs::path descriptors = "/proc/" + std::to_string(agent.pid()) + "/fd";
    const auto open = [&] {
        std::error_code ignored;
        return static_cast<rlim_t>(std::distance(fs::directory_iterator(descriptors, ignored), fs::directory_iterator()));
    };
    std::vector<int> held;
    const auto holdOne = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        // A full queue answers EAGAIN: the agent takes the waiting ones first.
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            held.push_back(fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
    };
    // Up to the last descriptor or one short of it (the agent may be pausing after a refused one).
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        if (open() + 1 >= limit) return true;
        if (held.size() < 4 * limit) holdOne();
        return false;
    })) << open() << " open with " << held.size() << " clients";
    // These wait in the queue while the agent is out of descriptors.
    for (int i = 0; i < 8; ++i) holdOne();

    for (const int fd : held) ::close(fd);
    // Every try waits the client's receive limit at most.
    EXPECT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }));

    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(exitOf(agent), 0);
}

// What stands in the place of the agent's folder or of a file it opens at start-up is refused at once, never
// followed and never waited on: a folder or a lock that is not its own ends the agent before it makes
// anything (exit 0, as for a lock another agent holds); a log or a path file that is not a regular file of
// its own is passed over, and the agent serves its socket.
TEST_F(MacNetworkAgentProcess, APlantedLinkOrFifoAtAStartUpPathIsRefusedWithoutAWait) {
    enum class Plant { link, fifo };
    enum class Outcome { endsAtOnce, serves };
    const struct {
        std::string path;
        Plant plant;
        Outcome outcome;
    } cases[] = {
        {"", Plant::link, Outcome::endsAtOnce},  // the folder itself
        {"agent.lock", Plant::link, Outcome::endsAtOnce},
        {"agent.lock", Plant::fifo, Outcome::endsAtOnce},
        {"agent.log", Plant::link, Outcome::serves},
        {"agent.log", Plant::fifo, Outcome::serves},
        {"paths.json", Plant::link, Outcome::serves},
        {"paths.json", Plant::fifo, Outcome::serves},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.plant == Plant::link ? " link" : " fifo"));
        lumorra::testing::TemporaryHome own;
        const fs::path folder = agentFolder(own.path());
        const fs::path elsewhere = own.path() / "elsewhere";
        fs::create_directories(elsewhere);
        ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
        std::ofstream(elsewhere / "file") << "theirs";
        fs::create_directories(folder.parent_path());
        if (c.path.empty()) {
            fs::create_directory_symlink(elsewhere, folder);
        } else {
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
            if (c.plant == Plant::link) {
                fs::create_symlink(elsewhere / "file", folder / c.path);
            } else {
                ASSERT_EQ(::mkfifo((folder / c.path).c_str(), 0600), 0);
            }
        }
        auto agent = startAgent(own.path());
        if (c.outcome == Outcome::endsAtOnce) {
            int status = -1;
            ASSERT_TRUE(lumorra::testing::eventually(
                [&] { return ::waitpid(agent->pid(), &status, WNOHANG) == agent->pid(); }, std::chrono::seconds(30)))
                << "still running";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_FALSE(fs::exists(folder / "agent.sock"));
        } else {
            ASSERT_TRUE(lumorra::testing::eventually([&] { return answersStatus(folder); }, std::chrono::seconds(60)))
                << agent->readErrorToEnd(std::chrono::seconds(1));
            ::kill(agent->pid(), SIGTERM);
            EXPECT_EQ(exitOf(*agent), 0);
            EXPECT_EQ(c.plant == Plant::link ? fs::is_symlink(folder / c.path) : fs::is_fifo(folder / c.path), true);
        }
        // The place the link led to is as it was.
        EXPECT_EQ(readFile(elsewhere / "file"), "theirs");
        EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
        EXPECT_FALSE(fs::exists(elsewhere / "agent.lock"));
        EXPECT_FALSE(fs::exists(elsewhere / "agent.log"));
    }
}

TEST_F(MacNetworkAgentProcess, ASocketPathTooLongEndsWithOne) {
    // "<home>/.lumorra/network/agent.sock" past the 103 bytes a socket address holds; the lock still opens.
    const fs::path deep = home.path() / std::string(110, 'h');
    auto agent = startAgent(deep);
    EXPECT_EQ(agent->wait(), 1);
    const std::vector<std::string> lines = messages(agentFolder(deep) / "agent.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "socket failed");
}

}  // namespace
}  // namespace lumorra::mackit
