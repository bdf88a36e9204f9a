// pid-inspector's `list` of a one-member session on a machine with 1,000 extra sleeping processes:
// the cost of walking every process once per run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumorraCore/testing/ChildProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

pid_t spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void PidInspectorList(benchmark::State& state) {
    // pid-inspector refuses root: run it as nobody from a folder that user may enter.
    char folder[] = "/tmp/lumorra-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("mkdtemp");
        return;
    }
    chmod(folder, 0755);
    const fs::path program = fs::path(folder) / "pid-inspector";
    fs::copy_file(LUMORRA_PID_INSPECTOR_PROGRAM, program);
    fs::permissions(program, fs::perms(0755));
    ChildProcess::Options options;
    if (geteuid() == 0) options.uid = options.gid = 65534;

    std::vector<pid_t> sleepers;
    for (int i = 0; i < 1000; ++i) sleepers.push_back(spawn({"/bin/sleep", "1000"}));
    const pid_t leader = spawn({"/usr/bin/setsid", "/bin/sleep", "1000"});
    sleepers.push_back(leader);
    // The leader's session exists once setsid has run; until then the list is simply empty.
    const std::string sid = std::to_string(leader);

    std::int64_t runs = 0;
    for (auto _ : state) {
        ChildProcess child(program.string(), {"list", sid}, options);
        benchmark::DoNotOptimize(child.readOutputToEnd());
        if (child.wait() != 0) state.SkipWithError("list failed");
        ++runs;
    }
    state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);

    for (const pid_t pid : sleepers) {
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (const pid_t pid : sleepers) {
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder);
}
BENCHMARK(PidInspectorList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
