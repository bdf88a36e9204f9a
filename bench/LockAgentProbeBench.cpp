// One lock-agent probe (is the app running?) over a fake process table of 1,000 processes, none of
// them the app: every short name is read, and the arguments and user of the two lock agents among
// them. Reports the median and longest probe, and beside it the bare cost of opening and reading every
// short name once (the floor of any probe that reads them).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/app/FakeProcTree.h"

namespace {

// Holds a fake process folder for as long as the value lives. The constructor builds tree inside
// home's folder, so home has to stay declared before tree: members are built in declaration order
// and destroyed in reverse.
struct Table {
    Table() : tree(home.path() / "proc") {
        const std::string user = std::to_string(::getuid());
        // Pids 2 to 1001 give exactly 1,000 processes.
        for (std::int32_t pid = 2; pid < 1002; ++pid) {
            lumorra::testing::FakeProcTree::Process process;
            process.pid = pid;
            // These two carry the app's own short name, so the name alone cannot rule them out;
            // only their --remote-agent argument sets them apart. The agent case is tested before
            // pid % 3, so 900 stays an agent although it divides by 3.
            const bool agent = pid == 500 || pid == 900;
            process.comm = agent ? "Lumorra" : (pid % 3 == 0 ? "bash" : "sleep");
            process.arguments = agent ? std::vector<std::string>{"/opt/Lumorra.app/Contents/MacOS/Lumorra", "--remote-agent"}
                                      : std::vector<std::string>{process.comm, "60"};
            tree.add(process);
            // The Uid line repeats the current user four times, the layout Linux uses for the
            // real, effective, saved and file system ids, so every process belongs to whoever runs
            // the benchmark.
            tree.write(pid, "status", "Name:\t" + process.comm + "\nUid:\t" + user + "\t" + user + "\t" + user + "\t" + user + "\n");
        }
    }
    lumorra::testing::TemporaryHome home;
    lumorra::testing::FakeProcTree tree;
};

void report(benchmark::State& state, std::vector<double>& milliseconds) {
    // With no samples there is no last element to read, so the counters are left out.
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    // For an even count this is the upper of the two middle values: with 4 samples it takes index
    // 2, the third smallest.
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["max_ms"] = milliseconds.back();
}

void Probe(benchmark::State& state) {
    const Table table;
    // The last argument points the probe at the fake table in place of the machine's own
    // processes.
    const lumorra::platform::PlatformPaths paths(table.home.path(), table.home.sharedRoot(), table.home.temporaryRoot(),
                                                 std::nullopt, std::nullopt, table.tree.root());
    std::vector<double> milliseconds;
    for (auto _ : state) {
        // Each probe is timed by itself because the library's average would hide the longest one.
        const auto start = std::chrono::steady_clock::now();
        const bool running = lumorra::mackit::MacRemoteLockAgent::guiIsRunning(1, paths);
        benchmark::DoNotOptimize(running);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // A probe that finds an app may have ended early, so its time would not stand for a full
        // walk; the run stops without counters.
        if (running) {
            state.SkipWithError("the table holds no app");
            return;
        }
    }
    report(state, milliseconds);
}

void BareNameReads(benchmark::State& state) {
    const Table table;
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Opening and closing the folder are inside the timed span, as part of the floor.
        DIR* folder = ::opendir(table.tree.root().c_str());
        char name[64];
        // If the folder did not open, the condition yields null and the loop ends at once.
        while (const dirent* entry = folder ? ::readdir(folder) : nullptr) {
            // Opening relative to the folder's descriptor avoids resolving the whole path for each
            // process. An entry without a comm file to open is skipped.
            const int fd = ::openat(::dirfd(folder), (std::string(entry->d_name) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, name, sizeof name));
            ::close(fd);
        }
        if (folder) ::closedir(folder);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, milliseconds);
}

BENCHMARK(Probe)->Unit(benchmark::kMillisecond);
BENCHMARK(BareNameReads)->Unit(benchmark::kMillisecond);

}  // namespace
