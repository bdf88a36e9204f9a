#pragma once

// Ptys that read back what is written to them, and a scripted Ghostty over a scripted process table,
// for the pane handshake and the resolvers that use it.
#include "LumorraRemoteMac/agent/HostAgentPaneHandshake.h"

#include "../capture/ShareableContentFixture.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FakeAppleScriptRunner.h"
#include "LumorraPlatform/testing/app/FakeGhostty.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraPlatform/testing/system/PseudoTerminal.h"
#include "LumorraRemoteMac/agent/HostAgentProcessDiscovery.h"
#include "LumorraRemoteMac/agent/HostTerminalSurfaceDiscovery.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"
#include "LumorraRemoteProtocol/terminal/RemoteGhosttyPaneHandshake.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumorra::host::testsupport {

inline constexpr std::string_view kReportStart = "\x1b]7;file://localhost";

// A pseudo-terminal whose master side reads back what was written to the device.
struct Pty : lumorra::testing::PseudoTerminal {
    std::string received;

    // Everything written to the device so far.
    const std::string& output() {
        received += drain();
        return received;
    }
    // The directory the last working-directory report names, as the terminal would take it.
    std::optional<std::string> reportedDirectory() {
        const std::string& all = output();
        const auto start = all.rfind(kReportStart);
        if (start == std::string::npos) return std::nullopt;
        const auto end = all.find('\x07', start);
        if (end == std::string::npos) return std::nullopt;
        std::string path;
        const std::string encoded = all.substr(start + kReportStart.size(), end - start - kReportStart.size());
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%' && i + 2 < encoded.size()) {
                path.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                path.push_back(encoded[i]);
            }
        }
        return path;
    }
    std::size_t reports() {
        std::size_t count = 0;
        for (auto at = output().find(kReportStart); at != std::string::npos; at = received.find(kReportStart, at + 1))
            ++count;
        return count;
    }
};

inline std::string report(const std::string& path) {
    const auto bytes = protocol::RemoteGhosttyPaneHandshake::sequence(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class PaneHandshakeFixture : public ::testing::Test {
public:
    PaneHandshakeFixture() {
        clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000)));
        addProcess(kGhostty, 1, nullptr);
        ghostty.tty = std::nullopt;
    }

    // A process below `parent`, on `pty` when given, working in `directory`.
    void addProcess(std::int32_t pid, std::int32_t parent, Pty* pty, std::string directory = "/home/me/project") {
        auto& process = table.processes[pid];
        process.record = platform::ProcessRecord{pid, parent, pid, std::nullopt, 0, 1'700'000'000, 5};
        process.workingDirectory = std::move(directory);
        if (pty) {
            process.record->terminal = pty->device;
            table.devices[pty->device] = pty->path.substr(5);
        }
    }

    // Ghostty reports the directory of the last report written to `pty`, the focused pane.
    void focus(Pty& pty) {
        ghostty.reportWorkingDirectory = [&pty] { return pty.reportedDirectory(); };
    }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.main(), std::move(op));
        clock.runUntilIdle();
        // The clock moves only when told: through the handshake's poll, well past its second.
        for (int step = 0; step < 200 && !task.done(); ++step) clock.advance(HostAgentPaneHandshake::pollInterval);
        EXPECT_TRUE(task.done());
        return task.done() ? std::move(task.value()) : T{};
    }

    std::optional<std::string> focusedTTY(std::vector<std::int32_t> agents,
                                          std::optional<std::string> requested = std::nullopt) {
        return run(handshake.focusedGhosttyTTY(kGhostty, 0.8, std::move(requested), std::move(agents)));
    }

    std::vector<std::string> handshakeLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.starts_with("agent resolution pane handshake")) lines.push_back(line);
        }
        return lines;
    }

    // Each test has a Ghostty of its own: the tty cache lives as long as the process.
    static inline std::int32_t nextPid = 30'000;
    const std::int32_t kGhostty = nextPid += 100;

    lumorra::testing::TemporaryHome home;
    platform::PlatformPaths paths{home.path(), home.sharedRoot(), home.temporaryRoot()};
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::FakeGhostty ghostty;
    lumorra::testing::FakeAppleScriptRunner scripts;
    lumorra::testing::FakeAccessibility accessibility;
    lumorra::testing::FakeProcessTable table;
    RecordingDiagLog log;
    HostTerminalSurfaceDiscovery surfaces{{ghostty, scripts, accessibility, table, clock, runtime.blocking(),
                                           GhosttyAutomationAdmission::observationDirectory(paths)}};
    HostAgentProcessDiscovery processes{table, home.path(), clock};
    HostAgentPaneHandshake handshake{{surfaces, processes, table, log, clock, home.temporaryRoot()}};
};

}  // namespace lumorra::host::testsupport
