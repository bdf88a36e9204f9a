// One full read of the agent context probe as a controller's resolve request pays it: a Terminal in front
// (this process) whose pane has a known tty, a fresh pty held by a process named like codex, found
// through the live /proc; the application, window, accessibility and script services are doubles, the
// clock is the real one. Reports reads per second and the median and longest read.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FakeAppleScriptRunner.h"
#include "LumorraPlatform/testing/app/FakeGhostty.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraRemoteMac/agent/HostLiveAgentContextProbe.h"

namespace {

namespace fs = std::filesystem;
using namespace lumorra;
using host::HostLiveAgentContextProbe;
using host::HostTerminalSurfaceDiscovery;

// Measures whole probe reads against a real child process on a real pty. AgentOnPty copies
// /bin/sleep to a file named codex, runs it on the pty and keeps the tty's name; the benchmark
// then fills the doubles around that name, runs the main loop on a second thread and waits on a
// future for each read. The order is fixed: fork before any thread exists, fill the doubles before
// the loop starts, stop and join the loop before the probe and its services leave scope, and
// delete the folder last.
class CountingLog final : public host::HostDiagLog {
public:
    void log(std::string_view) override { ++lines; }
    std::size_t lines = 0;
};

// A process named codex that leads its own session on a fresh pty: the agent in the pane.
class AgentOnPty {
public:
    // A failed step leaves tty() empty, which is how the benchmark learns of it. Errors from the
    // copy are ignored here because a missing or unusable file makes the exec fail, and that is
    // reported through the pipe.
    explicit AgentOnPty(const fs::path& folder) {
        const fs::path codex = folder / "codex";
        std::error_code ignored;
        fs::copy_file("/bin/sleep", codex, fs::copy_options::overwrite_existing, ignored);
        fs::permissions(codex, fs::perms::owner_all, ignored);
        char name[128] = {};
        int started[2];
        // Close-on-exec matters here: without it the sleeping child would keep the pipe's writing
        // end open, and the parent's read would block for as long as the child lives.
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0 || ::pipe2(started, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // The child becomes a session leader first, since TIOCSCTTY gives a terminal only to a
        // leader that has none yet.
        if (pid_ == 0) {
            // The pipe closes with a successful exec; a byte says the pty could not be taken.
            if (::setsid() < 0 || ::ioctl(slave_, TIOCSCTTY, 0) != 0) {
                (void)!::write(started[1], "x", 1);
                ::_exit(1);
            }
            const std::string path = codex.string();
            // The first argument and the file's name both read codex, so the process shows that
            // name in /proc either way. The second is the sleep in seconds; after 600 there would
            // be no agent left to find.
            char* const arguments[] = {const_cast<char*>("codex"), const_cast<char*>("600"), nullptr};
            ::execv(path.c_str(), arguments);
            (void)!::write(started[1], "x", 1);
            ::_exit(1);
        }
        ::close(started[1]);
        char byte = 0;
        // With the parent's copy of the writing end closed, read returns 0 when the exec closes
        // the last one and 1 when the child sent its byte. Only 0 sets the name.
        if (pid_ > 0 && ::read(started[0], &byte, 1) == 0) tty_ = name;
        ::close(started[0]);
    }
    ~AgentOnPty() {
        // The check is essential: pid_ is -1 if no child was started, and kill with -1 signals
        // every process the user may signal. waitpid then reaps the child so that no zombie stays
        // behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& tty() const { return tty_; }

private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    std::string tty_;
};

void FullReadWithKnownTty(benchmark::State& state) {
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("lumorra-probe-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        // Before any thread: the agent is forked.
        AgentOnPty agent(folder);
        if (agent.tty().empty()) {
            state.SkipWithError("no agent on a pty");
        } else {
            core::Runtime runtime(1, 1);
            core::Clock& clock = core::systemClock();
            // This process plays the Terminal and is also the parent of the forked agent, so the
            // live process table shows codex as a child of the front application.
            const std::int32_t terminal = ::getpid();
            const std::string bundle(HostTerminalSurfaceDiscovery::terminalBundleIdentifier);

            testing::FixedRunningApplications applications;
            platform::RunningApplicationInfo front;
            front.pid = terminal;
            front.bundleIdentifier = bundle;
            applications.setApplications({front});
            applications.activate(terminal);
            testing::ScriptedWindowServer windows;
            // The window added below spans 100,100 to 900,700 and so lies wholly inside this
            // display.
            windows.displays[1] = {{1920, 1080}, {0, 0, 1920, 1080}};
            testing::FakeAccessibility accessibility;
            const auto element = accessibility.addApplication(terminal, "Terminal");
            const auto window = accessibility.add(element, "AXWindow",
                                                  {{"AXPosition", platform::AccessibilityPoint{100, 100}},
                                                   {"AXSize", platform::AccessibilitySize{800, 600}}});
            accessibility.set(element, "AXFocusedWindow", window);
            testing::FakeGhostty events;
            events.permissions[bundle] = 0;
            testing::FakeAppleScriptRunner scripts;
            // The same string is compared with the surface id after each read, so a read passes
            // only if the script's answer leads to the agent's pane.
            scripts.answer = std::optional<std::string>(agent.tty());

            const platform::ProcProcessTable table;
            HostTerminalSurfaceDiscovery surfaces({events, scripts, accessibility, table, clock, runtime.blocking(),
                                                   folder / "admission"});
            const host::HostAgentProcessDiscovery processes(table, folder, clock);
            host::HostAgentProbeAdmission admission(clock);
            host::HostAgentTerminalBindings bindings;
            host::HostAgentPaneBindingFile paneFile(folder / "pane-bindings.json");
            CountingLog log;
            HostLiveAgentContextProbe probe({applications, windows, surfaces, processes, table, nullptr, admission,
                                             bindings, paneFile, log, clock, runtime.main(), runtime.blocking(),
                                             [] { return std::optional<std::string>("computer-bench"); }});
            // The benchmark thread blocks in read.get(), so the main loop needs a thread of its
            // own for the reads to finish.
            std::thread main([&runtime] { runtime.run(); });

            std::vector<double> milliseconds;
            bool found = true;
            for (auto _ : state) {
                // The time covers the hop onto the main executor and the wake-up of the waiting
                // thread as well as the read.
                const auto start = clock.uptime();
                auto read = core::asio::co_spawn(runtime.main(), probe.read("1", true, nullptr, std::nullopt),
                                                 core::asio::use_future);
                const auto context = read.get();
                milliseconds.push_back(std::chrono::duration<double, std::milli>(clock.uptime() - start).count());
                // Once false the flag stays false, so a single miss marks the whole run as failed.
                found = found && context && context->engine == protocol::RemoteAgentEngine::codex &&
                        context->surfaceId == agent.tty();
            }
            runtime.stop();
            main.join();
            if (!found) state.SkipWithError("a read did not find the agent on its tty");
            if (!milliseconds.empty()) {
                std::sort(milliseconds.begin(), milliseconds.end());
                state.counters["reads_per_s"] =
                    benchmark::Counter(static_cast<double>(milliseconds.size()), benchmark::Counter::kIsRate);
                // For an even count this is the upper of the two middle values: with 10 samples it
                // is index 5, the sixth smallest.
                state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
                state.counters["max_ms"] = milliseconds.back();
            }
        }
    }
    // The agent's block has ended, so the child is already gone when its binary is deleted.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

// Wall time is needed because this thread spends the reads waiting; its CPU time would leave out
// the work done on the other threads.
BENCHMARK(FullReadWithKnownTty)->UseRealTime()->Unit(benchmark::kMillisecond);
