// Host-added video latency at 1920x1080 on the CPU with changing content:
// - PushToPacket/30 and /60: frames pushed into the WebRTC video source at that rate travel the pump, the
//   screen-cast source, the marking encoder wrapper over x264 and the H.264 payloader of a real webrtcbin
//   peer (ICE on 127.0.0.1). Times from `push` to the pump's hand-off, to the encoded image leaving the
//   wrapper and to the frame's last RTP packet leaving the payloader, as median, p90 and p99 (ms).
// - BgraToI420: the conversion the encoder does first, alone (median_ms).
// Pictures are screen-like (ScreenLikePicture.h): text, a moving window, noise.
// frame_passes counts the full-frame passes this path makes before x264 reads the picture: the replay hold's
// copy and the BGRA to I420 conversion (an X11 capture adds its shared-memory read and one copy into the pool).
// - CaptureSide: one screen sample through display capture's epoch checks, activity, replay copy and the
//   pacer's offer with its slot due (median_ms). The pacer's wait for its slot is the cadence itself and
//   is left out.
// The goal is a median of at most 8 ms for the capture side plus push-to-packet; PushToPacket prints its
// median beside the goal (with the capture side measured in the same run).
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/media/CaptureSample.h"
#include "LumorraRemoteMac/capture/CaptureOutput.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"
#include "ScreenLikePicture.h"

#include <benchmark/benchmark.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 8.0;
constexpr double kFramePasses = 2;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    state.counters[name + "_median_ms"] = percentile(values, 0.5);
    state.counters[name + "_p90_ms"] = percentile(values, 0.9);
    state.counters[name + "_p99_ms"] = percentile(values, 0.99);
}

double msSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::shared_ptr<platform::PixelBuffer> screen(int variant) {
    std::uint32_t seed = static_cast<std::uint32_t>(variant) * 2654435761u + 1;
    return bench::screenLikePicture(variant * 3, seed);
}

// One frame's times, keyed by its capture timestamp in whole milliseconds.
struct Timeline {
    std::mutex mutex;
    std::map<std::int64_t, Clock::time_point> pushed, handedOff, encoded, sent;
    std::deque<std::int64_t> awaitingPacket;

    void mark(std::map<std::int64_t, Clock::time_point>& at, std::int64_t key) {
        const auto now = Clock::now();
        std::scoped_lock hold(mutex);
        at.emplace(key, now);
    }
};

// The seam's screen-cast source, with the pump's hand-off timed.
class TimedScreen final : public webrtc::rtc::RtcVideoSource {
public:
    TimedScreen(std::shared_ptr<webrtc::rtc::RtcVideoSource> inner, Timeline& timeline)
        : inner_(std::move(inner)), timeline_(timeline) {}
    bool pushFrame(const webrtc::rtc::RtcVideoFrame& frame) override { return inner_->pushFrame(frame); }
    std::uint64_t framesPushed() const override { return inner_->framesPushed(); }
    void adaptOutputFormat(int width, int height, int fps) override { inner_->adaptOutputFormat(width, height, fps); }
    bool captureFrame(const webrtc::VideoFrame& frame) override {
        timeline_.mark(timeline_.handedOff, frame.timeStampNs / 1'000'000);
        return inner_->captureFrame(frame);
    }

private:
    std::shared_ptr<webrtc::rtc::RtcVideoSource> inner_;
    Timeline& timeline_;
};

struct SendWatch final : webrtc::rtc::RtcVideoEncoderObserver {
    explicit SendWatch(Timeline& timeline) : timeline(timeline) {}
    void onEncoderOutput(std::int64_t timestampUs, std::size_t bytes, bool) override {
        if (bytes == 0) return;
        const std::int64_t key = timestampUs / 1000;
        timeline.mark(timeline.encoded, key);
        std::scoped_lock hold(timeline.mutex);
        timeline.awaitingPacket.push_back(key);
    }
    void onFrameSent() override {
        const auto now = Clock::now();
        std::scoped_lock hold(timeline.mutex);
        if (timeline.awaitingPacket.empty()) return;
        timeline.sent.emplace(timeline.awaitingPacket.front(), now);
        timeline.awaitingPacket.pop_front();
    }
    Timeline& timeline;
};

double captureSideMedianMs();

