#include "dictation/DictationCapability.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdint>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::mackit::DictationCapability;
using lumorra::mackit::NativeEvents;
using lumorra::mackit::NativeJSON;

// One 100 ms microphone buffer (3,200 bytes of 16 kHz mono PCM) through the engine: the take checks, base64
// and the event line written through the emitter.
void BM_AudioBuffer(benchmark::State& state) {
    asio::io_context io;
    lumorra::core::SeededRandom random(3);
    lumorra::testing::MemoryUserDefaults defaults;
    DictationCapability::Ports ports{
        .defaults = defaults,
        .permissions = [] { return DictationCapability::Permissions{"authorized", true}; },
        .requestMicrophone = []() -> asio::awaitable<bool> { co_return true; },
        .monitor = [](DictationCapability::InputHandler) { return std::function<void()>([] {}); },
        .prepare = [](DictationCapability::ChunkHandler) {},
        .start = [] {},
        .stop = [] {},
        .playStart = []() -> asio::awaitable<void> { co_return; },
        .cue = [](std::string_view) {},
        .armFn = [] {},
        .releaseFn = [] {},
        .resolve = []() -> DictationCapability::ExternalTarget { return {}; },
        .now = [] { return 0.0; },
        .schedule = [](double, std::function<void()>) { return std::function<void()>([] {}); },
    };
    const auto capability = DictationCapability::make(std::move(ports), io.get_executor(), random);
    std::size_t lineBytes = 0;
    const NativeEvents events = NativeEvents::writingTo([&lineBytes](std::string_view line) { lineBytes += line.size(); });
    capability->configure(NativeJSON(NativeJSON::Object{{"enabled", true}}), events);

    std::string take;
    const auto newTake = [&] {
        take = lumorra::core::Uuid::random(random).lowerText();
        asio::co_spawn(io, capability->start(NativeJSON(NativeJSON::Object{{"takeId", take}}), events), asio::detached);
        io.restart();
        io.run();
    };
    newTake();

    std::vector<std::uint8_t> buffer(3'200);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 31);
    for (auto _ : state) {
        if (capability->take()->bytes + 3'200 > DictationCapability::takeByteLimit) {
            state.PauseTiming();
            newTake();
            state.ResumeTiming();
        }
        capability->audio(buffer, 0.4f, take, capability->generation());
    }
    benchmark::DoNotOptimize(lineBytes);
    state.counters["buffers_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioBuffer);

}  // namespace
