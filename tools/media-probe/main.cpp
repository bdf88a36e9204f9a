// lumorra-media-probe --audio [--seconds N]: captures system audio (the default sink's monitor) into
// the WebRTC system-audio source for N seconds (default 5) and prints the source's evidence once a
// second and the capture's log lines as they come.
// lumorra-media-probe --video [--loopback] [--seconds N]: starts the encoder warm-up and captures
// $DISPLAY through display capture's pacer (30 fps) into the WebRTC video source, the marking encoder wrapper and
// x264 (with --loopback over two webrtcbin peers on 127.0.0.1) for N seconds, and prints delivered and
// encoded frames per second, the bitrate and the push-to-encoded and push-to-packet latency percentiles.
// lumorra-media-probe --remote-host: the same chain through the remote host session, which is not built.
#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteMac/capture/HostSystemAudioCapture.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/encoder/WebRTCEncoderPrewarmer.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Callers on several threads share one instance; the mutex keeps their messages whole, and
// std::endl flushes each one so it shows at once.
class PrintedLog final : public lumorra::host::HostDiagLog {
public:
    void log(std::string_view message) override {
        const std::scoped_lock hold(lock_);
        std::cout << message << std::endl;
    }

private:
    std::mutex lock_;
};

// Returns the exit status as well, so that main can end with `return usage()`; 2 stays apart from
// the 1 of a run that failed.
int usage() {
    std::cerr << "usage: lumorra-media-probe --audio [--seconds N]\n"
                 "       lumorra-media-probe --video [--loopback] [--seconds N]\n"
                 "       lumorra-media-probe --remote-host [--seconds N]\n";
    return 2;
}

namespace webrtc = lumorra::webrtc;
using Steady = std::chrono::steady_clock;

// Nearest rank over the indexes 0 to size - 1, with no interpolation. Ten values at share 0.5 give
// 0.5 * 9 + 0.5 = 5, the upper of the two middle ones; at 0.9 they give 8.6, cut to index 8. The
// vector is taken by value, so sorting leaves the caller's order alone, and no values at all read
// as 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5))];
}

// Push, encoded and sent times of each frame, keyed by its capture timestamp in whole milliseconds.
struct Timeline final : webrtc::rtc::RtcVideoEncoderObserver {
    // Guards the three maps and the queue, which the frame handler and the encoder callbacks fill.
    // The two counters are atomic instead, so the once-a-second report reads them without this
    // lock.
    std::mutex mutex;
    std::map<std::int64_t, Steady::time_point> pushed, encoded, sent;
    std::deque<std::int64_t> awaitingPacket;
    std::atomic<std::uint64_t> encodedFrames{0}, encodedBytes{0};

    // The handler in runVideo pushes a frame as key * 1'000'000 ns, and the key is recovered here
    // from microseconds: key 1234 comes back as 1'234'000 us, and dividing by 1000 gives 1234.
    // latencies() pairs the times by this number, so both conversions must change together.
    void onEncoderOutput(std::int64_t timestampUs, std::size_t bytes, bool) override {
        // An output of no bytes is neither counted nor queued, otherwise it would take the packet
        // time of a later frame.
        if (bytes == 0) return;
        ++encodedFrames;
        encodedBytes += bytes;
        const auto now = Steady::now();
        std::scoped_lock hold(mutex);
        // emplace keeps the first time if a key comes twice.
        encoded.emplace(timestampUs / 1000, now);
        awaitingPacket.push_back(timestampUs / 1000);
    }
    // The callback names no frame, so the oldest encoded frame still waiting is taken as the one
    // sent. That holds as long as frames leave in the order they were encoded; a call with none
    // waiting is ignored.
    void onFrameSent() override {
        const auto now = Steady::now();
        std::scoped_lock hold(mutex);
        if (awaitingPacket.empty()) return;
        sent.emplace(awaitingPacket.front(), now);
        awaitingPacket.pop_front();
    }
    // `to` is meant to be this object's own `encoded` or `sent`, since the lock taken here covers
    // only those. A pushed frame without an entry in `to`, such as one the encoder dropped, adds
    // no value, so the printed frame count can be lower than the number delivered.
    std::vector<double> latencies(const std::map<std::int64_t, Steady::time_point>& to) {
        std::scoped_lock hold(mutex);
        std::vector<double> values;
        for (const auto& [key, at] : pushed)
            if (auto found = to.find(key); found != to.end())
                values.push_back(std::chrono::duration<double, std::milli>(found->second - at).count());
        return values;
    }
};

void printLatency(const char* name, const std::vector<double>& values) {
    std::cout << name << " ms: median=" << percentile(values, 0.5) << " p90=" << percentile(values, 0.9)
              << " p99=" << percentile(values, 0.99) << " frames=" << values.size() << std::endl;
}

