#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;

// Runs a context on its own thread; a test that ends early (a failed assertion, an exception) stops and
// joins it instead of destroying a running thread, so the failure is reported rather than aborting.
class ContextRunner {
public:
    explicit ContextRunner(asio::io_context& context) : context_(context), thread_([&context] { context.run(); }) {}
    ~ContextRunner() {
        if (!thread_.joinable()) return;
        context_.stop();
        thread_.join();
    }
    void join() { thread_.join(); }

private:
    asio::io_context& context_;
    std::thread thread_;
};
using rtc::testing::kRtcWaitLimit;
using rtc::testing::RtcChannelRecorder;
using rtc::testing::RtcLoopbackPair;
using protocol::RemoteTransportEvent;
using testing::WebRTCPeerPair;

// ICE on 127.0.0.1 over UDP only.
rtc::RtcPeerConnectionFactoryOptions loopback(rtc::RtcPeerConnectionFactoryOptions options) {
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    return options;
}

// The answering side, driven through the seam directly: records the channels the host opened, in the
// order they arrived, and hands its candidates to the host peer.
class Answerer final : public rtc::RtcPeerConnectionObserver {
public:
    struct Channel {
        std::string label;
        bool ordered;
        int maxRetransmits;
        std::shared_ptr<rtc::RtcDataChannel> channel;
        std::shared_ptr<RtcChannelRecorder> recorder;
    };

    std::function<void(const rtc::RtcIceCandidate&)> forward;

    void onIceCandidate(const rtc::RtcIceCandidate& candidate) override {
        if (forward) forward(candidate);
    }
    void onDataChannel(std::shared_ptr<rtc::RtcDataChannel> channel) override {
        auto recorder = std::make_shared<RtcChannelRecorder>();
        channel->setObserver(recorder);
        const std::scoped_lock lock(mutex_);
        channels_.push_back({channel->label(), channel->ordered(), channel->maxRetransmits(), channel, recorder});
        changed_.notify_all();
    }

