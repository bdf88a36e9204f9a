// File frames through a whole session's path: the host's WebRTCPeer::sendFileFrame, its NativeWebRTCEngine, the
// delegate's back-pressure policy, webrtcbin (ICE on 127.0.0.1, DTLS, SCTP), the controller's engine and peer,
// up to the controller session's fileFrame events. The two peers run in this process on the two-peer rig; the
// session carries data only (no media lines).
//
// A frame the policy refuses ("webrtc_reliable_data_channel_backpressure", more than 256 KiB queued on "file")
// is sent again after the file channel's buffered-amount-low signal (threshold 64 KiB), which the benchmark
// hears through a thin wrapper of the rig's connection factory. The figure is taken when the last frame has
// arrived at the controller's session.
//
// Counters: Mbit_per_s (frame bits per second), frames_per_s, backpressure_per_frame and waiting_share (the share
// of the run spent waiting for a low signal, so the rest is the path above webrtcbin), for frames of 16 KiB
// and of the largest size both ends accept (the smaller "a=max-message-size" of offer and answer; 65,536 bytes
// when one leaves it out). RtcDataChannelThroughputBench measures the same channel at the seam alone.
#include "LumorraCore/errors/Error.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include <benchmark/benchmark.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>

namespace {

namespace asio = lumorra::core::asio;
namespace protocol = lumorra::protocol;
namespace webrtc = lumorra::webrtc;
namespace rtc = lumorra::webrtc::rtc;
using Steady = std::chrono::steady_clock;
using Event = protocol::RemoteTransportEvent;
using webrtc::testing::WebRTCPeerPair;

constexpr std::uint64_t kLowMark = 64u << 10;
constexpr std::uint64_t kBytesPerRun = 64u << 20;
constexpr std::chrono::milliseconds kWaitLimit{60'000};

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
    TappedFactory(std::shared_ptr<rtc::RtcPeerConnectionFactory> inner, std::shared_ptr<LowSignalTap> tap)
        : inner_(std::move(inner)), tap_(std::move(tap)) {}
    std::shared_ptr<rtc::RtcPeerConnection> create(const webrtc::WebRTCIceConfiguration& configuration,
                                                   std::weak_ptr<rtc::RtcPeerConnectionObserver> observer,
                                                   asio::any_io_executor executor) override {
        auto connection = inner_->create(configuration, std::move(observer), std::move(executor));
        if (!connection) return nullptr;
        return std::make_shared<TappedConnection>(std::move(connection), tap_);
    }
    std::shared_ptr<rtc::RtcVideoSource> createVideoSource() override { return inner_->createVideoSource(); }
    std::shared_ptr<rtc::RtcMediaTrack> createVideoTrack(std::shared_ptr<rtc::RtcVideoSource> source,
                                                         std::string id) override {
        return inner_->createVideoTrack(std::move(source), std::move(id));
    }
    std::shared_ptr<rtc::RtcMediaTrack> createAudioTrack(std::string id) override {
        return inner_->createAudioTrack(std::move(id));
    }
    std::vector<rtc::RtcCodecCapability> senderCapabilities(rtc::RtcMediaKind kind) const override {
        return inner_->senderCapabilities(kind);
    }
    std::vector<rtc::RtcCodecCapability> receiverCapabilities(rtc::RtcMediaKind kind) const override {
        return inner_->receiverCapabilities(kind);
    }
    std::shared_ptr<rtc::RtcAudioDeviceModule> audioDeviceModule() override { return inner_->audioDeviceModule(); }

private:
    std::shared_ptr<rtc::RtcPeerConnectionFactory> inner_;
    std::shared_ptr<LowSignalTap> tap_;
};

std::uint64_t maxMessageSize(const std::string& sdp) {
    std::smatch match;
    static const std::regex line("a=max-message-size:([0-9]+)");
    if (std::regex_search(sdp, match, line)) return std::stoull(match[1]);
    return 65536;
}

std::string localDescription(const std::vector<Event>& events) {
    for (const auto& event : events)
        if (event.kind() == Event::Kind::localDescription() && event.description()) return event.description()->sdp;
    return {};
}

// A connected data-only pair whose host's file channel is tapped, with the file channel open on both sides.
struct Session {
    std::shared_ptr<LowSignalTap> tap = std::make_shared<LowSignalTap>();
    WebRTCPeerPair pair{{.sendsMedia = false,
                         .opensFileChannel = true,
                         .tune = [tap = tap](bool host, webrtc::NativeWebRTCEngine::Settings&,
                                             webrtc::NativeWebRTCEngine::Environment& environment) {
                             if (!host) return;
                             environment.makeFactory = [inner = environment.makeFactory,
                                                        tap](const rtc::RtcPeerConnectionFactoryOptions& options) {
                                 return std::make_shared<TappedFactory>(inner(options), tap);
                             };
                         }}};
    std::uint64_t largest = 0;

    bool open() {
        if (!pair.connect(kWaitLimit)) return false;
        const auto opened = Event::Kind::fileChannelOpened();
        if (!pair.waitFor([&] { return pair.hostEventCount(opened) > 0 && pair.controllerEventCount(opened) > 0; },
                          kWaitLimit))
            return false;
        largest = std::min(maxMessageSize(localDescription(pair.hostEvents())),
                           maxMessageSize(localDescription(pair.controllerEvents())));
        return true;
    }
    std::uint64_t receivedFrames() const { return pair.controllerEventCount(Event::Kind::fileFrame()); }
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
            outcome = session.pair.run(sendFrames(session.pair.host(), session.tap, frame, count), kWaitLimit);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        if (!session.pair.waitFor([&] { return session.receivedFrames() >= before + count; }, kWaitLimit)) {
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
