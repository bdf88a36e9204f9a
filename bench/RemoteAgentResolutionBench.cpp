// Input events per second through the check every controller event meets while an agent resolution is
// open (does it cancel, and which buttons are held after it), over a mixed table of events; and resolve
// requests per second decoded (parse and validate) from a text of 1 KiB.
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionInputPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using lumorra::protocol::RemoteAgentResolutionInputPolicy;
using lumorra::protocol::RemoteAgentResolveRequest;
using lumorra::protocol::RemoteInputEvent;
using lumorra::protocol::RemoteInputKind;
using lumorra::protocol::RemotePointerButton;

std::vector<RemoteInputEvent> inputEvents() {
    const auto left = RemotePointerButton::left();
    return {
        RemoteInputEvent::pointerMove(1, 3, -3),
        RemoteInputEvent::pointerMove(2, 3, -3, std::nullopt, std::nullopt, {left}),
        RemoteInputEvent::pointerButton(3, left, true),
        RemoteInputEvent::pointerAbsolute(3, 10, 10),
        RemoteInputEvent::pointerButton(3, left, false),
        RemoteInputEvent::keyboard(4, 0, {}, true),
        RemoteInputEvent::keyboard(5, 0, {}, false),
        RemoteInputEvent::scroll(6, 0, 1),
        RemoteInputEvent{.kind = RemoteInputKind::releasedState()},
    };
}

void CancelsAndHeldButtons(benchmark::State& state) {
    const std::vector<RemoteInputEvent> events = inputEvents();
    const RemoteAgentResolutionInputPolicy::Buttons heldAtRequest{RemotePointerButton::left()};
    RemoteAgentResolutionInputPolicy::Buttons held;
    std::size_t count = 0;
    for (auto _ : state) {
        for (const RemoteInputEvent& event : events) {
            benchmark::DoNotOptimize(RemoteAgentResolutionInputPolicy::cancels(event, heldAtRequest));
            held = RemoteAgentResolutionInputPolicy::heldButtons(std::move(held), event);
        }
        count += events.size();
    }
    benchmark::DoNotOptimize(held);
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(CancelsAndHeldButtons);

// A valid resolve request padded with spaces inside the object to 1,024 bytes.
std::string resolveText() {
    std::string text =
        R"({"requestId":"0E984725-C51C-4BF4-9960-E1C80E27ABA0","engine":"claude","surfaceId":"/dev/ttys004","sourceDeviceId":"device"})";
    text.insert(1, std::string(1'024 - text.size(), ' '));
    return text;
}

void DecodeResolveRequest(benchmark::State& state) {
    const std::string text = resolveText();
    if (!RemoteAgentResolveRequest::decode(text)) {
        state.SkipWithError("the request does not decode");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RemoteAgentResolveRequest::decode(text));
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeResolveRequest);

}  // namespace
