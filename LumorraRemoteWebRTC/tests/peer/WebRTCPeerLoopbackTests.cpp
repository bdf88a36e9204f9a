#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "tests/peer/LoopbackSeamEngine.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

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

// The answering side, driven through the seam directly: records the channels the host opened, in the
// order they arrived, and hands its candidates to the host's engine.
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

TEST(WebRTCPeerLoopback, TheAnswererSeesTheHostChannelsAsOpenedAndThenClosed) {
    lumorra::testing::TemporaryHome home;
    const WebRTCDiag trace(lumorra::testing::pathsIn(home));
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    ContextRunner runner(context);

    rtc::RtcPeerConnectionFactoryOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    auto factory = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(options);
    auto engine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);

    std::mutex eventsMutex;
    std::vector<protocol::RemoteTransportEvent> events;
    auto peer = std::make_shared<WebRTCPeer>(
        context.get_executor(), engine,
        [&](protocol::RemoteTransportEvent event) {
            const std::scoped_lock lock(eventsMutex);
            events.push_back(std::move(event));
        },
        trace);

    const protocol::RemoteTransportConfiguration configuration{.sessionId = "session",
                                                               .role = protocol::RemoteRole::host(),
                                                               .generation = protocol::RemoteConnectionGeneration("g1"),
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
    answerer->forward = [&, engine](const rtc::RtcIceCandidate& candidate) {
        protocol::RemoteICECandidate remote{candidate.sdp, candidate.sdpMid, std::nullopt};
        if (candidate.sdpMLineIndex) remote.sdpMLineIndex = *candidate.sdpMLineIndex;
        asio::co_spawn(context, engine->addRemoteCandidate(std::move(remote)), asio::detached);
    };
    auto strand = asio::make_strand(context.get_executor());
    auto connection = factory->create(WebRTCIceConfiguration::make({}, false), answerer, strand);
    ASSERT_TRUE(connection && connection->start());
    ASSERT_EQ(RtcLoopbackPair::await([&](auto done) {
                  connection->setRemoteDescription({rtc::RtcSdpType::offer, offer->sdp}, done);
              }),
              std::nullopt);
    const auto answered = RtcLoopbackPair::awaitDescription([&](auto done) { connection->createAnswer(done); });
    ASSERT_TRUE(answered.first.has_value()) << answered.second.value_or("");
    ASSERT_EQ(RtcLoopbackPair::await([&](auto done) { connection->setLocalDescription(*answered.first, done); }),
              std::nullopt);
    awaitOn(context, engine->setRemoteDescription({protocol::RemoteSDPType::answer(), answered.first->sdp}));
    awaitOn(context, engine->forwardCandidates([connection](const protocol::RemoteICECandidate& candidate) {
        rtc::RtcIceCandidate seam{candidate.candidate, candidate.sdpMid, std::nullopt};
        if (candidate.sdpMLineIndex) seam.sdpMLineIndex = static_cast<int>(*candidate.sdpMLineIndex);
        connection->addIceCandidate(seam);
    }));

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


// Two peers, each over its own engine; the test carries each side's descriptions and candidates into
// the other's receive, as the sessions' signalling would.
TEST(WebRTCPeerLoopback, AHostAndAControllerPeerConnectThroughTheirSignalling) {
    lumorra::testing::TemporaryHome home;
    const WebRTCDiag trace(lumorra::testing::pathsIn(home));
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    ContextRunner runner(context);

    rtc::RtcPeerConnectionFactoryOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    auto factory = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(options);
    auto hostEngine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);
    auto controllerEngine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);
    const protocol::RemoteConnectionGeneration generation("g1");

    // Everything below is touched on the context's one thread, or after it has stopped.
    std::shared_ptr<WebRTCPeer> host;
    std::shared_ptr<WebRTCPeer> controller;
    std::vector<std::string> hostSent;  // kinds, in the order the host handed them over
    std::mutex errorsMutex;
    std::vector<std::string> errors;
    const auto carry = [&](std::weak_ptr<WebRTCPeer> to, protocol::RemoteTransportEvent event) {
        protocol::RemoteSignalMessage message;
        if (event.kind() == protocol::RemoteTransportEvent::Kind::localDescription())
            message.value = protocol::RemoteSignalMessage::Description{*event.description()};
        else if (event.kind() == protocol::RemoteTransportEvent::Kind::localCandidate())
            message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
        else
            return;
        auto receive = [to, message, generation]() -> asio::awaitable<void> {
            if (const auto peer = to.lock()) co_await peer->receive(message, generation);
        };
        asio::co_spawn(context, std::move(receive), [&](std::exception_ptr error) {
            if (!error) return;
            const std::scoped_lock lock(errorsMutex);
            errors.push_back(lumorra::testing::errorCode(error));
        });
    };
    controller = std::make_shared<WebRTCPeer>(
        context.get_executor(), controllerEngine,
        [&](protocol::RemoteTransportEvent event) { carry(host, std::move(event)); }, trace);
    host = std::make_shared<WebRTCPeer>(
        context.get_executor(), hostEngine,
        [&](protocol::RemoteTransportEvent event) {
            hostSent.push_back(event.kind().rawValue);
            carry(controller, std::move(event));
        },
        trace);

    const auto configuration = [&](protocol::RemoteRole role) {
        return protocol::RemoteTransportConfiguration{.sessionId = "session",
                                                      .role = std::move(role),
                                                      .generation = generation,
                                                      .iceServers = {},
                                                      .opensFileChannel = true,
                                                      .sendsMedia = true};
    };
    awaitOn(context, controller->connect(configuration(protocol::RemoteRole::controller())));
    awaitOn(context, host->connect(configuration(protocol::RemoteRole::host())));

    EXPECT_TRUE(lumorra::testing::eventually(
        [&] { return hostEngine->reachedConnected() && controllerEngine->reachedConnected(); }, kRtcWaitLimit));

    awaitOn(context, controller->close());
    awaitOn(context, host->close());
    work.reset();
    runner.join();

    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_FALSE(hostSent.empty());
    EXPECT_EQ(hostSent.front(), "localDescription");
    EXPECT_EQ(std::count(hostSent.begin(), hostSent.end(), "localDescription"), 1);
    EXPECT_GT(std::count(hostSent.begin(), hostSent.end(), "localCandidate"), 0);

    host.reset();
    controller.reset();
    hostEngine.reset();
    controllerEngine.reset();
}

