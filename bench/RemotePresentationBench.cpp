// Presented frames per second on the controller: the bookkeeping each presented frame goes through
// (its connection check, the presentation retry and metrics, and a display-switch commit attempt),
// and the frame timing conversion.
#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptFence.h"
#include "LumorraRemoteProtocol/presentation/RemotePresentationMetrics.h"
#include "LumorraRemoteProtocol/presentation/RemotePresentationRetry.h"
#include "LumorraRemoteProtocol/presentation/RemotePresentedFrameOperation.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace lumorra::protocol;

void PresentedFrame(benchmark::State& state) {
    RemoteConnectionAttemptFence attempts;
    const RemoteConnectionAttemptToken attempt = attempts.begin();
    const RemoteConnectionGeneration generation("session-1");
    RemoteDisplayPresentationFence fence;
    // The switch is tied to the attempt begun above and acknowledged before the loop, so each
    // commit attempt below meets a switch that is already waiting.
    const RemoteDisplaySwitchToken pending = fence.beginSwitch(attempt);
    fence.acknowledge(pending, 7);
    const RemoteFramePresentationContext context{RemoteFramePresentationToken(), generation, attempt, pending};
    const RemoteSessionState streaming = RemoteSessionState::streaming();
    const RemoteControllerState controlling = RemoteControllerState::controlling();
    RemotePresentationMetrics metrics(0);
    RemotePresentationRetry retry;
    std::uint64_t version = 0;
    double now = 0;
    for (auto _ : state) {
        ++version;
        // Time is simulated: each iteration counts as one frame at 60 Hz however fast the loop
        // really runs, so the retry and the metrics see a steady stream.
        now += 1.0 / 60;
        // Frames of the old display carry no marker, so the switch stays pending throughout.
        const RemotePresentedFrameOperation frame(version, std::nullopt, context);
        benchmark::DoNotOptimize(frame.belongsToConnection(context, generation, attempt));
        // The version has just risen, so the retry is asked about a frame it has not seen; a
        // submission, when needed, is recorded before the same version is reported as presented.
        if (retry.needsSubmission(version, now)) retry.submitted(version, now);
        retry.presented(version);
        metrics.presented(version, now);
        // The first callback accepts any number and the last does nothing, so the time measured is
        // that of the commit's own checks.
        benchmark::DoNotOptimize(frame.commitDisplaySwitch(
            context, generation, attempt, pending, attempt, streaming, controlling, true, false, true, fence,
            [](std::uint32_t) { return true; }, [] {}));
        // Sampled once per simulated second: at version 60 the time is about 1.0, at version 120
        // about 2.0.
        if (version % 60 == 0) benchmark::DoNotOptimize(metrics.sample(now));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PresentedFrame);

void PresentationUptime(benchmark::State& state) {
    double hostTime = 10;
    for (auto _ : state) {
        // Steps by a microsecond from 10 to just past 11.9, then starts over, so the input changes
        // on each call yet stays below the 12 passed as the second argument.
        hostTime = hostTime > 11.9 ? 10 : hostTime + 1e-6;
        benchmark::DoNotOptimize(RemoteFramePresentationTiming::presentationUptime(hostTime, 12, 100, 97));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PresentationUptime);

}  // namespace
