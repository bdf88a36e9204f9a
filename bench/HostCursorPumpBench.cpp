// One step of the host session's cursor pump while the cursor stays as it was: the coordinator's
// cursor state (from an input double that answers a fixed position), the cursor kind read on the main
// context through the cursor appearance (a cache hit over a settable cursor source), and the send
// policy, which finds nothing to send. The pause between steps is not measured.
//
// Counters: us_per_step (mean), median_us, p99_us.
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "support/StreamingCoordinator.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/input/SettableCursorSource.h"
#include "LumorraRemoteProtocol/host/RemoteCursorSendPolicy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;
using namespace lumorra::host;

// A pointer that rests at one place; each query gets the next sequence, as the injector's does.
class RestingPointer final : public HostInputSession {
public:
    asio::awaitable<void> begin(protocol::RemoteConnectionGeneration, HostDisplayGeometry) override { co_return; }
    asio::awaitable<bool> apply(protocol::RemoteInputEvent, protocol::RemoteConnectionGeneration) override {
        co_return true;
    }
    asio::awaitable<std::optional<protocol::RemoteCursorState>> currentCursorState() override {
        co_return bench::benchDisplay().cursorState({400, 300}, ++sequence_);
    }
    asio::awaitable<void> stop() override { co_return; }

private:
    std::uint64_t sequence_ = 0;
};

struct Timings {
    std::vector<std::chrono::nanoseconds> perStep;
    std::chrono::nanoseconds total{0};
    std::uint64_t wouldSend = 0;
};

asio::awaitable<void> pump(benchmark::State& state, HostSessionCoordinator& coordinator,
                           std::shared_ptr<HostCursorAppearance> appearance, asio::any_io_executor main,
                           Timings& timings) {
    std::optional<protocol::RemoteCursorState> published;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto current = co_await coordinator.currentCursorState();
        if (current) {
            auto readKind = [appearance]() -> asio::awaitable<std::string> { co_return appearance->kind(); };
            current->kind = co_await core::call(main, std::move(readKind));
            if (protocol::RemoteCursorSendPolicy::shouldPublish(published, *current)) {
                if (published) ++timings.wouldSend;
                published = std::move(current);
            }
        }
        const auto spent = std::chrono::steady_clock::now() - begin;
        timings.perStep.push_back(spent);
        timings.total += spent;
    }
}

void CursorPumpStepUnchanged(benchmark::State& state) {
    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    core::SeededRandom random{1};
    auto cursors = std::make_shared<testing::SettableCursorSource>();
    cursors->currentImage = {std::vector<std::uint8_t>(32 * 32 * 4, 7), 4, 4, 32, 32};
    auto appearance = std::make_shared<HostCursorAppearance>(cursors);
    auto coordinator = bench::streamingCoordinator(runtime, clock, random, std::make_shared<RestingPointer>());
    if (!coordinator) {
        state.SkipWithError("the coordinator did not start streaming");
        return;
    }

    Timings timings;
    timings.perStep.reserve(1 << 20);
    testing::TestTask<void> pumping(runtime.main(), pump(state, *coordinator, appearance, runtime.main(), timings));
    clock.runUntilIdle();
    if (!pumping.succeeded() || timings.perStep.empty()) {
        state.SkipWithError("the pump did not finish");
        return;
    }
    if (timings.wouldSend != 0) {
        state.SkipWithError("an unchanged cursor would have been sent");
        return;
    }
    auto sorted = timings.perStep;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&sorted](double fraction) {
        const auto index = std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())));
        return std::chrono::duration<double, std::micro>(sorted[index]).count();
    };
    state.counters["us_per_step"] =
        std::chrono::duration<double, std::micro>(timings.total).count() / static_cast<double>(sorted.size());
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(CursorPumpStepUnchanged);

}  // namespace