    std::vector<Channel> channels() const {
        const std::scoped_lock lock(mutex_);
        return channels_;
    }
    bool waitForChannels(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kRtcWaitLimit, [&] { return channels_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Channel> channels_;
};

template <class T>
T awaitOn(asio::io_context& context, asio::awaitable<T> op) {
    auto future = asio::co_spawn(context, std::move(op), asio::use_future);
    if (future.wait_for(kRtcWaitLimit) != std::future_status::ready) throw std::runtime_error("no outcome in time");
    return future.get();
}

// A host peer over the native engine, answered by a bare connection of the seam.
TEST(WebRTCPeerLoopback, TheAnswererSeesTheHostChannelsAsOpenedAndThenClosed) {
    lumorra::testing::TemporaryHome home;
    const WebRTCDiag trace(lumorra::testing::pathsIn(home));
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    ContextRunner runner(context);

    const auto factory = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(loopback({}));
    RemoteMediaActivity mediaActivity;
    NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
    NativeWebRTCEngine::Environment environment;
    environment.makeFactory = [](const rtc::RtcPeerConnectionFactoryOptions& options) {
        return std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(loopback(options));
    };
    environment.log = [](std::string_view) {};
    environment.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    environment.mediaActivity = &mediaActivity;
    environment.portMapperFactory = std::function<std::shared_ptr<RemoteNatPmpClient>()>{};  // no port mapping
    auto engine = std::make_shared<NativeWebRTCEngine>(context.get_executor(), settings,
                                                       WebRTCIceDiagnosticJournal(home.path() / "ice.jsonl"), nullptr,
                                                       nullptr, environment);

    // The host's candidates wait until the answering connection exists.
    std::mutex eventsMutex;
    std::vector<protocol::RemoteTransportEvent> events;
    std::vector<rtc::RtcIceCandidate> heldCandidates;
    std::shared_ptr<rtc::RtcPeerConnection> candidateTarget;
    const auto toSeam = [](const protocol::RemoteICECandidate& candidate) {
        rtc::RtcIceCandidate seam{candidate.candidate, candidate.sdpMid, std::nullopt};
        if (candidate.sdpMLineIndex) seam.sdpMLineIndex = static_cast<int>(*candidate.sdpMLineIndex);
        return seam;
    };
    auto peer = std::make_shared<WebRTCPeer>(
        context.get_executor(), engine,
        [&](protocol::RemoteTransportEvent event) {
            std::shared_ptr<rtc::RtcPeerConnection> target;
            std::optional<rtc::RtcIceCandidate> candidate;
            if (event.kind() == protocol::RemoteTransportEvent::Kind::localCandidate() && event.candidate())
                candidate = toSeam(*event.candidate());
            {
                const std::scoped_lock lock(eventsMutex);
                if (candidate && !candidateTarget) heldCandidates.push_back(*candidate);
                target = candidateTarget;
                events.push_back(std::move(event));
            }
            if (candidate && target) target->addIceCandidate(*candidate);
        },
        trace);
    const protocol::RemoteConnectionGeneration generation("g1");

    const protocol::RemoteTransportConfiguration configuration{.sessionId = "session",
                                                               .role = protocol::RemoteRole::host(),
                                                               .generation = generation,
                                                               .iceServers = {},
                                                               .opensFileChannel = true,
                                                               .sendsMedia = true};
    awaitOn(context, peer->connect(configuration));
    std::optional<protocol::RemoteSessionDescription> offer;
    {
        const std::scoped_lock lock(eventsMutex);
        // The offer first; the gathered candidates follow it.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].kind(), protocol::RemoteTransportEvent::Kind::localDescription());
        offer = events[0].description();
    }
    ASSERT_TRUE(offer.has_value());

    auto answerer = std::make_shared<Answerer>();
    answerer->forward = [&context, weak = std::weak_ptr<WebRTCPeer>(peer), generation](const rtc::RtcIceCandidate& candidate) {
        protocol::RemoteICECandidate remote{candidate.sdp, candidate.sdpMid, std::nullopt};
        if (candidate.sdpMLineIndex) remote.sdpMLineIndex = *candidate.sdpMLineIndex;
        auto receive = [weak, generation, message = protocol::RemoteSignalMessage{
                                              protocol::RemoteSignalMessage::Candidate{std::move(remote)}}]()
            -> asio::awaitable<void> {
            if (const auto peer = weak.lock()) co_await peer->receive(message, generation);
        };
        asio::co_spawn(context, std::move(receive), asio::detached);
    };
    auto strand = asio::make_strand(context.get_executor());
    auto answering = factory->create(WebRTCIceConfiguration::make({}, false), answerer, strand);
    ASSERT_TRUE(answering && answering->start());
    const auto& connection = answering;
    ASSERT_EQ(RtcLoopbackPair::await([&](auto done) {
                  connection->setRemoteDescription({rtc::RtcSdpType::offer, offer->sdp}, done);
              }),
              std::nullopt);
    const auto answered = RtcLoopbackPair::awaitDescription([&](auto done) { connection->createAnswer(done); });
    ASSERT_TRUE(answered.first.has_value()) << answered.second.value_or("");
    ASSERT_EQ(RtcLoopbackPair::await([&](auto done) { connection->setLocalDescription(*answered.first, done); }),
              std::nullopt);
    const protocol::RemoteSessionDescription answer{protocol::RemoteSDPType::answer(), answered.first->sdp};
    awaitOn(context, peer->receive({protocol::RemoteSignalMessage::Description{answer}}, generation));
    std::vector<rtc::RtcIceCandidate> held;
    {
        const std::scoped_lock lock(eventsMutex);
        candidateTarget = answering;
        held.swap(heldCandidates);
    }
    for (const auto& candidate : held) answering->addIceCandidate(candidate);

    ASSERT_TRUE(answerer->waitForChannels(6));
    // webrtcbin announces the channels of one association in no fixed order; each must be there once,
    // as the host opened it.
    const auto channels = answerer->channels();
    struct Expected {
        int ordered;
        int maxRetransmits;
    };
    const std::map<std::string, Expected> expected = {{"control", {1, -1}},     {"motion", {0, 0}},
                                                      {"agent-context", {1, 0}}, {"wallpaper-v1", {1, -1}},
                                                      {"clipboard", {1, -1}},    {"file", {1, -1}}};
    std::map<std::string, Expected> seen;
    for (const auto& channel : channels) seen[channel.label] = {channel.ordered ? 1 : 0, channel.maxRetransmits};
    ASSERT_EQ(channels.size(), expected.size());
    for (const auto& [label, policy] : expected) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(seen.contains(label));
        EXPECT_EQ(seen[label].ordered, policy.ordered);
        EXPECT_EQ(seen[label].maxRetransmits, policy.maxRetransmits);
    }
    const auto isOpen = [](const Answerer::Channel& channel) {
        return channel.channel->readyState() == rtc::RtcDataChannelState::open ||
               channel.recorder->waitForState(rtc::RtcDataChannelState::open);
    };
    for (const auto& channel : channels) EXPECT_TRUE(isOpen(channel)) << channel.label;

    awaitOn(context, peer->close());
    for (const auto& channel : channels) {
        EXPECT_TRUE(channel.channel->readyState() == rtc::RtcDataChannelState::closed ||
                    channel.recorder->waitForState(rtc::RtcDataChannelState::closed))
            << channel.label;
    }

    connection->close();
    peer.reset();
    engine.reset();
    work.reset();
    context.stop();
    runner.join();
}

// Both peers over their own engines, each side's descriptions and candidates carried into the other's
// receive as the sessions' signalling would.
TEST(WebRTCPeerLoopback, AHostAndAControllerPeerConnectThroughTheirSignalling) {
    WebRTCPeerPair pair({.home = testing::processHome() / "peer-signalling"});
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    pair.close();

    EXPECT_TRUE(pair.signalErrors().empty()) << pair.signalErrors().front();
    std::vector<std::string> hostSent;  // signalling kinds, in the order the host handed them over
    for (const auto& event : pair.hostEvents())
        if (event.kind() == RemoteTransportEvent::Kind::localDescription() ||
            event.kind() == RemoteTransportEvent::Kind::localCandidate())
            hostSent.push_back(event.kind().rawValue);
    ASSERT_FALSE(hostSent.empty());
    EXPECT_EQ(hostSent.front(), "localDescription");
    EXPECT_EQ(std::count(hostSent.begin(), hostSent.end(), "localDescription"), 1);
    EXPECT_GT(std::count(hostSent.begin(), hostSent.end(), "localCandidate"), 0);
    EXPECT_EQ(pair.controllerEventCount(RemoteTransportEvent::Kind::localDescription()), 1u);  // the answer
}

// What the controller's engine sends on the host's channels reaches the host session as events; input
// on a channel that does not carry its kind is refused.
TEST(WebRTCPeerLoopback, FramesOfTheControllerReachTheHostSession) {
    WebRTCPeerPair pair({.home = testing::processHome() / "peer-frames"});
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    const auto received = [&] {  // the host's input, clipboard and error events
        std::vector<RemoteTransportEvent> found;
        for (auto& event : pair.hostEvents())
            if (event.kind() == RemoteTransportEvent::Kind::input() ||
                event.kind() == RemoteTransportEvent::Kind::clipboard() ||
                event.kind() == RemoteTransportEvent::Kind::error())
                found.push_back(std::move(event));
        return found;
    };
    // The controller takes on each channel once it has opened on its side.
    const auto sendOn = [&](std::string label, std::vector<std::uint8_t> bytes) {
        return pair.waitFor([&] {
            try {
                pair.run(pair.controllerEngine()->send(bytes, label));
                return true;
            } catch (...) {
                return false;
            }
        });
    };
    const auto key = protocol::RemoteInputEvent::keyboard(1, 12, {}, true);
    const auto move = protocol::RemoteInputEvent::pointerMove(2, 3, 4);
    const std::vector<std::uint8_t> clipboard = {'L', 'C', 'B', 1, 2, 3};
    ASSERT_TRUE(sendOn("control", protocol::RemoteInputCodec::encode(key)));
    ASSERT_TRUE(pair.waitFor([&] { return received().size() == 1; }));
    ASSERT_TRUE(sendOn("motion", protocol::RemoteInputCodec::encode(move)));
    ASSERT_TRUE(pair.waitFor([&] { return received().size() == 2; }));
    ASSERT_TRUE(sendOn("clipboard", clipboard));
    ASSERT_TRUE(pair.waitFor([&] { return received().size() == 3; }));
    // A key event is reliable: "motion" does not carry it.
    ASSERT_TRUE(sendOn("motion", protocol::RemoteInputCodec::encode(key)));
    ASSERT_TRUE(pair.waitFor([&] { return received().size() == 4; }));
    pair.close();

    const auto events = received();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind(), RemoteTransportEvent::Kind::input());
    EXPECT_EQ(events[0].input(), key);
    EXPECT_EQ(events[1].input(), move);
    EXPECT_EQ(events[2].clipboardData(), clipboard);
    EXPECT_EQ(events[3].kind(), RemoteTransportEvent::Kind::error());
    EXPECT_EQ(events[3].errorCode(), "webrtc_input_channel_mismatch");
}

