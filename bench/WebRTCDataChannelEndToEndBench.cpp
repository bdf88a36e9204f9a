// File frames through a whole session's path: the host's WebRTCPeer::sendFileFrame, its NativeWebRTCEngine, the
// delegate's back-pressure policy, webrtcbin (ICE on 127.0.0.1, DTLS, SCTP), the controller's engine and peer,
// up to the controller session's fileFrame events. The two peers run in this process with their signalling
// passed by function calls; the session carries data only (no media lines).
//
// A frame the policy refuses ("webrtc_reliable_data_channel_backpressure", more than 256 KiB queued on "file")
// is sent again after the file channel's buffered-amount-low signal (threshold 64 KiB), which the benchmark
// hears through a thin wrapper of the connection factory. The figure is taken when the last frame has arrived
// at the controller's session.
//
// Counters: Mbit_per_s (frame bits per second), frames_per_s, backpressure_per_frame and waiting_share (the share
// of the run spent waiting for a low signal, so the rest is the path above webrtcbin), for frames of 16 KiB
// and of the largest size both ends accept (the smaller "a=max-message-size" of offer and answer; 65,536 bytes
// when one leaves it out). RtcDataChannelThroughputBench measures the same channel at the seam alone.
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

namespace {

namespace asio = lumorra::core::asio;
namespace protocol = lumorra::protocol;
namespace webrtc = lumorra::webrtc;
namespace rtc = lumorra::webrtc::rtc;
using Steady = std::chrono::steady_clock;
using Event = protocol::RemoteTransportEvent;

constexpr std::uint64_t kLowMark = 64u << 10;
constexpr std::uint64_t kBytesPerRun = 64u << 20;
constexpr auto kWaitLimit = std::chrono::seconds(15);

// Counts the file channel's buffered-amount-low signals and hands every call on to the engine's observer.
struct LowSignalTap final : rtc::RtcDataChannelObserver {
    std::weak_ptr<rtc::RtcDataChannelObserver> inner;
    std::atomic<std::uint64_t> lowSignals{0};

