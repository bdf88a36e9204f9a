// The agent process scan of one probe over the live /proc: with a known tty (one session leader on a
// fresh pty, so every process's stat is read to filter) and with none (every process's name is read,
// until the scan's 40 ms run out). Reports scans per second and the median and longest scan.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"

namespace {

using lumorra::host::HostAgentProbeBudget;
using lumorra::host::HostAgentProcessDiscovery;

void scan(benchmark::State& state, const std::optional<std::string>& tty) {
    const lumorra::platform::ProcProcessTable table;
    lumorra::core::Clock& clock = lumorra::core::systemClock();
    const HostAgentProcessDiscovery discovery(table, std::filesystem::temp_directory_path(), clock);
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = clock.uptime();
        const HostAgentProbeBudget budget{start + std::chrono::milliseconds(250)};
        benchmark::DoNotOptimize(discovery.registeredProcesses(budget, tty, false));
        milliseconds.push_back(std::chrono::duration<double, std::milli>(clock.uptime() - start).count());
    }
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["scans_per_s"] = benchmark::Counter(static_cast<double>(milliseconds.size()),
                                                       benchmark::Counter::kIsRate);
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["max_ms"] = milliseconds.back();
}

void KnownTty(benchmark::State& state) {
    int master = -1, slave = -1;
    char name[128] = {};
    int ready[2], release[2];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0 || ::pipe(ready) != 0 || ::pipe(release) != 0) {
        state.SkipWithError("openpty");
        return;
    }
    const pid_t leader = ::fork();
    if (leader == 0) {
        char byte = 0;
        ::alarm(600);
        ::close(release[1]);
        if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    ::close(ready[1]);
    char byte = 0;
    if (leader < 0 || ::read(ready[0], &byte, 1) != 1) {
        state.SkipWithError("session leader");
    } else {
        scan(state, std::string(name));
    }
    ::close(release[1]);
    ::close(ready[0]);
    if (leader > 0) ::waitpid(leader, nullptr, 0);
    ::close(slave);
    ::close(master);
}

void EveryProcess(benchmark::State& state) { scan(state, std::nullopt); }

BENCHMARK(KnownTty)->Unit(benchmark::kMillisecond);
BENCHMARK(EveryProcess)->Unit(benchmark::kMillisecond);

}  // namespace