// Forwards every call to the peer's own engine and drops the sends `drops` picks, as a lossy network
// would (the send succeeds).
class LossyEngine final : public WebRTCPeerEngine {
public:
    LossyEngine(std::shared_ptr<WebRTCPeerEngine> inner, std::function<bool(const std::string&)> drops)
        : inner_(std::move(inner)), drops_(std::move(drops)) {}

    asio::awaitable<void> setEventHandler(EventHandler handler) override { return inner_->setEventHandler(std::move(handler)); }
    asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> servers, Generation generation) override {
        return inner_->configure(std::move(servers), std::move(generation));
    }
    asio::awaitable<void> addVideoTransceiver(WebRTCVideoDirection direction) override {
        return inner_->addVideoTransceiver(direction);
    }
    asio::awaitable<void> addAudioTransceiver(WebRTCVideoDirection direction) override {
        return inner_->addAudioTransceiver(direction);
    }
    asio::awaitable<void> setLocalAudioMuted(bool muted) override { return inner_->setLocalAudioMuted(muted); }
    asio::awaitable<void> setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                             std::optional<std::int64_t> viewportLongestEdge,
                                             Generation generation) override {
        return inner_->setReceiverQuality(preset, viewportLongestEdge, std::move(generation));
    }
    asio::awaitable<void> openDataChannel(WebRTCDataChannelPolicy policy) override {
        return inner_->openDataChannel(std::move(policy));
    }
    asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override {
        return inner_->makeDescription(std::move(type));
    }
    asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override {
        return inner_->setRemoteDescription(std::move(description));
    }
    asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override {
        return inner_->addRemoteCandidate(std::move(candidate));
    }
    asio::awaitable<void> restartIce() override { return inner_->restartIce(); }
    asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> servers, Generation generation) override {
        return inner_->updateIceServers(std::move(servers), std::move(generation));
    }
    asio::awaitable<void> updateNetworkPolicy(Generation generation) override {
        return inner_->updateNetworkPolicy(std::move(generation));
    }
    asio::awaitable<void> enableVideoReceiverFeedback(Generation generation) override {
        return inner_->enableVideoReceiverFeedback(std::move(generation));
    }
    asio::awaitable<void> receiveVideoReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                       Generation generation) override {
        return inner_->receiveVideoReceiverFeedback(std::move(feedback), std::move(generation));
    }
    asio::awaitable<void> send(std::vector<std::uint8_t> payload, std::string channel) override {
        if (drops_(channel)) return dropped();
        return inner_->send(std::move(payload), std::move(channel));
    }
    asio::awaitable<void> closeDataChannel(std::string channel) override {
        return inner_->closeDataChannel(std::move(channel));
    }
    asio::awaitable<void> close() override { return inner_->close(); }

