// H.264 on x264enc at 1920×1080: one I420 frame of fresh content in, its access unit out, paced one at
// a time as a capture is. Threads as the encoder picks them for this machine (at most four).
//
// Counters: median_ms, milliseconds per frame from encode to output (median); frames_per_s.
#include "LumorraRemoteWebRTC/encoder/EncoderWarmupResource.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace lumorra::webrtc;

void EncodeI420At1080p(benchmark::State& state) {
    auto factory = makeDefaultVideoEncoderFactory();
    auto encoder = factory->createEncoder({"H264", {}});
    if (!encoder) {
        state.SkipWithError("x264enc is not installed");
        return;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::size_t outputs = 0;
    encoder->setCallback([&](const EncodedImage&) {
        {
            std::lock_guard guard(lock);
            ++outputs;
        }
        changed.notify_all();
        return true;
    });
    auto settings = NativeEncoderWarmupResource::warmupSettings("H264");
    settings.width = 1920;
    settings.height = 1080;
    settings.startBitrate = 8000;
    if (encoder->startEncode(settings, EncoderWarmupEnvironment::processorsOnline()) != VideoEncoderStatus::ok) {
        state.SkipWithError("the encoder did not start");
        return;
    }
    // A few pictures with a moving band, so that every frame has new content to code.
    std::vector<std::shared_ptr<MutableI420Buffer>> pictures;
    for (int i = 0; i < 8; ++i) {
        auto picture = std::make_shared<MutableI420Buffer>(1920, 1080);
        for (int y = 0; y < 1080; ++y)
            std::memset(picture->mutableDataY() + y * picture->strideY(), (y + i * 37) % 256, 1920);
        pictures.push_back(std::move(picture));
    }
    std::vector<double> millis;
    std::int64_t ns = 0;
    std::size_t sent = 0;
    for (auto _ : state) {
        VideoFrame frame;
        frame.buffer = pictures[sent % pictures.size()];
        frame.timeStampNs = ns;
        ns += 16'666'667;
        const auto began = std::chrono::steady_clock::now();
        encoder->encode(frame, std::nullopt, {});
        ++sent;
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return outputs >= sent; });
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    encoder->release();
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis.empty() ? 0.0 : millis[millis.size() / 2];
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(EncodeI420At1080p)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
