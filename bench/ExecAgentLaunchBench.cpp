// One computer-runtime launch as the exec agent makes it: from the argument list through the request, the home
// checks, the sanitised environment, the secrets object and the hand-over (pipe on descriptor 3, descriptor
// closing, execve) until the handed-over program has exited. The process is a forked child so the launch can
// replace it; the program is /bin/true, so the figure is the launcher's cost plus one fork, exec and exit.
// Reports launches per second and the median and p99 time per launch.
#include <benchmark/benchmark.h>

#include "LumorraMacKit/execagent/ExecAgentDependencies.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using namespace lumorra::mackit;

class KeptEnvironment final : public ExecAgentEnvironmentSanitizer {
public:
    void replaceProcessEnvironment(const std::map<std::string, std::string>&) override {}
};

ExecAgentDependencies launchDoubles() {
    ExecAgentDependencies d;
    d.account = [] { return ExecAgentAccount{"/home/bench", "bench", std::nullopt, std::nullopt}; };
    d.sanitizer = std::make_shared<KeptEnvironment>();
    d.resolveRuntime = [](const std::filesystem::path& root) {
        return std::optional(std::pair{HarnessRuntimePaths(root / "runtime/versions/v1", root), std::string("/bin/true")});
    };
    d.runtimeMatchesApp = [](const HarnessRuntimePaths&) { return true; };
    d.localToken = [](const auto&, const auto&) { return std::optional(std::string(43, 'L')); };
    d.accessToken = [](const auto&) { return std::string(1'200, 'A'); };
    d.engineChannelSecret = [](const auto&) { return std::optional(std::string(64, 'e')); };
    d.processIdentifier = [] { return static_cast<std::int32_t>(::getpid()); };
    d.launchdJobPid = [](const std::string&) { return LaunchdJobPid::pid(static_cast<std::int32_t>(::getpid())); };
    d.machineFingerprint = [](const auto&) { return std::optional(std::string(64, 'f')); };
    d.exec = [](std::string_view launch, const std::string& executable, const std::vector<std::string>& arguments,
                const ExecAgentLauncher::Environment& environment, std::span<const std::uint8_t> secrets) {
        return ExecAgentHandOver::execute(launch, executable, arguments, environment, secrets);
    };
    return d;
}

void LaunchComputerRuntime(benchmark::State& state) {
    const std::vector<std::string> arguments{"/app/LumorraNative", "--exec-agent", "computer-harness"};
    const ExecAgentLauncher::Environment inherited{{"LANG", "C.UTF-8"}, {"HOME", "/elsewhere"}, {"PATH", "/usr/bin"}};
    const ExecAgentDependencies dependencies = launchDoubles();
    std::vector<double> milliseconds;
    bool failed = false;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const ExecAgentFailure failure = ExecAgentLauncher::launch(arguments, inherited, dependencies);
            std::_Exit(failure.code == 0 ? 100 : failure.code);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (failed) state.SkipWithError("a launch did not hand over");
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["launches_per_s"] = benchmark::Counter(static_cast<double>(milliseconds.size()), benchmark::Counter::kIsRate);
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
}

}  // namespace

BENCHMARK(LaunchComputerRuntime)->UseRealTime()->Unit(benchmark::kMillisecond);
