/*
 * Builds a host session coordinator that is already streaming, so that a benchmark can start from
 * that state. The capture is a stub that answers with one fixed display, and the frame and event
 * callbacks do nothing. Authorising, connecting and starting the stream run as tasks on the
 * runtime's main executor, all for the same generation. The manual clock is run until idle after
 * each, so that one step has settled before the next begins.
 */
#include "support/StreamingCoordinator.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"

namespace lumorra::host::bench {

namespace asio = core::asio;

// The last two numbers are twice the rectangle's size: 2 × 1512 = 3024 and 2 × 982 = 1964.
HostDisplayGeometry benchDisplay() { return {"69734272", {0, 0, 1512, 982}, 3024, 1964}; }

asio::awaitable<HostDisplayGeometry> StillCapture::start(protocol::RemoteQualityProfile, HostFrameHandler,
                                                         HostCaptureEventHandler) {
    co_return benchDisplay();
}
asio::awaitable<HostDisplayGeometry> StillCapture::switchDisplay(std::string) { co_return benchDisplay(); }
asio::awaitable<void> StillCapture::armStallWatchdog() { co_return; }
asio::awaitable<void> StillCapture::stop() { co_return; }

std::shared_ptr<HostSessionCoordinator> streamingCoordinator(core::Runtime& runtime, lumorra::testing::ManualClock& clock,
                                                             core::Random& random, std::shared_ptr<HostInputSession> input) {
    auto coordinator = std::make_shared<HostSessionCoordinator>(
        runtime.workers(), std::make_shared<StillCapture>(), std::move(input),
        [](const HostCapturedFrame&, std::optional<std::uint32_t>, const HostFrameMarkerEncoded&) {},
        HostFirstFrameWaiter::create(runtime.workers(), {}, clock, random), [](const HostCaptureRuntimeEvent&) {},
        nullptr, [](HostDisplayGeometry, std::uint32_t) -> asio::awaitable<void> { co_return; });
    const protocol::RemoteConnectionGeneration generation("bench");
    lumorra::testing::TestTask<void> authorize(runtime.main(), coordinator->authorize(generation));
    clock.runUntilIdle();
    lumorra::testing::TestTask<void> connected(runtime.main(), coordinator->markSignalConnected(generation));
    clock.runUntilIdle();
    lumorra::testing::TestTask<void> streaming(
        runtime.main(), coordinator->startStreaming(protocol::RemoteQualityProfile::balanced, generation));
    clock.runUntilIdle();
    // Callers must check for null before using the result.
    if (!streaming.succeeded()) return nullptr;
    return coordinator;
}

}  // namespace lumorra::host::bench