// Builds the chain from its end to its start: encoder factory and peers, track and source, then
// the capture that feeds them. The main thread only waits and reports after that. Returns 0 when
// at least one frame was encoded, and 1 when none was or a step of the setup failed.
int runVideo(bool loopback, int seconds) {
    namespace platform = lumorra::platform;
    namespace host = lumorra::host;
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* display = std::getenv("DISPLAY");
    const std::string displayName = display ? display : "";
    lumorra::core::Runtime runtime;

    // As a host does before a session: the warm-up runs on the blocking pool beside the capture start.
    webrtc::WebRTCEncoderPrewarmer warmup(runtime.blocking());
    warmup.start();
    std::cout << "encoder warm-up started" << std::endl;

    // One tracker is shared by the encoder wrapper and the video source below, so both ends of the
    // marking work on the same record.
    auto tracker =
        std::make_shared<webrtc::OutboundFrameMarkerTracker>(8, std::make_shared<webrtc::RemotePathTraceSlot>());
    lumorra::webrtc::rtc::RtcPeerConnectionFactoryOptions options;
    options.videoEncoders = std::make_shared<webrtc::FrameMarkerVideoEncoderFactory>(
        std::shared_ptr<webrtc::VideoEncoderFactory>(webrtc::makeDefaultVideoEncoderFactory()), tracker, false,
        std::make_shared<webrtc::WebRTCVideoCodecCounters>());
    webrtc::rtc::testing::RtcLoopbackPair pair(options);
    if (!pair.start()) {
        std::cerr << "the webrtcbin peers did not start" << std::endl;
        return 1;
    }
    // The track and the WebRTCVideoSource below share this native source: what the handler pushes
    // into one leaves through the offerer's track.
    auto native = pair.factory().createVideoSource();
    auto video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(native, "screen"),
                                               webrtc::rtc::RtcTransceiverDirection::sendOnly);
    if (!video) {
        std::cerr << "no video line" << std::endl;
        return 1;
    }
    auto timeline = std::make_shared<Timeline>();
    // The sender reports encoded and sent frames to the same Timeline in which the handler notes
    // the pushes.
    video->sender()->setEncoderObserver(timeline);
    webrtc::WebRTCVideoSource source(native, tracker, runtime.workers());

    auto capture = std::make_shared<platform::SystemScreenCaptureService>(displayName, runtime.blocking());
    auto windowServer = std::make_shared<platform::SystemWindowServer>(
        displayName, std::make_shared<platform::SystemHostPermissions>());
    auto log = std::make_shared<PrintedLog>();
    auto& clock = lumorra::core::systemClock();
    auto query = std::make_shared<host::HostShareableContentQuery>(host::HostShareableContentQuery::Context{
        capture, windowServer, &clock, log, runtime.workers(), runtime.blocking()});
    // The shared diagnostics object is not ours to delete, so the shared_ptr gets a deleter that
    // does nothing.
    auto stages = std::shared_ptr<webrtc::WebRTCConnectionDiagnostics>(&webrtc::WebRTCConnectionDiagnostics::shared(),
                                                                       [](webrtc::WebRTCConnectionDiagnostics*) {});
    auto component = host::HostDisplayCapture::create(
        {capture, windowServer, query, &clock, log, stages, nullptr, runtime.workers(), runtime.blocking(), nullptr,
         std::nullopt, nullptr, {}},
        std::nullopt, false, std::nullopt);

    // Atomic because the handler runs off the main thread, while the report loop reads the count.
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::int64_t> lastKey{0};
    auto handler = [&](const host::HostCapturedFrame& frame) {
        ++delivered;
        // Whole, strictly growing milliseconds name each frame through the encoder.
        std::int64_t key = frame.timestampNs / 1'000'000;
        // Two frames within one millisecond, or a replay with an old timestamp, would share a key.
        // Frames at 1000.2 ms and 1000.9 ms become 1000 and 1001, and a replay of the second then
        // becomes 1002.
        std::int64_t previous = lastKey.load();
        if (key <= previous) key = previous + 1;
        lastKey = key;
        {
            // Stamped before the push, so the latencies include the time spent in source.push
            // itself. The lock is released first, so the push does not run under it.
            std::scoped_lock hold(timeline->mutex);
            timeline->pushed.emplace(key, Steady::now());
        }
        // Frames 1, 31, 61 and so on carry their own number as a token, about one a second at 30
        // fps; the others carry none.
        const std::optional<std::uint32_t> token =
            delivered % 30 == 1 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(delivered.load())) : std::nullopt;
        source.push(frame.pixelBuffer, webrtc::WebRTCVideoRotation::degrees0, key * 1'000'000, frame.hasNewContent,
                    frame.isReplay, token, [](std::uint32_t) {});
    };
    try {
        // The coroutine runs on the workers while this thread waits; get() rethrows what start()
        // threw, which is how a failed capture reaches the catch below.
        const auto geometry = boost::asio::co_spawn(
            runtime.workers(), component->start(lumorra::protocol::RemoteQualityProfile::balanced, handler, nullptr),
            boost::asio::use_future).get();
        std::cout << "capturing display " << geometry.id << " at " << geometry.pixelWidth << "x"
                  << geometry.pixelHeight << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "capture did not start: " << error.what() << std::endl;
        return 1;
    }
    // The pacer's grid: a static screen still yields a steady rate of replays.
    component->cadence()->activate(30, handler, [hold = component->replayHold()] { return hold->snapshotAndBump(1); });
    if (loopback && pair.negotiate()) {
        std::cerr << "negotiation failed" << std::endl;
        return 1;
    }
    std::uint64_t lastDelivered = 0, lastEncoded = 0, lastBytes = 0;
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Each counter is read once, so that the printed difference and the value remembered for
        // the next round agree. The interval is taken as exactly one second: 250000 bytes more
        // give 250000 * 8 / 1000 = 2000 kbit/s.
        const std::uint64_t d = delivered, e = timeline->encodedFrames, b = timeline->encodedBytes;
        std::cout << "t=" << second << "s delivered_fps=" << d - lastDelivered << " encoded_fps=" << e - lastEncoded
                  << " kbit_per_s=" << (b - lastBytes) * 8 / 1000 << std::endl;
        lastDelivered = d;
        lastEncoded = e;
        lastBytes = b;
    }
    // The handler holds this function's locals by reference, so the pacer and then the capture are
    // ended before the function returns.
    component->cadence()->deactivate();
    boost::asio::co_spawn(runtime.workers(), component->stop(), boost::asio::use_future).get();
    warmup.stop();
    printLatency("push_to_encoded", timeline->latencies(timeline->encoded));
    printLatency("push_to_packet", timeline->latencies(timeline->sent));
    return timeline->encodedFrames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    bool audio = false;
    bool video = false;
    bool loopback = false;
    bool remoteHost = false;
    int seconds = 5;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--audio") {
            audio = true;
        } else if (arguments[i] == "--video") {
            video = true;
        } else if (arguments[i] == "--loopback") {
            loopback = true;
        } else if (arguments[i] == "--remote-host") {
            remoteHost = true;
        } else if (arguments[i] == "--seconds" && i + 1 < arguments.size()) {
            // stoi throws on text that is no number and on one too large for an int; both end in
            // the usage text, as does a number outside 1 to 3600.
            try {
                seconds = std::stoi(arguments[++i]);
            } catch (...) {
                return usage();
            }
            if (seconds < 1 || seconds > 3600) return usage();
        } else {
            // A `--seconds` at the very end, with no value after it, also lands here.
            return usage();
        }
    }
    // Exactly one mode must be chosen: `--audio --video` adds up to 2 and no mode to 0, and both
    // are refused.
    if (int(audio) + int(video) + int(remoteHost) != 1 || (loopback && !video)) return usage();
    // Checked before any runtime or capture is set up, and given a status of its own, apart from
    // the 1 of a failed run and the 2 of wrong usage.
    if (remoteHost) {
        std::cerr << "the remote host session is not built yet" << std::endl;
        return 69;
    }
    if (video) return runVideo(loopback, seconds);

    namespace platform = lumorra::platform;
    const char* display = std::getenv("DISPLAY");
    const std::string displayName = display ? display : "";
    lumorra::core::Runtime runtime;
    auto service = std::make_shared<platform::SystemScreenCaptureService>(displayName, runtime.blocking());
    auto windowServer = std::make_shared<platform::SystemWindowServer>(
        displayName, std::make_shared<platform::SystemHostPermissions>());
    auto log = std::make_shared<PrintedLog>();
    auto source = std::make_shared<lumorra::webrtc::WebRTCSystemAudioSource>([](std::string_view) {});
    auto capture = lumorra::host::HostSystemAudioCapture::make(
        source, {.capture = service, .windowServer = windowServer, .clock = nullptr, .log = log,
                 .pool = runtime.workers()});
    capture->start();
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // These counts are printed as the buffer gives them, not as differences per second as in
        // the video report.
        const auto written = source->buffer().written();
        std::cout << "t=" << second << "s frames=" << written.frames << " nonSilentFrames=" << written.nonSilentFrames
                  << std::endl;
    }
    // The stop is waited for before the snapshot is asked, so the printed failures include those
    // met up to the end of the capture.
    boost::asio::co_spawn(runtime.workers(), capture->stop(), boost::asio::use_future).get();
    const auto state = boost::asio::co_spawn(runtime.workers(), capture->snapshot(), boost::asio::use_future).get();
    std::cout << "failures=" << state.failures << std::endl;
    // Silence still passes: the status depends on frames having been written, not on their being
    // non-silent.
    return source->buffer().written().frames > 0 ? 0 : 1;
}