private:
    static asio::awaitable<void> dropped() { co_return; }

    std::shared_ptr<WebRTCPeerEngine> inner_;
    std::function<bool(const std::string&)> drops_;
};

// Redundant input over a lossy "motion" channel still arrives once and in order; the host's messages reach
// the controller.
TEST(WebRTCPeerLoopback, RedundantInputArrivesOnceInOrderWhileFastCopiesAreLost) {
    auto motionSends = std::make_shared<std::atomic<std::size_t>>(0);
    WebRTCPeerPair pair({.opensFileChannel = false,
                         .peerEngine =
                             [motionSends](bool host, std::shared_ptr<NativeWebRTCEngine> engine)
                             -> std::shared_ptr<WebRTCPeerEngine> {
                             if (host) return engine;
                             return std::make_shared<LossyEngine>(engine, [motionSends](const std::string& channel) {
                                 return channel == "motion" && (motionSends->fetch_add(1) % 2) == 1;
                             });
                         },
                         .home = testing::processHome() / "peer-redundancy"});
    const auto hostInput = [&] {
        std::vector<protocol::RemoteInputEvent> found;
        for (const auto& event : pair.hostEvents())
            if (event.input()) found.push_back(*event.input());
        return found;
    };
    const auto controllerMessages = [&] {
        std::vector<protocol::RemoteHostMessage> found;
        for (const auto& event : pair.controllerEvents())
            if (event.hostMessage()) found.push_back(*event.hostMessage());
        return found;
    };
    pair.run(pair.host()->offerInputRedundancy());
    ASSERT_TRUE(pair.connect()) << pair.lastError();

    const protocol::RemoteHostMessage ready{protocol::RemoteHostMessage::ControlReady{3}};
    pair.run(pair.host()->sendHostMessage(ready));
    ASSERT_TRUE(pair.waitFor([&] { return controllerMessages().size() == 1; }));

    constexpr std::uint64_t kEvents = 200;
    for (std::uint64_t n = 1; n <= kEvents; ++n)
        pair.run(pair.controller()->send(protocol::RemoteInputEvent::keyboard(n, 12, {}, n % 2 == 1).stamped(3),
                                         protocol::RemoteInputDelivery::reliableOrdered()));
    ASSERT_TRUE(pair.waitFor([&] { return hostInput().size() >= kEvents; }));

    const protocol::RemoteHostMessage active{protocol::RemoteHostMessage::DisplayActive{"display-1"}};
    const protocol::RemoteCursorState cursor{7, "display-1", 0.25, 0.75, 2560, 1440, true, "arrow"};
    pair.run(pair.host()->sendHostMessage(active));
    pair.run(pair.host()->sendReliableCursorState(cursor));
    ASSERT_TRUE(pair.waitFor([&] { return controllerMessages().size() == 3; }));
    const auto diagnostics = pair.run(pair.controller()->inputRedundancyDiagnostics());
    pair.close();

    const auto input = hostInput();
    ASSERT_EQ(input.size(), kEvents);  // a late fast copy would have added one
    for (std::uint64_t n = 1; n <= kEvents; ++n) {
        EXPECT_EQ(input[n - 1].sequence, n);
        EXPECT_EQ(input[n - 1].orderSequence, n);
    }
    EXPECT_GT(diagnostics.fastCopiesSent, 0u);
    EXPECT_GT(motionSends->load(), 1u);  // copies went out and some were lost
    const auto messages = controllerMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], ready);
    EXPECT_EQ(messages[1], active);
    EXPECT_EQ(messages[2], (protocol::RemoteHostMessage{protocol::RemoteHostMessage::Cursor{cursor}}));
}

}  // namespace
}  // namespace lumorra::webrtc