    void onStateChange(rtc::RtcDataChannelState state) override {
        if (auto o = inner.lock()) o->onStateChange(state);
    }
    void onMessage(std::vector<std::uint8_t> data, bool isBinary) override {
        if (auto o = inner.lock()) o->onMessage(std::move(data), isBinary);
    }
    void onBufferedAmountLow() override {
        ++lowSignals;
        if (auto o = inner.lock()) o->onBufferedAmountLow();
    }
    void onError(const std::string& message) override {
        if (auto o = inner.lock()) o->onError(message);
    }
};

// The file channel with the tap between it and whoever observes it.
class TappedChannel final : public rtc::RtcDataChannel {
public:
    TappedChannel(std::shared_ptr<rtc::RtcDataChannel> inner, std::shared_ptr<LowSignalTap> tap)
        : inner_(std::move(inner)), tap_(std::move(tap)) {}
    std::string label() const override { return inner_->label(); }
    bool ordered() const override { return inner_->ordered(); }
    int maxRetransmits() const override { return inner_->maxRetransmits(); }
    rtc::RtcDataChannelState readyState() const override { return inner_->readyState(); }
    std::uint64_t bufferedAmount() const override { return inner_->bufferedAmount(); }
    std::uint64_t bufferedAmountLowThreshold() const override { return inner_->bufferedAmountLowThreshold(); }
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override { inner_->setBufferedAmountLowThreshold(bytes); }
    void setObserver(std::weak_ptr<rtc::RtcDataChannelObserver> observer) override {
        tap_->inner = std::move(observer);
        inner_->setObserver(tap_);
    }
    bool sendData(std::span<const std::uint8_t> data) override { return inner_->sendData(data); }
    bool sendText(const std::string& text) override { return inner_->sendText(text); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<rtc::RtcDataChannel> inner_;
    std::shared_ptr<LowSignalTap> tap_;
};

// A webrtcbin connection whose "file" channel is tapped; everything else passes straight through.
class TappedConnection final : public rtc::RtcPeerConnection {
public:
    TappedConnection(std::shared_ptr<rtc::RtcPeerConnection> inner, std::shared_ptr<LowSignalTap> tap)
        : inner_(std::move(inner)), tap_(std::move(tap)) {}
    bool start() override { return inner_->start(); }
    void createOffer(rtc::RtcDescriptionCompletion c) override { inner_->createOffer(std::move(c)); }
    void createAnswer(rtc::RtcDescriptionCompletion c) override { inner_->createAnswer(std::move(c)); }
    void setLocalDescription(const rtc::RtcSessionDescription& d, rtc::RtcCompletion c) override {
        inner_->setLocalDescription(d, std::move(c));
    }
    void setRemoteDescription(const rtc::RtcSessionDescription& d, rtc::RtcCompletion c) override {
        inner_->setRemoteDescription(d, std::move(c));
    }
    void addIceCandidate(const rtc::RtcIceCandidate& candidate) override { inner_->addIceCandidate(candidate); }
    void addIceCandidateCompleting(const rtc::RtcIceCandidate& candidate, rtc::RtcCompletion c) override {
        inner_->addIceCandidateCompleting(candidate, std::move(c));
    }
    bool setConfiguration(const webrtc::WebRTCIceConfiguration& configuration) override {
        return inner_->setConfiguration(configuration);
    }
    std::shared_ptr<rtc::RtcDataChannel> createDataChannel(const std::string& label, const rtc::RtcDataChannelInit& init,
                                                           std::weak_ptr<rtc::RtcDataChannelObserver> observer) override {
        if (label != webrtc::WebRTCPeer::fileChannelLabel) return inner_->createDataChannel(label, init, std::move(observer));
        tap_->inner = std::move(observer);
        auto channel = inner_->createDataChannel(label, init, tap_);
        if (!channel) return nullptr;
        channel->setBufferedAmountLowThreshold(kLowMark);
        return std::make_shared<TappedChannel>(std::move(channel), tap_);
    }
    void statistics(rtc::RtcStatsCompletion c) override { inner_->statistics(std::move(c)); }
    std::shared_ptr<rtc::RtcRtpTransceiver> addTransceiver(std::shared_ptr<rtc::RtcMediaTrack> track,
                                                           rtc::RtcTransceiverDirection direction) override {
        return inner_->addTransceiver(std::move(track), direction);
    }
    std::shared_ptr<rtc::RtcRtpTransceiver> addTransceiver(rtc::RtcMediaKind kind,
                                                           rtc::RtcTransceiverDirection direction) override {
        return inner_->addTransceiver(kind, direction);
    }
    std::vector<std::shared_ptr<rtc::RtcRtpTransceiver>> transceivers() const override { return inner_->transceivers(); }
    void setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                          std::int64_t maximumBps) override {
        inner_->setBitrateBounds(minimumBps, currentBps, maximumBps);
    }
    std::optional<std::int64_t> rateEstimateBps() const override { return inner_->rateEstimateBps(); }
    bool startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) override {
        return inner_->startRtcEventLog(path, maxBytes);
    }
    void stopRtcEventLog() override { inner_->stopRtcEventLog(); }
    bool restartIce() override { return inner_->restartIce(); }
    rtc::RtcSignalingState signalingState() const override { return inner_->signalingState(); }
    rtc::RtcIceConnectionState iceConnectionState() const override { return inner_->iceConnectionState(); }
    rtc::RtcIceGatheringState iceGatheringState() const override { return inner_->iceGatheringState(); }
    rtc::RtcPeerConnectionState connectionState() const override { return inner_->connectionState(); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<rtc::RtcPeerConnection> inner_;
    std::shared_ptr<LowSignalTap> tap_;
};

class TappedFactory final : public rtc::RtcPeerConnectionFactory {
public:
    TappedFactory(const rtc::RtcPeerConnectionFactoryOptions& options, std::shared_ptr<LowSignalTap> tap)
        : inner_(loopback(options)), tap_(std::move(tap)) {}
    std::shared_ptr<rtc::RtcPeerConnection> create(const webrtc::WebRTCIceConfiguration& configuration,
                                                   std::weak_ptr<rtc::RtcPeerConnectionObserver> observer,
                                                   asio::any_io_executor executor) override {
        auto connection = inner_.create(configuration, std::move(observer), std::move(executor));
        if (!connection) return nullptr;
        return std::make_shared<TappedConnection>(std::move(connection), tap_);
    }

private:
    static rtc::RtcPeerConnectionFactoryOptions loopback(rtc::RtcPeerConnectionFactoryOptions options) {
        options.localAddresses = std::vector<std::string>{"127.0.0.1"};
        options.iceTcp = false;
        return options;
    }
    rtc::WebrtcbinPeerConnectionFactory inner_;
    std::shared_ptr<LowSignalTap> tap_;
};

std::uint64_t maxMessageSize(const std::string& sdp) {
    std::smatch match;
    static const std::regex line("a=max-message-size:([0-9]+)");
    if (std::regex_search(sdp, match, line)) return std::stoull(match[1]);
    return 65536;
}

template <class T>
T await(asio::any_io_executor executor, asio::awaitable<T> op) {
    auto future = asio::co_spawn(executor, std::move(op), asio::use_future);
    if (future.wait_for(kWaitLimit) != std::future_status::ready) throw std::runtime_error("no outcome in time");
    return future.get();
}

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = Steady::now() + kWaitLimit;
    while (!done()) {
        if (Steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// What one side's session saw.
struct Seen {
    std::mutex mutex;
    bool connected = false;
    bool fileChannelOpened = false;
    std::string description;  // the local description's text
    std::uint64_t fileFrames = 0;
    std::uint64_t fileBytes = 0;

    void record(const Event& event) {
        const std::scoped_lock hold(mutex);
        if (event.kind() == Event::Kind::connected()) connected = true;
        if (event.kind() == Event::Kind::fileChannelOpened()) fileChannelOpened = true;
        if (event.kind() == Event::Kind::localDescription()) description = event.description()->sdp;
        if (event.fileFrame()) {
            ++fileFrames;
            fileBytes += event.fileFrame()->size();
        }
    }
    template <class F>
    auto read(F f) {
        const std::scoped_lock hold(mutex);
        return f(*this);
    }
};

// A connected host and controller, data only, with the file channel open on both sides.
class Session {
public:
    // HOME is a fresh folder for the run (journals, path traces), removed at the end.
    Session() : runtime_(4, 2), home_(makeHome()) { setenv("HOME", home_.c_str(), 1); }
    ~Session() {
        try {
            if (controller_) await(pool(), controller_->close());
            if (host_) await(pool(), host_->close());
        } catch (...) {
        }
        host_.reset();
        controller_.reset();
        hostEngine_.reset();
        controllerEngine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    bool open() {
        hostEngine_ = makeEngine("host", tap_);
        controllerEngine_ = makeEngine("controller", std::make_shared<LowSignalTap>());
        const protocol::RemoteConnectionGeneration generation("bench-1");
        const auto carry = [this, generation](std::weak_ptr<webrtc::WebRTCPeer> to, const Event& event) {
            protocol::RemoteSignalMessage message;
            if (event.kind() == Event::Kind::localDescription())
                message.value = protocol::RemoteSignalMessage::Description{*event.description()};
            else if (event.kind() == Event::Kind::localCandidate())
                message.value = protocol::RemoteSignalMessage::Candidate{*event.candidate()};
            else
                return;
            auto receive = [to, message, generation]() -> asio::awaitable<void> {
                if (const auto peer = to.lock()) co_await peer->receive(message, generation);
            };
            asio::co_spawn(pool(), std::move(receive), [](std::exception_ptr) {});
        };
        controller_ = std::make_shared<webrtc::WebRTCPeer>(pool(), controllerEngine_, [this, carry](Event event) {
            controllerSeen_.record(event);
            carry(host_, event);
        });
        host_ = std::make_shared<webrtc::WebRTCPeer>(pool(), hostEngine_, [this, carry](Event event) {
            hostSeen_.record(event);
            carry(controller_, event);
        });
        const auto configuration = [&](protocol::RemoteRole role) {
            return protocol::RemoteTransportConfiguration{.sessionId = "bench",
                                                          .role = std::move(role),
                                                          .generation = generation,
                                                          .iceServers = {},
                                                          .opensFileChannel = true,
                                                          .sendsMedia = false};
        };
        try {
            await(pool(), controller_->connect(configuration(protocol::RemoteRole::controller())));
            await(pool(), host_->connect(configuration(protocol::RemoteRole::host())));
        } catch (...) {
            return false;
        }
        const auto ready = [](Seen& s) { return s.connected && s.fileChannelOpened; };
        if (!waitUntil([&] { return hostSeen_.read(ready) && controllerSeen_.read(ready); })) return false;
        largest = std::min(maxMessageSize(hostSeen_.read([](Seen& s) { return s.description; })),
                           maxMessageSize(controllerSeen_.read([](Seen& s) { return s.description; })));
        return true;
    }

    asio::any_io_executor pool() { return runtime_.workers(); }
    std::shared_ptr<webrtc::WebRTCPeer> host() const { return host_; }
    std::uint64_t receivedFrames() { return controllerSeen_.read([](Seen& s) { return s.fileFrames; }); }
    std::uint64_t receivedBytes() { return controllerSeen_.read([](Seen& s) { return s.fileBytes; }); }
    const std::shared_ptr<LowSignalTap>& tap() const { return tap_; }
    std::uint64_t largest = 0;

private:
    static std::filesystem::path makeHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumorra-datachannel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        return pattern;
    }
    std::shared_ptr<webrtc::NativeWebRTCEngine> makeEngine(const std::string& name, std::shared_ptr<LowSignalTap> tap) {
        webrtc::NativeWebRTCEngine::Environment environment;
        environment.makeFactory = [tap](const rtc::RtcPeerConnectionFactoryOptions& options) {
            return std::make_shared<TappedFactory>(options, tap);
        };
        environment.log = [](std::string_view) {};
        return std::make_shared<webrtc::NativeWebRTCEngine>(
            pool(), webrtc::NativeWebRTCEngine::Settings{}, webrtc::WebRTCIceDiagnosticJournal(home_ / (name + "-ice.jsonl")),
            nullptr, nullptr, environment);
    }

    lumorra::core::Runtime runtime_;
    std::filesystem::path home_;
    std::shared_ptr<LowSignalTap> tap_ = std::make_shared<LowSignalTap>();
    Seen hostSeen_;
    Seen controllerSeen_;
    std::shared_ptr<webrtc::NativeWebRTCEngine> hostEngine_;
    std::shared_ptr<webrtc::NativeWebRTCEngine> controllerEngine_;
    std::shared_ptr<webrtc::WebRTCPeer> host_;
    std::shared_ptr<webrtc::WebRTCPeer> controller_;
};

struct SendOutcome {
    std::uint64_t refused = 0;
    std::uint64_t missedSignals = 0;  // waits that ended at their bound with no signal
    double waitedSeconds = 0;         // spent waiting for low signals
};

// Sends `count` frames on the host's file channel; a refused frame is sent again after the next low signal.
asio::awaitable<SendOutcome> sendFrames(std::shared_ptr<webrtc::WebRTCPeer> peer, std::shared_ptr<LowSignalTap> tap,
                                        std::vector<std::uint8_t> frame, std::uint64_t count) {
    SendOutcome outcome;
    asio::steady_timer poll(co_await asio::this_coro::executor);
    for (std::uint64_t sent = 0; sent < count;) {
        const std::uint64_t seen = tap->lowSignals;
        bool refused = false;
        try {
            co_await peer->sendFileFrame(frame);
            ++sent;
        } catch (const lumorra::core::Error& error) {
            if (error.code() != "webrtc_reliable_data_channel_backpressure") throw;
            refused = true;
        }
        if (!refused) continue;
        ++outcome.refused;
        const auto waitStart = Steady::now();
        const auto deadline = waitStart + std::chrono::milliseconds(500);
        while (tap->lowSignals == seen) {
            if (Steady::now() > deadline) {
                ++outcome.missedSignals;
                break;
            }
            poll.expires_after(std::chrono::microseconds(50));
            co_await poll.async_wait(asio::use_awaitable);
        }
        outcome.waitedSeconds += std::chrono::duration<double>(Steady::now() - waitStart).count();
    }
    co_return outcome;
}

void FileFramesEndToEnd(benchmark::State& state) {
    Session session;
    if (!session.open()) {
        state.SkipWithError("the session did not connect with its file channel open");
        return;
    }
    const std::uint64_t size = state.range(0) > 0 ? static_cast<std::uint64_t>(state.range(0)) : session.largest;
    const std::uint64_t count = kBytesPerRun / size;
    const std::vector<std::uint8_t> frame(size, 0x5A);
    std::uint64_t delivered = 0;
    std::uint64_t refused = 0;
    std::uint64_t missed = 0;
    double seconds = 0;
    double waited = 0;
    for (auto _ : state) {
        const std::uint64_t before = session.receivedFrames();
        const auto start = Steady::now();
        SendOutcome outcome;
        try {
            outcome = await(session.pool(), sendFrames(session.host(), session.tap(), frame, count));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        if (!waitUntil([&] { return session.receivedFrames() >= before + count; })) {
            state.SkipWithError("frames did not arrive");
            return;
        }
        const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        delivered += count;
        refused += outcome.refused;
        missed += outcome.missedSignals;
        waited += outcome.waitedSeconds;
    }
    if (missed > 0) state.SetLabel(std::to_string(size) + " B frames, " + std::to_string(missed) + " waits without a low signal");
    else state.SetLabel(std::to_string(size) + " B frames");
    state.SetBytesProcessed(static_cast<std::int64_t>(delivered * size));
    state.counters["Mbit_per_s"] = static_cast<double>(delivered * size) * 8 / 1e6 / seconds;
    state.counters["frames_per_s"] = static_cast<double>(delivered) / seconds;
    state.counters["backpressure_per_frame"] = static_cast<double>(refused) / static_cast<double>(delivered);
    // The share of the run the sender spent waiting for the channel to drain below the low mark.
    state.counters["waiting_share"] = waited / seconds;
}
// Argument 0 stands for the largest size both ends accept.
BENCHMARK(FileFramesEndToEnd)->Arg(16384)->Arg(0)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
