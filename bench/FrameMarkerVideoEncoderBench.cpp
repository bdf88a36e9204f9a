// What the marking encoder adds to each unmarked frame: the wrapper's bookkeeping (refresh, counters,
// the registration search over a full list of 8 other buffers) around an inner encoder that does
// nothing.
//
// Counter: ns_per_frame, wall time of one encode call through the wrapper.
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoder.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace lumorra::webrtc;

class IdleEncoder final : public VideoEncoder {
public:
    void setCallback(Callback) override {}
    int startEncode(const VideoEncoderSettings&, int) override { return 0; }
    int release() override { return 0; }
    int encode(const VideoFrame& frame, const std::optional<std::string>&, const std::vector<int>&) override {
        benchmark::DoNotOptimize(frame.buffer.get());
        return 0;
    }
    int setBitrate(int, int) override { return 0; }
    std::string implementationName() const override { return "idle"; }
};

void EncodeUnmarked(benchmark::State& state) {
    auto tracker = std::make_shared<OutboundFrameMarkerTracker>(8, std::make_shared<RemotePathTraceSlot>());
    FrameMarkerVideoEncoder encoder(std::make_unique<IdleEncoder>(), tracker, "H264", nullptr, {},
                                    [](std::string_view) {});
    VideoEncoderSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.startBitrate = 2000;
    settings.maxFramerate = 60;
    encoder.startEncode(settings, 1);
    using lumorra::platform::PixelBuffer;
    std::vector<std::shared_ptr<PixelBuffer>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(std::make_shared<PixelBuffer>(lumorra::platform::PixelBufferSpec{16, 16, lumorra::platform::PixelFormat::bgra}));
        tracker->registerFrame(others.back(), static_cast<std::uint32_t>(i), {});
    }
    VideoFrame frame;
    frame.buffer = std::make_shared<PixelBufferVideoBuffer>(
        std::make_shared<PixelBuffer>(lumorra::platform::PixelBufferSpec{64, 64, lumorra::platform::PixelFormat::bgra}));
    const std::vector<int> delta{VideoFrameType::delta};
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(frame, std::nullopt, delta));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    state.counters["ns_per_frame"] = state.iterations() ? ns / static_cast<double>(state.iterations()) : 0;
}
BENCHMARK(EncodeUnmarked)->UseRealTime();

}  // namespace
