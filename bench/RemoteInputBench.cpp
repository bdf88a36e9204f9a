// Input events per second on one core through the host's receive path: decode (with validation) a
// 150-byte "pointer.move" and pass it through the sequencer; and decode, check the input epoch and run
// the injector's fences and motion arithmetic into a poster that does nothing. Also agent contexts per
// second through the host message's context path: encode, validate and decode a resolve answer.
#include "LumorraRemoteMac/input/HostInputInjector.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/input/RemoteInputCodec.h"
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyPolicy.h"
#include "LumorraRemoteProtocol/input/RemoteInputSequencer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <charconv>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include <time.h>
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

// The least any reader does with the same bytes: every number after a colon, read without a check.
double bareRead(const std::string& message) {
    double sum = 0;
    const char* end = message.data() + message.size();
    for (const char* p = message.data(); p != end; ++p) {
        if (*p != ':') continue;
        double value = 0;
        if (std::from_chars(p + 1, end, value).ec == std::errc()) sum += value;
    }
    return sum;
}

// CPU seconds of this thread: the figures are per core on a shared machine.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Events per second (CPU time) through `decode` and the sequencer, beside the bare read of the same
// messages timed in the same run.
template <class Decode>
void decodeValidateSequence(benchmark::State& state, Decode decode) {
    const std::vector<std::string> messages = pointerMoves();
    if (messages.size() != kMessages) {
        state.SkipWithError("not every message could be made 150 bytes long");
        return;
    }
    RemoteInputSequencer sequencer(lumorra::protocol::RemoteInputRedundancyPolicy::maximumHeldEvents);
    std::size_t next = 0;
    const double started = threadSeconds();
    for (auto _ : state) {
        if (next == kMessages) {
            next = 0;
            sequencer.reset();
        }
        const std::string& message = messages[next++];
        const auto event = decode(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
        benchmark::DoNotOptimize(sequencer.accept(event, RemoteInputSequencer::Path::fast));
    }
    const double spent = threadSeconds() - started;
    if (sequencer.diagnostics().fastPathWins == 0) state.SkipWithError("nothing was delivered");

    const double bareStarted = threadSeconds();
    for (benchmark::IterationCount n = 0; n < state.iterations(); ++n) benchmark::DoNotOptimize(bareRead(messages[n % kMessages]));
    const double bareSpent = threadSeconds() - bareStarted;

    const double events = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["bare_events_per_s"] = events / bareSpent;
    state.counters["ratio_of_bare"] = bareSpent / spent;
}

void DecodeValidateSequencePointerMove(benchmark::State& state) {
    decodeValidateSequence(state, [](std::span<const std::uint8_t> bytes) { return RemoteInputCodec::decode(bytes); });
}
BENCHMARK(DecodeValidateSequencePointerMove);

// The same through the JSON tree: the strict parse and the reader, as the codec reads every form that
// is not the compact one.
lumorra::protocol::RemoteInputEvent decodeThroughTree(std::span<const std::uint8_t> bytes) {
    const nlohmann::json value = lumorra::core::parseStrictJson(bytes);
    lumorra::protocol::RemoteInputEvent event = lumorra::protocol::RemoteInputEvent::fromJson(lumorra::core::JsonReader(value));
    event.validate();
    return event;
}

void DecodeValidateSequencePointerMoveThroughTree(benchmark::State& state) {
    decodeValidateSequence(state, decodeThroughTree);
}
BENCHMARK(DecodeValidateSequencePointerMoveThroughTree);


namespace host = lumorra::host;
namespace asio = lumorra::core::asio;
using lumorra::protocol::RemoteConnectionGeneration;
using lumorra::protocol::RemoteInputEvent;

constexpr std::uint64_t kEpoch = 7;

class NoOpPoster final : public host::HostEventPosting {
public:
    asio::awaitable<host::HostPoint> pointerLocation() override { co_return host::HostPoint{500, 300}; }
    asio::awaitable<void> post(host::HostPostedEvent event) override {
        benchmark::DoNotOptimize(event);
        co_return;
    }
};

std::vector<std::vector<std::uint8_t>> encoded(const std::function<RemoteInputEvent(std::uint64_t)>& make) {
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::uint64_t n = 1; n <= kMessages; ++n) messages.push_back(RemoteInputCodec::encode(make(n).stamped(kEpoch)));
    return messages;
}

