#include "LumorraNetwork/peer/NetworkPeer.h"

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraNetwork/identity/SoftwareNetworkSigner.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/LoopbackUdpCable.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

// GLib drops its first quark table on purpose once a process has more than 2,048 quarks, which loading
// webrtcbin brings about; the leak checker sees only g_malloc of it (GLib has no frame pointers). As in the
// WebRTC module's tests, GLib's allocations are left out of this program's report.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_malloc\n"; }

namespace lumorra::network {
namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using Message = protocol::RemoteSignalMessage;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kBound = 60s;
constexpr std::uint64_t kFourMegabytes = 4'000'000;

std::uint8_t patternByte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset ^ (offset >> 9) ^ 0xA5); }

// Hands every description to the peer with its fingerprint line replaced: the peer then proves, and the
// other side is shown, a certificate that DTLS will not present.
class ForgingEngine final : public webrtc::DataChannelEngine {
public:
    explicit ForgingEngine(std::shared_ptr<webrtc::DataChannelEngine> inner) : inner_(std::move(inner)) {}

    asio::awaitable<void> setEventHandler(EventHandler handler) override { return inner_->setEventHandler(std::move(handler)); }
    asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> servers) override {
        return inner_->configure(std::move(servers));
    }
    asio::awaitable<void> createChannel(std::string label) override { return inner_->createChannel(std::move(label)); }
    asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override {
        return forged(inner_, std::move(type));
    }
    asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override {
        return inner_->setRemoteDescription(std::move(description));
    }
    asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override {
        return inner_->addRemoteCandidate(std::move(candidate));
    }
    asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> servers) override {
        return inner_->updateIceServers(std::move(servers));
    }
    asio::awaitable<void> restartIce() override { return inner_->restartIce(); }
    asio::awaitable<void> send(Bytes data, std::string label) override { return inner_->send(std::move(data), std::move(label)); }
    asio::awaitable<std::uint64_t> bufferedAmount(std::string label) override { return inner_->bufferedAmount(std::move(label)); }
    asio::awaitable<std::optional<Bytes>> remoteCertificate() override { return inner_->remoteCertificate(); }
    asio::awaitable<void> closeChannel(std::string label) override { return inner_->closeChannel(std::move(label)); }
    asio::awaitable<void> close() override { return inner_->close(); }

private:
    static asio::awaitable<protocol::RemoteSessionDescription> forged(std::shared_ptr<webrtc::DataChannelEngine> inner,
                                                                      protocol::RemoteSDPType type) {
        protocol::RemoteSessionDescription description = co_await inner->makeDescription(std::move(type));
        std::string pairs;
        for (int i = 0; i < 32; ++i) pairs += (i == 0 ? "" : ":") + std::string("AB");
        description.sdp = std::regex_replace(description.sdp, std::regex("a=fingerprint:[^\r\n]*"),
                                             "a=fingerprint:sha-256 " + pairs);
        co_return description;
    }

    std::shared_ptr<webrtc::DataChannelEngine> inner_;
};

// Two peers over two NativeDataChannelEngines on webrtcbin, ICE on 127.0.0.1, their signals handed to each
// other in order by the test's own pumps. The target accepts every incoming stream with its path. With a
// cable, the two reach each other only through it, and a side can vanish: its path goes and no signal
// reaches it or comes from it any more, as when its process is killed.
class LoopbackPeers {
public:
    struct Side {
        std::shared_ptr<NetworkPeer> peer;
        std::shared_ptr<webrtc::NativeDataChannelEngine> engine;
        std::vector<std::string> events;               // guarded by mutex
        std::vector<std::string> signals;              // guarded by mutex
        std::vector<std::shared_ptr<NetworkStream>> incoming;  // guarded by mutex
        core::Mailbox<Message> outbox;
        std::weak_ptr<NetworkPeer> other;
        std::atomic<bool> vanished{false};
        const std::atomic<bool>* otherVanished = nullptr;
    };

