// A host session's two hot paths: every captured frame through the session's frame handler (agent
// mailbox, then the video source's hand-off to its pump), and every file-channel frame from the peer
// through the transport relay to the file task engine.
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/files/HostFileTransfer.h"
#include "LumorraRemoteMac/session/MacRemoteSession.h"
#include "tests/agent/HostAgentFrameMailboxProbe.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <memory>

namespace {

using namespace lumorra;
namespace asio = core::asio;

// Takes every frame the pump hands over and keeps only a count.
class CountingSource final : public webrtc::rtc::RtcVideoSource {
public:
    bool pushFrame(const webrtc::rtc::RtcVideoFrame&) override {
        ++pushed_;
        return true;
    }
    std::uint64_t framesPushed() const override { return pushed_; }

private:
    // Atomic because the pump counts on a worker thread while framesPushed() may be called from
    // another.
    std::atomic<std::uint64_t> pushed_{0};
};

// Drops every line, so that writing a log does not enter the file channel's figure.
class SilentLog final : public host::HostDiagLog {
public:
    void log(std::string_view) override {}
};

// Times the handler's call on the benchmark thread. The source is given the worker pool for its
// pump, and the loop does not wait for a frame to arrive at CountingSource, so the figure ends at
// the hand-off.
void FrameThroughHandler(benchmark::State& state) {
    core::Runtime runtime{1, 1};
    auto tracker =
        std::make_shared<webrtc::OutboundFrameMarkerTracker>(8, std::make_shared<webrtc::RemotePathTraceSlot>());
    auto source = std::make_shared<webrtc::WebRTCVideoSource>(std::make_shared<CountingSource>(), tracker,
                                                              runtime.workers(), webrtc::WebRTCVideoSource::Clock{},
                                                              [](std::string_view) {});
    auto mailbox = std::make_shared<host::HostAgentFrameMailbox>();
    // Argument 1 places a request for display "1", the id that the frames below carry, before the
    // loop starts. Argument 0 leaves the mailbox without a request, so the difference between the
    // two runs is what a request adds.
    if (state.range(0)) host::HostAgentFrameMailboxProbe::request(*mailbox, "1");
    const auto handler = host::MacRemoteSession::makeFrameHandler(mailbox, source);

    host::HostCapturedFrame frame;
    // One buffer serves all frames, so allocating the 1280 by 720 pixels is not part of the
    // figure.
    frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{1280, 720});
    frame.display.id = "1";
    frame.hasNewContent = true;
    std::int64_t timestamp = 0;
    for (auto _ : state) {
        // Moves on by a sixtieth of a second in nanoseconds: 16,666,667 for the first frame,
        // 33,333,334 for the second. The timestamps rise strictly, so no two frames look like the
        // same capture.
        frame.timestampNs = (timestamp += 16'666'667);
        // No marker and the shared do-nothing callback: the case of a frame with no display switch
        // waiting for it.
        handler(frame, std::nullopt, host::ignoreEncodedFrameMarker());
    }
    // Seconds per frame, shown in nanoseconds.
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(FrameThroughHandler)->Arg(0)->Arg(1)->ArgName("agentRequested")->UseRealTime();

// Times deliver() as the peer's thread would call it. The loop does not wait for work that the
// relay leaves to the pool, so this is the cost to the caller and not the time until the engine
// has answered.
void FileFramesThroughRelay(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{1, 1};
    auto defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    const auto paths = lumorra::testing::pathsIn(home);
    host::HostFileTransferEnvironment environment{
        {runtime.workers(), runtime.blocking(), core::defaultClock(), core::FileSystem::system()},
        runtime.main(), nullptr, std::make_shared<SilentLog>(), defaults, nullptr};
    auto engine = host::HostFileTransfer::makeTaskEngine(environment, paths, *defaults, nullptr,
                                                         std::chrono::milliseconds(1500), {})
                      .engine;
    // A closed engine refuses queued frames at once, so the figure is the relay's and receive's own
    // cost and the unread inbox does not grow.
    asio::co_spawn(runtime.workers(), engine->close(), asio::use_future).get();

    // The file sink is registered under this generation and every event carries the same one. The
    // two have to stay equal for the frames to belong to the connection the sink was set for.
    const protocol::RemoteConnectionGeneration generation("5B0E8C2A-3F4D-4B6A-9C1E-7D2F8A9B0C1D");
    auto relay = std::make_shared<host::MacTransportEventRelay>(runtime.workers());
    relay->setFileSink(host::MacTransportEventRelay::FileSink{generation, engine});
    // The argument is the payload's size in bytes, 1,024 or 65,536; the content is the same filler
    // byte throughout.
    const std::vector<std::uint8_t> payload(state.range(0), 0x5a);
    for (auto _ : state) {
        // The event is built inside the loop, so its construction counts toward each frame.
        relay->deliver(protocol::RemoteTransportEvent(generation, protocol::RemoteTransportEvent::Kind::fileFrame(),
                                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt, payload));
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FileFramesThroughRelay)->Arg(1024)->Arg(65536)->ArgName("bytes")->UseRealTime();

}  // namespace