void PushToPacket(benchmark::State& state) {
    const int fps = static_cast<int>(state.range(0));
    boost::asio::thread_pool pool{2};
    auto tracker =
        std::make_shared<webrtc::OutboundFrameMarkerTracker>(8, std::make_shared<webrtc::RemotePathTraceSlot>());
    webrtc::rtc::RtcPeerConnectionFactoryOptions options;
    options.videoEncoders = std::make_shared<webrtc::FrameMarkerVideoEncoderFactory>(
        std::shared_ptr<webrtc::VideoEncoderFactory>(webrtc::makeDefaultVideoEncoderFactory()), tracker, false,
        std::make_shared<webrtc::WebRTCVideoCodecCounters>(), webrtc::FrameMarkerVideoEncoder::Clock{},
        [](std::string_view) {});
    webrtc::rtc::testing::RtcLoopbackPair pair(options);
    if (!pair.start()) return state.SkipWithError("the peers did not start");
    auto native = pair.factory().createVideoSource();
    auto video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(native, "screen"),
                                               webrtc::rtc::RtcTransceiverDirection::sendOnly);
    if (!video) return state.SkipWithError("no video line");
    Timeline timeline;
    auto watch = std::make_shared<SendWatch>(timeline);
    video->sender()->setEncoderObserver(watch);
    webrtc::WebRTCVideoSource source(std::make_shared<TimedScreen>(native, timeline), tracker, pool.get_executor(),
                                     {}, [](std::string_view) {});
    source.setFrameRateLimit(fps);
    if (pair.negotiate()) return state.SkipWithError("negotiation failed");

    std::vector<std::shared_ptr<platform::PixelBuffer>> screens;
    for (int i = 0; i < 8; ++i) screens.push_back(screen(i));
    const int warmup = fps;  // the first second: the encoder settles, the connection opens
    const int frames = fps * 6;
    for (auto _ : state) {
        auto next = Clock::now();
        const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
        for (int i = 0; i < warmup + frames; ++i) {
            // Whole milliseconds, so the encoder's capture time names the frame.
            const std::int64_t key = 1'000'000 + static_cast<std::int64_t>(i) * (1000 / fps + 1);
            timeline.mark(timeline.pushed, key);
            // Every 30th frame marked: only registered frames are painted.
            std::optional<std::uint32_t> token;
            if (i % 30 == 0) token = static_cast<std::uint32_t>(i);
            source.push(screens[static_cast<std::size_t>(i) % screens.size()], webrtc::WebRTCVideoRotation::degrees0,
                        key * 1'000'000, true, false, token, [](std::uint32_t) {});
            next += interval;
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last frames drain
    }

    std::vector<double> handOff, toEncoded, toPacket, encodeOnly;
    {
        std::scoped_lock hold(timeline.mutex);
        std::int64_t index = 0;
        for (const auto& [key, pushedAt] : timeline.pushed) {
            if (index++ < warmup) continue;
            const auto h = timeline.handedOff.find(key);
            const auto e = timeline.encoded.find(key);
            const auto s = timeline.sent.find(key);
            if (h != timeline.handedOff.end()) handOff.push_back(msSince(pushedAt, h->second));
            if (e != timeline.encoded.end()) toEncoded.push_back(msSince(pushedAt, e->second));
            if (h != timeline.handedOff.end() && e != timeline.encoded.end())
                encodeOnly.push_back(msSince(h->second, e->second));
            if (s != timeline.sent.end()) toPacket.push_back(msSince(pushedAt, s->second));
        }
    }
    if (toPacket.empty()) return state.SkipWithError("no frame left the payloader");
    report(state, "handoff", handOff);
    report(state, "convert_and_encode", encodeOnly);
    report(state, "push_to_encoded", toEncoded);
    report(state, "push_to_packet", toPacket);
    const double capture = captureSideMedianMs();
    const double total = capture + percentile(toPacket, 0.5);
    state.counters["capture_side_median_ms"] = capture;
    state.counters["host_added_median_ms"] = total;
    state.counters["median_ms"] = total;
    state.counters["frame_passes"] = kFramePasses;
    std::printf("%d fps: capture side %.2f ms + push to packet %.2f ms = %.2f ms (goal: at most %.1f ms)\n", fps,
                capture, percentile(toPacket, 0.5), total, kGoalMs);
}
BENCHMARK(PushToPacket)->Arg(30)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BgraToI420(benchmark::State& state) {
    auto buffer = std::make_shared<webrtc::PixelBufferVideoBuffer>(screen(0));
    std::vector<double> times;
    for (auto _ : state) {
        const auto began = Clock::now();
        auto picture = buffer->toI420();
        benchmark::DoNotOptimize(picture);
        times.push_back(msSince(began, Clock::now()));
    }
    state.counters["median_ms"] = percentile(times, 0.5);
}
BENCHMARK(BgraToI420)->UseRealTime();

// Uptime moves 10 ms on every read, so each offer finds its slot due; slot timers never fire.
class SteppingClock final : public core::Clock {
public:
    core::UptimePoint uptime() const override {
        return core::UptimePoint{std::chrono::milliseconds(10) * (ticks_.fetch_add(1) + 1)};
    }
    core::ContinuousPoint continuous() const override { return core::systemClock().continuous(); }
    core::WallPoint wall() const override { return core::systemClock().wall(); }
    asio::awaitable<void> waitUntil(core::TimeBase, core::Duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await timer.async_wait(asio::use_awaitable);
    }

private:
    mutable std::atomic<std::int64_t> ticks_{0};
};

std::vector<double> captureSideTimes(int samples) {
    core::Runtime runtime{1, 1};
    SteppingClock clock;
    host::HostDisplayCapture::Services services;
    services.clock = &clock;
    services.pool = runtime.workers();
    services.blocking = runtime.blocking();
    auto component = host::HostDisplayCapture::create(services, std::nullopt, false, std::nullopt);
    auto sink = [](const host::HostCapturedFrame&) {};
    const host::HostDisplayGeometry display{"1", {0, 0, 1920, 1080}, 1920, 1080};
    host::CaptureOutput output(display, component->trackedFrameHandler(sink), {}, {});
    component->cadence()->activate(120, sink, [hold = component->replayHold()] { return hold->snapshotAndBump(1); });
    platform::CaptureSample sample;
    sample.imageBuffer = screen(0);
    sample.attachments = std::vector<platform::PlatformDictionary>{{{"SCStreamUpdateFrameStatus", std::int64_t{0}}}};
    std::vector<double> times;
    double seconds = 1;
    for (int i = 0; i < samples; ++i) {
        seconds += 1.0 / 120;
        sample.presentationSeconds = seconds;
        const auto began = Clock::now();
        output.didOutputSample(sample, platform::CaptureOutputType::screen);
        times.push_back(msSince(began, Clock::now()));
    }
    component->cadence()->deactivate();
    return times;
}

double captureSideMedianMs() { return percentile(captureSideTimes(200), 0.5); }

void CaptureSide(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) times = captureSideTimes(300);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p90_ms"] = percentile(times, 0.9);
    state.counters["p99_ms"] = percentile(times, 0.99);
}
BENCHMARK(CaptureSide)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