    explicit LoopbackPeers(bool forgeSourceFingerprint = false,
                           std::shared_ptr<webrtc::testing::LoopbackUdpCable> cable = nullptr)
        : cable_(std::move(cable)) {
        const auto targetKey = std::make_shared<SoftwareNetworkSigner>(core::P256PrivateKey::generate());
        const auto sourceKey = std::make_shared<SoftwareNetworkSigner>(core::P256PrivateKey::generate());
        webrtc::NativeDataChannelEngine::Environment environment;
        environment.makeFactory = webrtc::testing::loopbackPeerConnectionFactory;
        for (const NetworkRole role : {NetworkRole::target, NetworkRole::source}) {
            Side& side = at(role);
            const bool target = role == NetworkRole::target;
            webrtc::DataChannelEngineOptions options(true, false, (home_.path() / (target ? "target" : "source")).string());
            side.engine = std::make_shared<webrtc::NativeDataChannelEngine>(pool_.get_executor(), options, environment);
            std::shared_ptr<webrtc::DataChannelEngine> engine = side.engine;
            if (!target && forgeSourceFingerprint) engine = std::make_shared<ForgingEngine>(engine);
            const auto& own = target ? targetKey : sourceKey;
            const auto& remote = target ? sourceKey : targetKey;
            NetworkPeerConfig config{"loopback-session", role, own, remote->keyId(), remote->publicKey(), {}, false, {}};
            NetworkPeerPorts ports;
            ports.sendSignal = [this, role](Message message) { return send(this, role, std::move(message)); };
            ports.requestRelay = [] { return noRelays(); };
            ports.event = [this, role](NetworkPeerEvent event) { return record(this, role, std::move(event)); };
            side.peer = std::make_shared<NetworkPeer>(std::move(config), engine, std::move(ports), pool_.get_executor());
        }
        target_.other = source_.peer;
        source_.other = target_.peer;
        target_.otherVanished = &source_.vanished;
        source_.otherVanished = &target_.vanished;
        for (Side* side : {&target_, &source_}) pumps_.spawn([side] { return pump(side); });
    }

    ~LoopbackPeers() {
        for (Side* side : {&target_, &source_}) {
            try {
                run(side->peer->close("test_end"));
            } catch (const std::exception&) {
            }
        }
        pumps_.cancel();
        target_.peer.reset();
        source_.peer.reset();
        target_.engine.reset();
        source_.engine.reset();
        pool_.join();
    }

    template <class T>
    T run(asio::awaitable<T> op) {
        auto future = asio::co_spawn(pool_, std::move(op), asio::use_future);
        if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("the operation hung");
        return future.get();
    }

    Side& at(NetworkRole role) { return role == NetworkRole::target ? target_ : source_; }
    std::vector<std::string> events(NetworkRole role) {
        std::scoped_lock lock(mutex_);
        return at(role).events;
    }
    std::vector<std::string> signals(NetworkRole role) {
        std::scoped_lock lock(mutex_);
        return at(role).signals;
    }
    bool sawEvent(NetworkRole role, const std::string& text) {
        const auto seen = events(role);
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    }
    std::shared_ptr<NetworkStream> incoming() {
        std::scoped_lock lock(mutex_);
        return target_.incoming.empty() ? nullptr : target_.incoming.back();
    }

    void startBoth() {
        run(source_.peer->start());
        run(target_.peer->start());
    }

    void vanish(NetworkRole role) {
        at(role).vanished = true;
        cable_->cut();
    }

private:
    static asio::awaitable<std::vector<protocol::RemoteICEServer>> noRelays() { co_return std::vector<protocol::RemoteICEServer>{}; }

    static asio::awaitable<void> send(LoopbackPeers* self, NetworkRole role, Message message) {
        std::string text = std::holds_alternative<Message::Description>(message.value) ? "description"
                           : std::holds_alternative<Message::Identity>(message.value)  ? "identity"
                           : std::holds_alternative<Message::Close>(message.value)
                               ? "close(" + std::get<Message::Close>(message.value).reason + ")"
                               : "other";
        {
            std::scoped_lock lock(self->mutex_);
            self->at(role).signals.push_back(std::move(text));
        }
        if (const auto& cable = self->cable_) {
            if (auto* candidate = std::get_if<Message::Candidate>(&message.value)) {
                // What the cable cannot carry would let the peers meet around it.
                const std::optional<std::string> carried = cable->candidate(candidate->candidate.candidate);
                if (!carried) co_return;
                candidate->candidate.candidate = *carried;
            } else if (auto* description = std::get_if<Message::Description>(&message.value)) {
                description->description.sdp = cable->description(description->description.sdp);
            }
        }
        self->at(role).outbox.send(std::move(message));
        co_return;
    }

