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
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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
    static void signIn(const fs::path& folder, const std::string& cloud) {
        const nlohmann::json account{
            {"op", "account"}, {"accountId", "account-1"}, {"deviceId", "device-1"}, {"cloud", cloud}};
        const std::string reply = MacUnixNetworkAgentSocket::exchange((folder / "agent.sock").string(), account.dump() + "\n");
        ASSERT_EQ(nlohmann::json::parse(reply), (nlohmann::json{{"ok", true}}));
    }

    static nlohmann::json request(const fs::path& folder, const nlohmann::json& body) {
        return nlohmann::json::parse(MacUnixNetworkAgentSocket::exchange((folder / "agent.sock").string(), body.dump() + "\n"));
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
        ASSERT_TRUE(lumorra::testing::eventually([&] { return fs::exists(folder / "agent.sock"); }))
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
    ASSERT_TRUE(lumorra::testing::eventually([&] { return fs::exists(folder / "agent.sock"); }))
        << agent->readErrorToEnd(std::chrono::seconds(1));
    signIn(folder, cloud.base());
    ASSERT_TRUE(lumorra::testing::eventually([&] { return cloud.socketOpen(); }));
    EXPECT_EQ(cloud.socketAuthorizations().front(), std::string("Bearer ") + testing::NetworkCloudStandIn::token);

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
    ASSERT_TRUE(lumorra::testing::eventually([&] { return fs::exists(folder / "agent.sock"); }))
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
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        const nlohmann::json status = request(folder, {{"op", "status"}});
        return status["policy"].is_object() && status["policy"].value("access", "") == "full";
    }));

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
