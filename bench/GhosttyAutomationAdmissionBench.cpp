// One automation's admission of one target as a caller pays it: the decision (folder check, open, lock,
// read, the 128-byte write with its fsync) and the responsive finish (another write and fsync), on the
// real clock and disk in a scratch folder. Reports decisions per second and the median and p99 latency.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <variant>
#include <vector>

#include <unistd.h>

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

namespace {

namespace fs = std::filesystem;
using lumorra::host::GhosttyAutomationAdmission;

void DecideAndFinish(benchmark::State& state) {
    lumorra::core::Runtime runtime(1, 1);
    lumorra::core::Clock& clock = lumorra::core::systemClock();
    const fs::path directory = fs::temp_directory_path() / ("lumorra-admission-bench-" + std::to_string(::getpid()));
    const GhosttyAutomationAdmission::Target target{812, 1'700'000'000, 250'000};
    std::vector<double> milliseconds;
    bool failed = false;
    for (auto _ : state) {
        const auto start = clock.uptime();
        std::promise<bool> done;
        auto finished = done.get_future();
        lumorra::core::asio::co_spawn(
            runtime.workers(),
            [&]() -> lumorra::core::asio::awaitable<void> {
                const double now = std::chrono::duration<double>(clock.wall().time_since_epoch()).count();
                auto pending = GhosttyAutomationAdmission::decide({target}, directory, now, 0, false, runtime.blocking(), clock);
                auto decision = co_await std::move(pending);
                auto* admitted = std::get_if<GhosttyAutomationAdmission::Admitted>(&decision);
                if (admitted) {
                    auto finish = [admitted] { admitted->admission.finish(GhosttyAutomationAdmission::Outcome::responsive); };
                    co_await lumorra::core::blockingCall(runtime.blocking(), finish);
                }
                done.set_value(admitted != nullptr);
            },
            lumorra::core::asio::detached);
        if (!finished.get()) failed = true;
        milliseconds.push_back(std::chrono::duration<double, std::milli>(clock.uptime() - start).count());
    }
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    if (failed) state.SkipWithError("a decision was not admitted");
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["decisions_per_s"] =
        benchmark::Counter(static_cast<double>(milliseconds.size()), benchmark::Counter::kIsRate);
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
}

}  // namespace

BENCHMARK(DecideAndFinish)->UseRealTime()->Unit(benchmark::kMillisecond);