    static asio::awaitable<void> record(LoopbackPeers* self, NetworkRole role, NetworkPeerEvent event) {
        std::string text;
        if (const auto* ready = std::get_if<NetworkPeerEvent::Ready>(&event.value)) {
            text = "ready(" + std::string(wireText(ready->path)) + ")";
        } else if (const auto* changed = std::get_if<NetworkPeerEvent::PathChanged>(&event.value)) {
            text = "pathChanged(" + std::string(wireText(changed->path)) + ")";
        } else if (auto* incoming = std::get_if<NetworkPeerEvent::Incoming>(&event.value)) {
            text = "incoming";
            co_await incoming->stream->accept(NetworkPath::direct);
            std::scoped_lock lock(self->mutex_);
            self->at(role).incoming.push_back(incoming->stream);
        } else if (const auto* closed = std::get_if<NetworkPeerEvent::Closed>(&event.value)) {
            text = "closed(" + closed->reason + ")";
        } else {
            text = "relayGranted";
        }
        std::scoped_lock lock(self->mutex_);
        self->at(role).events.push_back(std::move(text));
    }

    static asio::awaitable<void> pump(Side* side) {
        for (;;) {
            Message message = co_await side->outbox.receive();
            if (side->vanished || *side->otherVanished) continue;
            if (const auto other = side->other.lock()) co_await other->receive(std::move(message));
        }
    }

    std::shared_ptr<webrtc::testing::LoopbackUdpCable> cable_;
    lumorra::testing::TemporaryHome home_;
    asio::thread_pool pool_{4};
    std::mutex mutex_;
    Side target_;
    Side source_;
    core::TaskGroup pumps_{asio::make_strand(pool_.get_executor())};
};

asio::awaitable<void> writePattern(std::shared_ptr<NetworkStream> stream, std::uint64_t total, bool finish) {
    constexpr std::uint64_t chunk = 200'000;
    for (std::uint64_t offset = 0; offset < total; offset += chunk) {
        Bytes data(static_cast<std::size_t>(std::min(chunk, total - offset)));
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = patternByte(offset + i);
        co_await stream->write(std::move(data));
    }
    if (finish) co_await stream->finish();
}

// Reads to the end; the count of bytes that matched the pattern in order.
asio::awaitable<std::uint64_t> readPattern(std::shared_ptr<NetworkStream> stream, std::atomic<std::uint64_t>* progress) {
    std::uint64_t received = 0;
    bool intact = true;
    while (std::optional<Bytes> data = co_await stream->read()) {
        for (std::size_t i = 0; i < data->size() && intact; ++i) intact = (*data)[i] == patternByte(received + i);
        received += data->size();
        if (progress) *progress = received;
    }
    co_return intact ? received : 0;
}

TEST(NetworkPeerLoopback, TwoPeersGetReadyDirectAndCarryAStreamBothWays) {
    LoopbackPeers peers;
    peers.startBoth();
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return peers.sawEvent(NetworkRole::target, "ready(direct)") && peers.sawEvent(NetworkRole::source, "ready(direct)"); },
        kBound));

    NetworkOpenedStream opened = peers.run(peers.at(NetworkRole::source).peer->openStream({"device", "test", "loopback", {}}));
    EXPECT_EQ(opened.path, NetworkPath::direct);
    // The source may hear "opened" before the target's handler has recorded the stream it accepted.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return peers.incoming() != nullptr; }, kBound));
    const std::shared_ptr<NetworkStream> there = peers.incoming();

    auto toTarget = std::async(std::launch::async, [&] { return peers.run(readPattern(there, nullptr)); });
    auto toSource = std::async(std::launch::async, [&] { return peers.run(readPattern(opened.stream, nullptr)); });
    peers.run(writePattern(opened.stream, kFourMegabytes, true));
    peers.run(writePattern(there, kFourMegabytes, true));
    EXPECT_EQ(toTarget.get(), kFourMegabytes);
    EXPECT_EQ(toSource.get(), kFourMegabytes);
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        return peers.run(opened.stream->terminal()) == std::optional<std::string>("finished") &&
               peers.run(there->terminal()) == std::optional<std::string>("finished");
    }));
    EXPECT_EQ(peers.events(NetworkRole::target), (std::vector<std::string>{"ready(direct)", "incoming"}));
    EXPECT_EQ(peers.events(NetworkRole::source), std::vector<std::string>{"ready(direct)"});
}

// webrtcbin does not refuse a DTLS certificate that the remote description does not name: the peer's own
// check of the certificate that DTLS got ends the session the forged fingerprint would have opened.
TEST(NetworkPeerLoopback, ACertificateOtherThanTheProvenFingerprintEndsTheSessionOnceConnected) {
    LoopbackPeers peers(true);
    peers.startBoth();
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return peers.sawEvent(NetworkRole::target, "closed(fingerprint_mismatch)"); }, kBound));
    EXPECT_EQ(peers.events(NetworkRole::target), std::vector<std::string>{"closed(fingerprint_mismatch)"});
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return peers.sawEvent(NetworkRole::source, "closed(fingerprint_mismatch)"); }, kBound));
}