// The controller's frames, sent straight through its engine, reach the host session as events.
TEST(WebRTCPeerLoopback, FramesOfTheControllerReachTheHostSession) {
    lumorra::testing::TemporaryHome home;
    const WebRTCDiag trace(lumorra::testing::pathsIn(home));
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    ContextRunner runner(context);

    rtc::RtcPeerConnectionFactoryOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    auto factory = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(options);
    auto hostEngine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);
    auto controllerEngine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);
    const protocol::RemoteConnectionGeneration generation("g1");

    std::shared_ptr<WebRTCPeer> host;
    std::shared_ptr<WebRTCPeer> controller;
    std::mutex mutex;
    std::vector<protocol::RemoteTransportEvent> received;  // the host's input, clipboard and error events
    const auto carry = [&](std::weak_ptr<WebRTCPeer> to, protocol::RemoteTransportEvent event) {
        protocol::RemoteSignalMessage message;
        if (event.kind() == protocol::RemoteTransportEvent::Kind::localDescription())
            message.value = protocol::RemoteSignalMessage::Description{*event.description()};
        else if (event.kind() == protocol::RemoteTransportEvent::Kind::localCandidate())
            message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
        else
            return;
        auto receive = [to, message, generation]() -> asio::awaitable<void> {
            if (const auto peer = to.lock()) co_await peer->receive(message, generation);
        };
        asio::co_spawn(context, std::move(receive), asio::detached);
    };
    controller = std::make_shared<WebRTCPeer>(
        context.get_executor(), controllerEngine,
        [&](protocol::RemoteTransportEvent event) { carry(host, std::move(event)); }, trace);
    host = std::make_shared<WebRTCPeer>(
        context.get_executor(), hostEngine,
        [&](protocol::RemoteTransportEvent event) {
            const auto& kind = event.kind();
            if (kind == protocol::RemoteTransportEvent::Kind::input() ||
                kind == protocol::RemoteTransportEvent::Kind::clipboard() ||
                kind == protocol::RemoteTransportEvent::Kind::error()) {
                const std::scoped_lock lock(mutex);
                received.push_back(event);
            }
            carry(controller, std::move(event));
        },
        trace);
    const auto count = [&] {
        const std::scoped_lock lock(mutex);
        return received.size();
    };
    const auto configuration = [&](protocol::RemoteRole role) {
        return protocol::RemoteTransportConfiguration{.sessionId = "session",
                                                      .role = std::move(role),
                                                      .generation = generation,
                                                      .iceServers = {},
                                                      .opensFileChannel = true,
                                                      .sendsMedia = true};
    };
    awaitOn(context, controller->connect(configuration(protocol::RemoteRole::controller())));
    awaitOn(context, host->connect(configuration(protocol::RemoteRole::host())));
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return hostEngine->reachedConnected() && controllerEngine->reachedConnected(); }, kRtcWaitLimit));

    // A channel the controller opened itself may take a moment to open.
    const auto sendOn = [&](std::string label, std::vector<std::uint8_t> bytes) {
        return lumorra::testing::eventually(
            [&] {
                try {
                    awaitOn(context, controllerEngine->send(bytes, label));
                    return true;
                } catch (...) {
                    return false;
                }
            },
            kRtcWaitLimit);
    };
    const auto key = protocol::RemoteInputEvent::keyboard(1, 12, {}, true);
    const auto move = protocol::RemoteInputEvent::pointerMove(2, 3, 4);
    const std::vector<std::uint8_t> clipboard = {'L', 'C', 'B', 1, 2, 3};
    ASSERT_TRUE(sendOn("control", protocol::RemoteInputCodec::encode(key)));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return count() == 1; }, kRtcWaitLimit));
    ASSERT_TRUE(sendOn("motion", protocol::RemoteInputCodec::encode(move)));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return count() == 2; }, kRtcWaitLimit));
    ASSERT_TRUE(sendOn("clipboard", clipboard));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return count() == 3; }, kRtcWaitLimit));

    WebRTCDataChannelPolicy other{"other", true, std::nullopt};
    awaitOn(context, controllerEngine->openDataChannel(std::move(other)));
    ASSERT_TRUE(sendOn("other", protocol::RemoteInputCodec::encode(key)));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return count() == 4; }, kRtcWaitLimit));

    awaitOn(context, controller->close());
    awaitOn(context, host->close());
    work.reset();
    runner.join();

    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].kind(), protocol::RemoteTransportEvent::Kind::input());
    EXPECT_EQ(received[0].input(), key);
    EXPECT_EQ(received[1].input(), move);
    EXPECT_EQ(received[2].clipboardData(), clipboard);
    EXPECT_EQ(received[3].kind(), protocol::RemoteTransportEvent::Kind::error());
    EXPECT_EQ(received[3].errorCode(), "webrtc_input_channel_mismatch");

    host.reset();
    controller.reset();
    hostEngine.reset();
    controllerEngine.reset();
}

