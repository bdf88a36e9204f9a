// One controller input event through the host's per-event input work: the agent resolution's cancel test
// and held-button tracking, the Accessibility query, and the session coordinator's fenced receive down
// to an input double that counts what it was given. Pointer moves with a press and a release in every
// sixteen events. With the permission double and with the system's answer (kept from its last check over
// the one display connection it holds; skipped without a display that offers XTEST).
//
// Counters: p99_us per event, median_us, events_per_s.
#include "support/StreamingCoordinator.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionInputPolicy.h"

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
using Policy = protocol::RemoteAgentResolutionInputPolicy;
using protocol::RemoteInputEvent;
using protocol::RemoteInputKind;

// Sends one pointer event at a time through the input path and times each on its own. eventAt
// derives an event from its sequence number, routeEvents times it and stores the sample, and
// InputRouting prepares the coordinator, drives the coroutine and turns the samples into counters.
// The order of the setup matters: the permission answer is refreshed, streaming is started, and
// then the input epoch is read, because every event carries it. Figures are reported only when no
// event was refused and the input double's count equals the number of samples.
class CountingInput final : public HostInputSession {
public:
    asio::awaitable<void> begin(protocol::RemoteConnectionGeneration, HostDisplayGeometry) override { co_return; }
    asio::awaitable<bool> apply(RemoteInputEvent, protocol::RemoteConnectionGeneration) override {
        ++applied;
        co_return true;
    }
    asio::awaitable<void> stop() override { co_return; }
    std::uint64_t applied = 0;
};

// Sequence 7 presses the left button and 8 releases it, then 23 and 24, and so on; all other
// numbers are small relative moves. The button is therefore up again before each group of sixteen
// ends.
RemoteInputEvent eventAt(std::uint64_t sequence, std::uint64_t epoch) {
    RemoteInputEvent event{.kind = RemoteInputKind::pointerMove(), .sequence = sequence, .generation = "bench", .inputEpoch = epoch};
    switch (sequence % 16) {
        case 7:
        case 8:
            event.kind = RemoteInputKind::button();
            event.button = protocol::RemotePointerButton::left();
            event.isDown = sequence % 16 == 7;
            break;
        default:
            event.deltaX = 1.5;
            event.deltaY = -0.5;
            break;
    }
    return event;
}

struct Timings {
    std::vector<std::chrono::nanoseconds> perEvent;
    std::chrono::nanoseconds total{0};
    std::uint64_t refused = 0;
};

asio::awaitable<void> routeEvents(benchmark::State& state, HostSessionCoordinator& coordinator,
                                  const platform::HostPermissions& permissions, std::uint64_t epoch, Timings& timings) {
    const protocol::RemoteConnectionGeneration generation("bench");
    // Stays empty for the whole run, as for a request made with no button down, while held carries
    // the button state from one event to the next.
    Policy::Buttons heldAtRequest;
    Policy::Buttons held;
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        auto event = eventAt(++sequence, epoch);
        // The event is built before the clock starts and the sample is stored after it stops, so
        // neither is part of the time.
        const auto begin = std::chrono::steady_clock::now();
        // The answer is not used, so without DoNotOptimize the compiler could drop the work.
        benchmark::DoNotOptimize(Policy::cancels(event, heldAtRequest));
        // Has to come before receive, which takes the event by move.
        held = Policy::heldButtons(std::move(held), event);
        bool applied = false;
        // When the permission query says no, the coordinator is not called and the event counts as
        // refused.
        if (permissions.accessibility()) applied = co_await coordinator.receive(std::move(event), generation);
        const auto spent = std::chrono::steady_clock::now() - begin;
        timings.perEvent.push_back(spent);
        timings.total += spent;
        if (!applied) ++timings.refused;
    }
}

void InputRouting(benchmark::State& state, const platform::HostPermissions& permissions) {
    if (!permissions.refreshAccessibility()) {
        state.SkipWithError("no display that offers XTEST");
        return;
    }
    // The pools are given zero threads; each task below is started, driven by clock.runUntilIdle()
    // and only then read.
    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    core::SeededRandom random{1};
    auto input = std::make_shared<CountingInput>();
    auto coordinator = bench::streamingCoordinator(runtime, clock, random, input);
    if (!coordinator) {
        state.SkipWithError("the coordinator did not start streaming");
        return;
    }
    testing::TestTask<std::uint64_t> epoch(runtime.main(), coordinator->currentInputEpoch());
    clock.runUntilIdle();
    if (!epoch.succeeded()) {
        state.SkipWithError("the coordinator gave no input epoch");
        return;
    }

    Timings timings;
    timings.perEvent.reserve(1 << 20);
    testing::TestTask<void> routing(runtime.main(), routeEvents(state, *coordinator, permissions, epoch.value(), timings));
    clock.runUntilIdle();
    // The test for an empty list also protects the percentile code, where sorted.size() - 1 would
    // wrap around at zero.
    if (!routing.succeeded() || timings.perEvent.empty()) {
        state.SkipWithError("routing did not finish");
        return;
    }
    if (timings.refused != 0 || input->applied != timings.perEvent.size()) {
        state.SkipWithError("an event was not applied");
        return;
    }
    auto sorted = timings.perEvent;
    std::sort(sorted.begin(), sorted.end());
    // Picks a sample by truncated rank: with 1,000 samples, 0.99 gives index 990 and 0.5 gives
    // 500. The min keeps the index inside the list.
    const auto at = [&sorted](double fraction) {
        const auto index = std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())));
        return std::chrono::duration<double, std::micro>(sorted[index]).count();
    };
    state.counters["p99_us"] = at(0.99);
    state.counters["median_us"] = at(0.5);
    // Divides by the summed event times, not by wall time, so the work between events does not
    // lower the rate.
    state.counters["events_per_s"] =
        static_cast<double>(sorted.size()) / std::chrono::duration<double>(timings.total).count();
}

void InputRoutingWithPermissionDouble(benchmark::State& state) {
    const testing::FixedHostPermissions permissions(platform::HostPermissionSnapshot{true, true});
    InputRouting(state, permissions);
}
void InputRoutingWithSystemPermissions(benchmark::State& state) {
    const platform::SystemHostPermissions permissions;
    InputRouting(state, permissions);
}
BENCHMARK(InputRoutingWithPermissionDouble);
BENCHMARK(InputRoutingWithSystemPermissions);

}  // namespace
