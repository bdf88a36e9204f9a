// Motion events appended per second to a controller input buffer that already holds many reliable
// events: merging touches only the motion after the last reliable event, so the rate should not
// depend on how many reliable events wait in front of it.
#include "LumorraRemoteProtocol/input/RemoteInputBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

using lumorra::core::ContinuousPoint;
using lumorra::protocol::RemoteInputBuffer;
using lumorra::protocol::RemoteInputEvent;
using namespace std::chrono_literals;

void appendMergingMotion(benchmark::State& state) {
    const auto reliable = static_cast<std::uint64_t>(state.range(0));
    RemoteInputBuffer buffer(static_cast<std::int64_t>(reliable) + 1, 1s);
    const ContinuousPoint now{1s};
    std::uint64_t sequence = 1;
    for (; sequence <= reliable; ++sequence)
        buffer.append(RemoteInputEvent::keyboard(sequence, 36, {}, sequence % 2 == 0).stamped(7), now);

    // Moves, scrolls and absolute moves in turn: the tail never holds more than three entries.
    const RemoteInputEvent motion[] = {
        RemoteInputEvent::pointerMove(0, 1, -1, 10, -10).stamped(7),
        RemoteInputEvent::scroll(0, 0, 3, "pixel").stamped(7),
        RemoteInputEvent::pointerAbsolute(0, 100, 200, 0.1, 0.2).stamped(7),
    };
    std::size_t next = 0;
    for (auto _ : state) {
        RemoteInputEvent event = motion[next];
        event.sequence = ++sequence;
        buffer.append(event, now);
        next = next == 2 ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(buffer.first());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["reliableBuffered"] = static_cast<double>(reliable);
}
BENCHMARK(appendMergingMotion)->Arg(0)->Arg(1'000)->Arg(100'000);

}  // namespace