// A restart on the target's same element under a stream in full flow: every byte arrives once and in order,
// and neither side reports ready a second time.
TEST(NetworkPeerLoopback, AnIceRestartKeepsTheStreamAndItsBytes) {
    LoopbackPeers peers;
    peers.startBoth();
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return peers.sawEvent(NetworkRole::target, "ready(direct)") && peers.sawEvent(NetworkRole::source, "ready(direct)"); },
        kBound));
    NetworkOpenedStream opened = peers.run(peers.at(NetworkRole::source).peer->openStream({"device", "test", "loopback", {}}));
    // The source may hear "opened" before the target's handler has recorded the stream it accepted.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return peers.incoming() != nullptr; }, kBound));
    const std::shared_ptr<NetworkStream> there = peers.incoming();

    constexpr std::uint64_t total = 16'000'000;
    std::atomic<std::uint64_t> progress = 0;
    auto reading = std::async(std::launch::async, [&] { return peers.run(readPattern(there, &progress)); });
    auto writing = std::async(std::launch::async, [&] { peers.run(writePattern(opened.stream, total, true)); });
    ASSERT_TRUE(lumorra::testing::eventually([&] { return progress >= 2'000'000; }, kBound));
    peers.run(peers.at(NetworkRole::target).peer->networkChanged());
    writing.get();
    EXPECT_EQ(reading.get(), total);

    const auto offers = peers.signals(NetworkRole::target);
    EXPECT_EQ(std::count(offers.begin(), offers.end(), "description"), 2);
    EXPECT_EQ(std::count(offers.begin(), offers.end(), "identity"), 1);
    EXPECT_EQ(peers.events(NetworkRole::target), (std::vector<std::string>{"ready(direct)", "incoming"}));
    EXPECT_EQ(peers.events(NetworkRole::source), std::vector<std::string>{"ready(direct)"});
    EXPECT_EQ(peers.run(opened.stream->terminal()), std::nullopt);  // our fin is out, the target's is not
}

// A target that vanishes mid-stream (its path gone, its signals with it) is noticed by the source within
// seconds: the engine's checks fail the path, the restart the source asks for never comes, and once the link
// has stayed lost for the reconnect time-out the session ends "network_lost" and its stream fails with it.
TEST(NetworkPeerLoopback, ATargetThatVanishesMidStreamEndsTheSourcesSessionAndStream) {
    LoopbackPeers peers(false, std::make_shared<webrtc::testing::LoopbackUdpCable>());
    peers.startBoth();
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return peers.sawEvent(NetworkRole::target, "ready(direct)") && peers.sawEvent(NetworkRole::source, "ready(direct)"); },
        kBound));
    const auto& source = peers.at(NetworkRole::source);
    NetworkOpenedStream opened = peers.run(source.peer->openStream({"device", "test", "loopback", {}}));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return peers.incoming() != nullptr; }, kBound));
    const std::shared_ptr<NetworkStream> there = peers.incoming();
    std::atomic<std::uint64_t> progress = 0;
    auto reading = std::async(std::launch::async, [&] { return peers.run(readPattern(there, &progress)); });
    peers.run(writePattern(opened.stream, 1'000'000, false));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return progress >= 1'000'000; }, kBound));

    peers.vanish(NetworkRole::target);
    const auto vanished = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        try {
            return peers.run(opened.stream->read()).has_value() ? std::string("data") : std::string("end");
        } catch (const NetworkPeerError& error) {
            return error.text();
        }
    });
    // The engine fails the path 4 to 10 s after the last answer, the session ends 12 s later.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return peers.sawEvent(NetworkRole::source, "closed(network_lost)"); },
                                             std::chrono::seconds(60)));
    std::cout << "the source's session ended "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count()
              << " s after the target vanished\n";
    EXPECT_EQ(waiting.get(), "network_lost");
    EXPECT_FALSE(peers.run(source.peer->usable()));
    EXPECT_EQ(peers.events(NetworkRole::source), (std::vector<std::string>{"ready(direct)", "closed(network_lost)"}));
    // The vanished side lost its link too and ends by itself, or at the test's end.
    peers.run(there->terminate("test_end"));
    try {
        reading.get();
    } catch (const NetworkPeerError&) {
        // its session ended first
    }
}

}  // namespace
}  // namespace lumorra::network
