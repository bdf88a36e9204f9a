// Time from pushing one 640x360 BGRA frame into the screen-cast source of one webrtcbin peer to its decoded
// frame reaching the other peer's renderer (x264enc, ICE on 127.0.0.1, the seam's receive latency). Frames go
// one at a time, the next only after the last arrived, so the figure holds encode, transport, jitter buffer
// and decode, and no queueing.
//
// Counters: median_ms and p90_ms, with the jitter buffer of the seam's default (40 ms) and of webrtcbin's own
// default (200 ms) for comparison.
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace {

using namespace lumorra::webrtc::rtc;
using lumorra::webrtc::rtc::testing::RtcLoopbackPair;

struct Arrivals final : RtcVideoRenderer {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t frames = 0;
    void onFrame(const RtcDecodedVideoFrame&) override {
        {
            std::scoped_lock lock(mutex);
            ++frames;
        }
        changed.notify_all();
    }
    bool waitFor(std::uint64_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return frames >= count; });
    }
};

void Latency(benchmark::State& state) {
    RtcPeerConnectionFactoryOptions options;
    options.receiveLatencyMs = static_cast<unsigned>(state.range(0));
    RtcLoopbackPair pair(options);
    if (!pair.start()) return state.SkipWithError("the peers did not start");
    auto source = pair.factory().createVideoSource();
    auto video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(source, "screen"),
                                               RtcTransceiverDirection::sendOnly);
    if (!video) return state.SkipWithError("no video line");
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(RtcVideoFrame::packedSize(RtcPixelFormat::bgra, 640, 360), 0x40);
    const RtcVideoFrame frame = RtcVideoFrame::packed(RtcPixelFormat::bgra, 640, 360, pixels);
    // Caps reach the line before the offer.
    source->pushFrame(frame);
    if (pair.negotiate()) return state.SkipWithError("negotiation failed");
    // Warm up: the remote track appears with the first media, then frames arrive.
    auto arrivals = std::make_shared<Arrivals>();
    std::shared_ptr<RtcRtpTransceiver> remote;
    for (int i = 0; i < 600; ++i) {
        source->pushFrame(frame);
        if (!remote && (remote = pair.waitForTrack(pair.answererPeer(), RtcMediaKind::video, std::chrono::milliseconds(0))))
            remote->receiver()->track()->addVideoRenderer(arrivals);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        std::scoped_lock lock(arrivals->mutex);
        if (arrivals->frames >= 10) break;
    }
    if (!remote) return state.SkipWithError("no remote track");
    std::vector<double> samples;
    for (auto _ : state) {
        std::uint64_t seen;
        {
            std::scoped_lock lock(arrivals->mutex);
            seen = arrivals->frames;
        }
        const auto start = std::chrono::steady_clock::now();
        source->pushFrame(frame);
        if (!arrivals->waitFor(seen + 1)) return state.SkipWithError("a frame did not arrive");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
}
BENCHMARK(Latency)->Arg(40)->Arg(200)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
