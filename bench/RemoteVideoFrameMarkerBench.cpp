// The frame marker on a 1920 × 1080 picture: reading a marked luma plane, which the receiver does on
// every decoded frame, and making a marked I420 copy, which the encoder does for each frame that
// carries a token.
//
// Counters: us_per_frame for detect (microseconds per read of the three copies), ms_per_frame for the
// marked copy (milliseconds per copy of an in-memory I420 frame: allocation, plane copy and painting).
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using lumorra::webrtc::MutableI420Buffer;
using lumorra::webrtc::RemoteVideoFrameMarker;
using lumorra::webrtc::VideoFrame;

std::shared_ptr<MutableI420Buffer> picture() {
    auto buffer = std::make_shared<MutableI420Buffer>(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) buffer->mutableDataY()[y * buffer->strideY() + x] = std::uint8_t((x * 7 + y) % 200);
    std::memset(buffer->mutableDataU(), 128, std::size_t(buffer->strideU()) * buffer->chromaHeight());
    std::memset(buffer->mutableDataV(), 128, std::size_t(buffer->strideV()) * buffer->chromaHeight());
    return buffer;
}

void DetectMarkedLuma(benchmark::State& state) {
    auto buffer = picture();
    if (!RemoteVideoFrameMarker::write(0x12345678, *buffer)) state.SkipWithError("not marked");
    for (auto _ : state) {
        auto token = RemoteVideoFrameMarker::detect(buffer->dataY(), 1920, 1080, buffer->strideY());
        benchmark::DoNotOptimize(token);
    }
    state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DetectMarkedLuma);

void MakeMarkedCopy(benchmark::State& state) {
    const VideoFrame frame{picture(), lumorra::webrtc::VideoRotation::r0, 1'000'000'000, 90'000, std::nullopt};
    for (auto _ : state) {
        auto marked = RemoteVideoFrameMarker::makeMarkedCopy(frame, 0x12345678, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(marked);
    }
    state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MakeMarkedCopy)->Unit(benchmark::kMillisecond);

}  // namespace
