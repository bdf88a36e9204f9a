// Input events per second on one core through the host's receive path: decode (with validation) a
// 150-byte "pointer.move" and pass it through the sequencer.
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyPolicy.h"
#include "LumorraRemoteProtocol/input/RemoteInputSequencer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using lumorra::protocol::RemoteInputCodec;
using lumorra::protocol::RemoteInputSequencer;

constexpr std::size_t kMessageBytes = 150;
constexpr std::size_t kMessages = 4'096;

// Consecutive order sequences of one epoch, each written with the deltas that make it 150 bytes.
std::vector<std::string> pointerMoves() {
    const char* deltas[] = {"3", "-3", "13", "-13", "3.5", "-3.5", "3.25", "-3.25", "3.125", "-3.125", "3.0625", "-3.0625"};
    std::vector<std::string> messages;
    for (std::size_t n = 1; n <= kMessages; ++n) {
        const std::string number = std::to_string(n);
        [&] {
            for (const char* dx : deltas)
                for (const char* dy : deltas) {
                    std::string message = R"({"kind":"pointer.move","sequence":)" + number + R"(,"inputEpoch":7,"orderSequence":)" +
                                          number + R"(,"deltaX":)" + dx + R"(,"deltaY":)" + dy +
                                          R"(,"pressedKeys":[],"pressedButtons":[],"modifiers":0})";
                    if (message.size() != kMessageBytes) continue;
                    messages.push_back(std::move(message));
                    return;
                }
        }();
    }
    return messages;
}

void DecodeValidateSequencePointerMove(benchmark::State& state) {
    const std::vector<std::string> messages = pointerMoves();
    if (messages.size() != kMessages) {
        state.SkipWithError("not every message could be made 150 bytes long");
        return;
    }
    RemoteInputSequencer sequencer(lumorra::protocol::RemoteInputRedundancyPolicy::maximumHeldEvents);
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == kMessages) {
            next = 0;
            sequencer.reset();
        }
        const std::string& message = messages[next++];
        const auto event = RemoteInputCodec::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
        benchmark::DoNotOptimize(sequencer.accept(event, RemoteInputSequencer::Path::fast));
    }
    if (sequencer.diagnostics().fastPathWins == 0) state.SkipWithError("nothing was delivered");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}
BENCHMARK(DecodeValidateSequencePointerMove);

}  // namespace
