// What the signal and input recorders cost their callers, on the caller's thread.
//
// Counters: events_per_s, calls per second of a single caller:
// - SignalBudgetAdmit: one admission decision of the signal budget, cycling through 32 budget keys and
//   a few signal types, as a busy session's signalling does;
// - InputWriterEnqueue: one input progress record handed to the input writer, whose one writer thread
//   appends to a journal in a temporary home meanwhile (records beyond 128 outstanding are dropped,
//   which is what the input path meets when the disk is slow).
#include "LumorraRemoteWebRTC/diagnostics/InputDiagnosticWriter.h"
#include "LumorraRemoteWebRTC/diagnostics/SignalDiagnosticBudget.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SignalBudgetAdmit(benchmark::State& state) {
    lumorra::webrtc::SignalDiagnosticBudget budget;
    std::vector<std::string> keys;
    for (int i = 0; i < 32; ++i) keys.push_back("0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C" + std::to_string(1000 + i) + "/host");
    constexpr std::array<std::string_view, 4> kinds{"candidate", "description.offer", "path", "natPunch"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(budget.admit(keys[i % keys.size()], kinds[i % kinds.size()], "sent"));
        ++i;
    }
    report(state);
}
BENCHMARK(SignalBudgetAdmit);

void InputWriterEnqueue(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    boost::asio::thread_pool writerThread(1);
    {
        lumorra::webrtc::InputDiagnosticWriter writer(home.path() / "ice-diagnostics.jsonl",
                                                      lumorra::core::systemClock(), writerThread.get_executor());
        for (auto _ : state) {
            writer.enqueue({{"inputSent", "1024"}, {"inputAcked", "1019"}}, "controller",
                           "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A");
        }
    }
    writerThread.join();
    report(state);
}
BENCHMARK(InputWriterEnqueue);

}  // namespace