// One event from its bytes to the poster; the fences start over with each pass over the stream.
void injectStream(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& messages,
                  RemoteInputEvent (*decode)(std::span<const std::uint8_t>) = RemoteInputCodec::decode) {
    asio::io_context context;
    auto injector = host::HostInputInjector::create(context.get_executor(), std::make_shared<NoOpPoster>());
    const RemoteConnectionGeneration generation("bench");
    const host::HostDisplayGeometry display{"1", {0, 0, 1512, 982}, 3024, 1964};
    std::int64_t accepted = 0;
    while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(messages.size()))) {
        auto pass = [&]() -> asio::awaitable<void> {
            co_await injector->begin(generation, display);
            for (const auto& message : messages) {
                RemoteInputEvent event = decode(message);
                if (event.inputEpoch != kEpoch) continue;  // the session's epoch check
                if (co_await injector->apply(std::move(event), generation)) ++accepted;
            }
        };
        asio::co_spawn(context, pass, asio::detached);
        context.run();
        context.restart();
    }
    if (accepted != state.iterations()) state.SkipWithError("an event was not accepted");
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Running totals grow by each delta, as a controller sends them.
std::vector<std::vector<std::uint8_t>> encodedPointerMoves() {
    return encoded([](std::uint64_t n) {
        const double d = n % 2 ? 3.0 : -2.0;
        return RemoteInputEvent::pointerMove(n, d, d / 2, static_cast<double>(n / 2), static_cast<double>(n) / 4);
    });
}

void InjectPointerMove(benchmark::State& state) { injectStream(state, encodedPointerMoves()); }
BENCHMARK(InjectPointerMove);

void InjectPointerMoveThroughTree(benchmark::State& state) { injectStream(state, encodedPointerMoves(), decodeThroughTree); }
BENCHMARK(InjectPointerMoveThroughTree);

void InjectPointerAbsolute(benchmark::State& state) {
    injectStream(state, encoded([](std::uint64_t n) {
        return RemoteInputEvent::pointerAbsolute(n, static_cast<double>(n % 3024), static_cast<double>(n % 1964));
    }));
}
BENCHMARK(InjectPointerAbsolute);

void InjectKeyDownUp(benchmark::State& state) {
    injectStream(state, encoded([](std::uint64_t n) {
        return RemoteInputEvent::keyboard(n, static_cast<std::uint16_t>((n - 1) / 2 % 50), {}, n % 2 == 1);
    }));
}
BENCHMARK(InjectKeyDownUp);

void AgentContextRoundTrip(benchmark::State& state) {
    using lumorra::protocol::RemoteAgentContext;
    using lumorra::protocol::RemoteAgentEngine;
    const RemoteAgentContext context{.engine = RemoteAgentEngine::claude,
                                     .sourceDeviceId = "computer-5d41402abc4b2a76b9719d911017c592",
                                     .displayId = "1",
                                     .surfaceId = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                     .sessionId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                                     .observationSequence = 41,
                                     .resolutionId = "8a4d2c10-77b1-4e0a-9c3e-1f2a3b4c5d6e",
                                     .canBindSession = true};
    std::int64_t same = 0;
    for (auto _ : state) {
        const std::string text = context.toJson().dump();
        const nlohmann::json json = nlohmann::json::parse(text);
        const RemoteAgentContext read = RemoteAgentContext::fromJson(lumorra::core::JsonReader(json));
        read.validate();
        if (read == context) ++same;
    }
    if (same != state.iterations()) state.SkipWithError("a context did not come back equal");
    state.counters["contexts_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(AgentContextRoundTrip);

}  // namespace