// Redundant input over a lossy "motion" channel still arrives once and in order; the host's messages reach
// the controller.
TEST(WebRTCPeerLoopback, RedundantInputArrivesOnceInOrderWhileFastCopiesAreLost) {
    lumorra::testing::TemporaryHome home;
    const WebRTCDiag trace(lumorra::testing::pathsIn(home));
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    ContextRunner runner(context);

    rtc::RtcPeerConnectionFactoryOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.iceTcp = false;
    auto factory = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(options);
    auto hostEngine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);
    auto controllerEngine = std::make_shared<testing::LoopbackSeamEngine>(context.get_executor(), factory);
    std::size_t motionSends = 0;  // on the controller engine's strand
    controllerEngine->dropsSend = [&](const std::string& channel) {
        return channel == "motion" && (motionSends++ % 2) == 1;
    };
    const protocol::RemoteConnectionGeneration generation("g1");

    std::shared_ptr<WebRTCPeer> host;
    std::shared_ptr<WebRTCPeer> controller;
    std::mutex mutex;
    std::vector<protocol::RemoteInputEvent> hostInput;
    std::vector<protocol::RemoteHostMessage> controllerMessages;
    const auto carry = [&](std::weak_ptr<WebRTCPeer> to, protocol::RemoteTransportEvent event) {
        protocol::RemoteSignalMessage message;
        if (event.kind() == protocol::RemoteTransportEvent::Kind::localDescription())
            message.value = protocol::RemoteSignalMessage::Description{*event.description()};
        else if (event.kind() == protocol::RemoteTransportEvent::Kind::localCandidate())
            message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
        else
            return;
        auto receive = [to, message, generation]() -> asio::awaitable<void> {
            if (const auto peer = to.lock()) co_await peer->receive(message, generation);
        };
        asio::co_spawn(context, std::move(receive), asio::detached);
    };
    controller = std::make_shared<WebRTCPeer>(
        context.get_executor(), controllerEngine,
        [&](protocol::RemoteTransportEvent event) {
            if (event.hostMessage()) {
                const std::scoped_lock lock(mutex);
                controllerMessages.push_back(*event.hostMessage());
            }
            carry(host, std::move(event));
        },
        trace);
    host = std::make_shared<WebRTCPeer>(
        context.get_executor(), hostEngine,
        [&](protocol::RemoteTransportEvent event) {
            if (event.input()) {
                const std::scoped_lock lock(mutex);
                hostInput.push_back(*event.input());
            }
            carry(controller, std::move(event));
        },
        trace);
    const auto messageCount = [&] {
        const std::scoped_lock lock(mutex);
        return controllerMessages.size();
    };
    const auto inputCount = [&] {
        const std::scoped_lock lock(mutex);
        return hostInput.size();
    };
    const auto configuration = [&](protocol::RemoteRole role) {
        return protocol::RemoteTransportConfiguration{.sessionId = "session",
                                                      .role = std::move(role),
                                                      .generation = generation,
                                                      .iceServers = {},
                                                      .opensFileChannel = false,
                                                      .sendsMedia = true};
    };
    awaitOn(context, controller->connect(configuration(protocol::RemoteRole::controller())));
    awaitOn(context, host->offerInputRedundancy());
    awaitOn(context, host->connect(configuration(protocol::RemoteRole::host())));
    ASSERT_TRUE(lumorra::testing::eventually(
        [&] { return hostEngine->reachedConnected() && controllerEngine->reachedConnected(); }, kRtcWaitLimit));

    const protocol::RemoteHostMessage ready{protocol::RemoteHostMessage::ControlReady{3}};
    awaitOn(context, host->sendHostMessage(ready));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return messageCount() == 1; }, kRtcWaitLimit));

    constexpr std::uint64_t kEvents = 200;
    for (std::uint64_t n = 1; n <= kEvents; ++n)
        awaitOn(context, controller->send(protocol::RemoteInputEvent::keyboard(n, 12, {}, n % 2 == 1).stamped(3),
                                          protocol::RemoteInputDelivery::reliableOrdered()));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return inputCount() >= kEvents; }, kRtcWaitLimit));

    const protocol::RemoteHostMessage active{protocol::RemoteHostMessage::DisplayActive{"display-1"}};
    const protocol::RemoteCursorState cursor{7, "display-1", 0.25, 0.75, 2560, 1440, true, "arrow"};
    awaitOn(context, host->sendHostMessage(active));
    awaitOn(context, host->sendReliableCursorState(cursor));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return messageCount() == 3; }, kRtcWaitLimit));
    const auto diagnostics = awaitOn(context, controller->inputRedundancyDiagnostics());

    awaitOn(context, controller->close());
    awaitOn(context, host->close());
    work.reset();
    runner.join();

    ASSERT_EQ(hostInput.size(), kEvents);  // a late fast copy would have added one
    for (std::uint64_t n = 1; n <= kEvents; ++n) {
        EXPECT_EQ(hostInput[n - 1].sequence, n);
        EXPECT_EQ(hostInput[n - 1].orderSequence, n);
    }
    EXPECT_GT(diagnostics.fastCopiesSent, 0u);
    ASSERT_EQ(controllerMessages.size(), 3u);
    EXPECT_EQ(controllerMessages[0], ready);
    EXPECT_EQ(controllerMessages[1], active);
    EXPECT_EQ(controllerMessages[2], (protocol::RemoteHostMessage{protocol::RemoteHostMessage::Cursor{cursor}}));

    host.reset();
    controller.reset();
    hostEngine.reset();
    controllerEngine.reset();
}

}  // namespace
}  // namespace lumorra::webrtc
