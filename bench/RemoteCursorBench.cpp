// Cursor updates per second on the host: decide whether a moved cursor is worth a message, and encode
// the message when it is.
#include "LumorraRemoteProtocol/host/RemoteCursorSendPolicy.h"
#include "LumorraRemoteProtocol/host/RemoteHostMessageCodec.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::protocol::RemoteCursorSendPolicy;
using lumorra::protocol::RemoteCursorState;
using lumorra::protocol::RemoteHostMessage;
using lumorra::protocol::RemoteHostMessageCodec;

// Compares each update with the last state sent, not with the last one seen, so small moves that
// were held back add up until one is worth a message.
void ShouldPublishAndEncode(benchmark::State& state) {
    std::optional<RemoteCursorState> published;
    RemoteCursorState next{1, "69733382", 0.5, 0.5, 3840, 2160, true, "arrow"};
    std::int64_t messages = 0, bytes = 0;
    for (auto _ : state) {
        // Alternate a sub-pixel and a one-pixel move, so half the updates are sent.
        next.sequence += 1;
        next.normalizedX += (next.sequence % 2 == 0) ? 0.1 / 3840 : 1.0 / 3840;
        // Jumps back to keep the position inside the 0 to 1 range however many iterations run.
        if (next.normalizedX > 0.9) next.normalizedX = 0.1;
        if (RemoteCursorSendPolicy::shouldPublish(published, next)) {
            const auto encoded = RemoteHostMessageCodec::encode(RemoteHostMessage{RemoteHostMessage::Cursor{next}});
            benchmark::DoNotOptimize(encoded.data());
            bytes += static_cast<std::int64_t>(encoded.size());
            ++messages;
            published = next;
        }
    }
    // Items are all the updates decided on, while bytes and messages/s count only those that were
    // encoded.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(ShouldPublishAndEncode);

void ShouldPublishOnly(benchmark::State& state) {
    // Stays fixed, so the loop measures the decision alone, without encoding or a changing
    // reference state.
    const std::optional<RemoteCursorState> previous{RemoteCursorState{1, "69733382", 0.5, 0.5, 3840, 2160, true, "arrow"}};
    RemoteCursorState next = *previous;
    for (auto _ : state) {
        // A step is 1e-6 × 2160, about 0.002 pixels, so roughly the first 460 calls stay within
        // one pixel of the previous state and later ones are further away.
        next.normalizedY = next.normalizedY > 0.9 ? 0.1 : next.normalizedY + 1e-6;
        benchmark::DoNotOptimize(RemoteCursorSendPolicy::shouldPublish(previous, next));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ShouldPublishOnly);

}  // namespace
