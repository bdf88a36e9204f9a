// The receiving frame path: one decoded 1920x1080 I420 picture into a pooled bi-planar buffer (libyuv's
// I420ToNV12, ms per frame), and the sink's rendering-thread work per frame, marker detection included
// (us per frame, the pump's queue left undriven so only the newest frame waits).
#include "LumorraRemoteWebRTC/video/NV12PixelBufferPool.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"
#include "LumorraRemoteWebRTC/video/WebRTCFrameSink.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace {

using namespace lumorra::webrtc;

std::shared_ptr<MutableI420Buffer> picture() {
    auto buffer = std::make_shared<MutableI420Buffer>(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) buffer->mutableDataY()[y * buffer->strideY() + x] = static_cast<std::uint8_t>(x + y);
    RemoteVideoFrameMarker::write(0x1234ABCDu, *buffer);
    return buffer;
}

void I420ToNV12(benchmark::State& state) {
    const auto source = picture();
    NV12PixelBufferPool pool;
    double seconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto converted = pool.makePixelBuffer(*source);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!converted) return state.SkipWithError("conversion failed");
    }
    state.counters["ms_per_frame"] = seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(I420ToNV12)->UseRealTime();

void RenderFrameWithMarker(benchmark::State& state) {
    boost::asio::io_context context;
    WebRTCFrameSink sink(nullptr, [](WebRTCDecodedVideoFrame) {}, context.get_executor(), {},
                         [](std::string_view) {});
    VideoFrame frame;
    frame.buffer = picture();
    double seconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        sink.renderFrame(frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    state.counters["us_per_frame"] = seconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(RenderFrameWithMarker)->UseRealTime();

}  // namespace
