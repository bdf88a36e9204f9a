#include "LumorraRemoteMac/agent/HostLiveAgentContextProbe.h"

#include "../capture/ShareableContentFixture.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FakeAppleScriptRunner.h"
#include "LumorraPlatform/testing/app/FakeGhostty.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/media/ScriptedTextRecognizer.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;
using Probe = HostLiveAgentContextProbe;

constexpr std::int32_t kTerminal = 500;
constexpr std::int32_t kShell = 501;
constexpr std::string_view kDevice = "device-1";
constexpr std::string_view kSession = "0B7E6F3A-2C1D-4E5F-8A9B-1C2D3E4F5A6B";
const std::string kGhosttyId = "8C5E9B1A-3F6D-4E2B-9A7C-1D0F2E3B4A5C";

dev_t deviceOf(const char* path) {
    struct ::stat status {};
    ::stat(path, &status);
    return status.st_rdev;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class HostLiveAgentContextProbeTest : public ::testing::Test {
public:
    HostLiveAgentContextProbeTest() {
        clock.setWall(core::WallPoint(std::chrono::seconds(1'800'000'000)));
        windows.displays[1] = {{1920, 1080}, {0, 0, 1920, 1080}};
        table.devices[tty] = "null";
        addProcess(kTerminal, 1, std::nullopt, "/usr/bin/ghostty", {});
        addProcess(kShell, kTerminal, tty, "/bin/zsh", {});
    }

    void addProcess(std::int32_t pid, std::int32_t parent, std::optional<dev_t> terminal, std::string executable,
                    std::vector<std::string> arguments, std::vector<std::string> environment = {},
                    bool foreground = true) {
        table.listed.push_back(pid);
        table.processes[pid] = {.name = fs::path(executable).filename().string(),
                                .argumentArea = lumorra::testing::FakeProcessTable::area(executable, arguments,
                                                                                         environment),
                                .record = platform::ProcessRecord{pid, parent, pid, terminal,
                                                                  foreground ? pid : pid + 1, 1'700'000'000, 250'000}};
    }
    void addClaude(std::int32_t pid, std::vector<std::string> environment = {}) {
        addProcess(pid, kShell, tty, "/usr/bin/node", {"node", "/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
                   std::move(environment));
    }
    void addCodex(std::int32_t pid) { addProcess(pid, kShell, tty, "/usr/local/bin/codex", {"codex"}); }
    void registerClaude(std::int32_t pid, std::string_view session) {
        writeFile(home.path() / ".claude" / "sessions" / (std::to_string(pid) + ".json"),
                  R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + std::string(session) +
                      R"(","startedAt":1700000001000})");
    }

    // The frontmost application, with its focused window on display 1.
    void front(std::int32_t pid, std::string bundle) {
        platform::RunningApplicationInfo application;
        application.pid = pid;
        application.bundleIdentifier = std::move(bundle);
        apps.setApplications({application});
        apps.activate(pid);
        const auto element = accessibility.addApplication(pid, "front");
        const auto window = accessibility.add(element, "AXWindow",
                                              {{"AXPosition", platform::AccessibilityPoint{100, 100}},
                                               {"AXSize", platform::AccessibilitySize{800, 600}}});
        accessibility.set(element, "AXFocusedWindow", window);
    }
    void frontTerminal() {
        events.permissions[std::string(HostTerminalSurfaceDiscovery::terminalBundleIdentifier)] = 0;
        scripts.answer = std::optional<std::string>("/dev/null");
        front(kTerminal, std::string(HostTerminalSurfaceDiscovery::terminalBundleIdentifier));
    }
    void frontGhostty() { front(kTerminal, std::string(GhosttyAutomationAdmission::ghosttyBundleIdentifier)); }

    std::optional<RemoteAgentContext> read(std::string displayId = "1", bool includeSession = false,
                                           std::optional<protocol::RemoteAgentBindingRequest> binding = {}) {
        Probe probe({apps, windows, surfaces, processes, table, nullptr, admission, bindings, paneFile, log, clock,
                     runtime.main(), runtime.blocking(), deviceReader()});
        lumorra::testing::TestTask<std::optional<RemoteAgentContext>> task(
            runtime.main(), probe.read(std::move(displayId), includeSession, nullptr, std::move(binding)));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        // The next read is admitted whatever it is.
        clock.advance(1s);
        return task.done() ? task.value() : std::nullopt;
    }
    protocol::RemoteAgentBindingRequest bindingRequest() const {
        return {"6A1E2B3C-4D5E-4F60-8172-93A4B5C6D7E8", std::string(kDevice), kGhosttyId, RemoteAgentEngine::claude,
                std::string(kSession)};
    }
    RemoteAgentContext context(RemoteAgentEngine engine, std::string surface) const {
        return {.engine = engine, .sourceDeviceId = std::string(kDevice), .displayId = "1",
                .surfaceId = std::move(surface)};
    }
    std::string outcome() const {
        const auto lines = log.lines();
        if (lines.empty()) return "";
        const auto& line = lines.back();
        const auto start = line.find("outcome=") + 8;
        return line.substr(start, line.find(' ', start) - start);
    }

    // The account device id as the probe's reader gives it.
    HostAgentContextProbe::DeviceIdReader deviceReader() {
        return [this] { return deviceId; };
    }

    const dev_t tty = deviceOf("/dev/null");
    std::optional<std::string> deviceId = std::string(kDevice);
    lumorra::testing::TemporaryHome home;
    platform::PlatformPaths paths{home.path(), home.sharedRoot(), home.temporaryRoot()};
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    lumorra::testing::FixedRunningApplications apps;
    lumorra::testing::ScriptedWindowServer windows;
    lumorra::testing::FakeGhostty events;
    lumorra::testing::FakeAppleScriptRunner scripts;
    lumorra::testing::FakeAccessibility accessibility;
    lumorra::testing::FakeProcessTable table;
    HostTerminalSurfaceDiscovery surfaces{{events, scripts, accessibility, table, clock, runtime.blocking(),
                                           GhosttyAutomationAdmission::observationDirectory(paths)}};
    HostAgentProcessDiscovery processes{table, home.path(), clock};
    HostAgentProbeAdmission admission{clock};
    HostAgentTerminalBindings bindings;
    HostAgentPaneBindingFile paneFile{HostAgentPaneBindingFile::defaultPath(paths)};
    testsupport::RecordingDiagLog log;
};

TEST_F(HostLiveAgentContextProbeTest, ScenarioTable) {
    using Setup = std::function<void(HostLiveAgentContextProbeTest&)>;
    struct Case {
        const char* name;
        Setup setup;
        std::string displayId;
        bool includeSession;
        std::function<std::optional<RemoteAgentContext>(const HostLiveAgentContextProbeTest&)> expected;
        std::string outcome;  // empty: no line
    };
    const auto none = [](const HostLiveAgentContextProbeTest&) { return std::optional<RemoteAgentContext>(); };
    const Case cases[] = {
        {"not an agent, not a terminal", [](auto& t) { t.front(300, "org.example.editor"); }, "1", false, none, ""},
        {"nothing in front", [](auto&) {}, "1", false, none, ""},
        {"letters", [](auto& t) { t.frontTerminal(); }, "x", false, none, "foreground_or_display_unavailable"},
        {"minus", [](auto& t) { t.frontTerminal(); }, "-1", false, none, "foreground_or_display_unavailable"},
        {"too large", [](auto& t) { t.frontTerminal(); }, "4294967296", false, none,
         "foreground_or_display_unavailable"},
        {"another display", [](auto& t) { t.frontTerminal(); }, "2", false, none, "foreground_or_display_unavailable"},
        {"window elsewhere",
         [](auto& t) {
             t.frontTerminal();
             t.windows.displays[1].bounds = {1920, 0, 1920, 1080};
         },
         "1", false, none, "foreground_or_display_unavailable"},
        {"no device id",
         [](auto& t) {
             t.frontTerminal();
             t.deviceId.reset();
         },
         "1", false, none, "foreground_or_display_unavailable"},
        {"an empty device id",
         [](auto& t) {
             t.frontTerminal();
             t.deviceId = "";
         },
         "1", false, none, "foreground_or_display_unavailable"},
        {"the Codex app",
         [](auto& t) { t.front(412, "com.openai.codex"); }, "1", true,
         [](const auto& t) { return std::optional(t.context(RemoteAgentEngine::codex, "app-412")); }, ""},
        {"a Terminal pane with its tty",
         [](auto& t) {
             t.frontTerminal();
             t.addClaude(502);
         },
         "1", false, [](const auto& t) { return std::optional(t.context(RemoteAgentEngine::claude, "/dev/null")); },
         "engine_identified"},
        {"no agent in the pane", [](auto& t) { t.frontTerminal(); }, "1", false, none, "no_foreground_agent_process"},
        {"a background agent only",
         [](auto& t) {
             t.frontTerminal();
             t.addProcess(502, kShell, t.tty, "/usr/local/bin/codex", {"codex"}, {}, false);
         },
         "1", false, none, "no_foreground_agent_process"},
        {"two engines without a unique owner",
         [](auto& t) {
             t.frontTerminal();
             t.addCodex(503);
             t.addClaude(502);
             // Neither leads its group: no owner.
             t.table.processes[502].record->processGroup = kShell;
             t.table.processes[503].record->processGroup = kShell;
             t.table.processes[502].record->terminalForegroundGroup = kShell;
             t.table.processes[503].record->terminalForegroundGroup = kShell;
         },
         "1", false,
         [](const auto& t) {
             auto c = t.context(RemoteAgentEngine::claude, "/dev/null");
             c.candidateEngines = std::vector{RemoteAgentEngine::claude, RemoteAgentEngine::codex};
             return std::optional(c);
         },
         "terminal_candidates"},
        {"Terminal without a surface",
         [](auto& t) {
             t.frontTerminal();
             t.scripts.answer = std::optional<std::string>();
             t.addClaude(502, {"GHOSTTY_SURFACE_ID=terminal-app-500"});
         },
         "1", false,
         [](const auto& t) { return std::optional(t.context(RemoteAgentEngine::claude, "terminal-app-500")); },
         "engine_identified"},
        {"a Ghostty pane with a tty keeps its id and may bind",
         [](auto& t) {
             t.frontGhostty();
             t.events.tty = "/dev/null";
             t.addClaude(502);
         },
         "1", false,
         [](const auto& t) {
             auto c = t.context(RemoteAgentEngine::claude, kGhosttyId);
             c.canBindSession = true;
             return std::optional(c);
         },
         "engine_identified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLiveAgentContextProbeTest& world = *this;
        apps.setApplications({});
        apps.activate(-1);
        c.setup(world);
        log.clear();
        EXPECT_EQ(read(c.displayId, c.includeSession), c.expected(world));
        EXPECT_EQ(outcome(), c.outcome);
        EXPECT_EQ(log.lines().size(), c.outcome.empty() ? 0u : 1u);
        // Each case starts from the fixture's world.
        table.processes.erase(502);
        table.processes.erase(503);
        std::erase_if(table.listed, [](std::int32_t pid) { return pid > kShell; });
        windows.displays[1].bounds = {0, 0, 1920, 1080};
        deviceId = std::string(kDevice);
        events.tty = "/dev/ttys004";
    }
}

TEST_F(HostLiveAgentContextProbeTest, AValidBindingIsRememberedAndAnInvalidOneGivesNothing) {
    frontGhostty();
    events.tty = "/dev/null";
    addClaude(502);
    registerClaude(502, kSession);

    auto otherDevice = bindingRequest();
    otherDevice.sourceDeviceId = "device-2";
    EXPECT_FALSE(read("1", true, otherDevice));
    EXPECT_EQ(outcome(), "native_budget_exceeded");
    EXPECT_FALSE(read("1", false, bindingRequest())) << "a binding needs a session read";
    EXPECT_FALSE(fs::exists(HostAgentPaneBindingFile::defaultPath(paths)));

    auto expected = context(RemoteAgentEngine::claude, kGhosttyId);
    expected.sessionId = std::string(kSession);
    expected.canBindSession = true;
    EXPECT_EQ(read("1", true, bindingRequest()), expected);
    EXPECT_EQ(outcome(), "verified_pane_binding");
    EXPECT_EQ(bindings.values.size(), 1u);
    struct ::stat status {};
    ASSERT_EQ(::stat(HostAgentPaneBindingFile::defaultPath(paths).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);

    // Without a request the remembered session is used while it is live.
    EXPECT_EQ(read("1", true), expected);
    fs::remove(home.path() / ".claude" / "sessions" / "502.json");
    expected.sessionId.reset();
    EXPECT_EQ(read("1", true), expected) << "a session that is not live is not claimed";
}

TEST_F(HostLiveAgentContextProbeTest, ASessionOnTwoProcessesIsNotBound) {
    frontGhostty();
    events.tty = "/dev/null";
    addClaude(502);
    addClaude(503);
    registerClaude(502, kSession);
    registerClaude(503, kSession);
    EXPECT_FALSE(read("1", true, bindingRequest()));
    EXPECT_TRUE(bindings.values.empty());
}

TEST_F(HostLiveAgentContextProbeTest, ObservationReadsArePacedAndSessionReadsAreNot) {
    frontTerminal();
    addClaude(502);
    Probe probe({apps, windows, surfaces, processes, table, nullptr, admission, bindings, paneFile, log, clock,
                 runtime.main(), runtime.blocking(), deviceReader()});
    const auto once = [&](bool includeSession) {
        lumorra::testing::TestTask<std::optional<RemoteAgentContext>> task(
            runtime.main(), probe.read("1", includeSession, nullptr, std::nullopt));
        clock.runUntilIdle();
        return task.done() ? task.value() : std::nullopt;
    };
    EXPECT_TRUE(once(false));
    clock.advance(500ms);
    log.clear();
    EXPECT_FALSE(once(false));
    EXPECT_TRUE(log.lines().empty()) << "a refused read is silent";
    EXPECT_TRUE(once(true)) << "a session read right after another is admitted";
}

// Without a tty to tell two agents of a pane apart, a picture of the pane's status line settles it, but
// only with a frame to read.
TEST_F(HostLiveAgentContextProbeTest, ThePictureOfAPaneWithoutATtySettlesTheEngine) {
    frontTerminal();
    scripts.answer = std::optional<std::string>();  // no surface: the fallback, without a tty
    const std::vector<std::string> surface{"GHOSTTY_SURFACE_ID=terminal-app-500"};
    addProcess(502, kShell, tty, "/usr/bin/node", {"node", "/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
               surface);
    addProcess(503, kShell, tty, "/usr/local/bin/codex", {"codex"}, surface);
    for (const std::int32_t pid : {502, 503}) {
        table.processes[pid].record->processGroup = kShell;  // neither owns the pane
        table.processes[pid].record->terminalForegroundGroup = kShell;
    }
    const auto application = accessibility.applicationElement(kTerminal);
    const auto pane = accessibility.add(application, "AXTextArea",
                                        {{"AXPosition", platform::AccessibilityPoint{100, 100}},
                                         {"AXSize", platform::AccessibilitySize{800, 600}}});
    accessibility.set(application, "AXFocusedUIElement", pane);

    auto recognizer = std::make_shared<lumorra::testing::ScriptedTextRecognizer>();
    const auto word = [](double x, double centre, std::string text) {
        return platform::TextObservation{{x, centre - 0.05, 0.1, 0.1}, std::move(text)};
    };
    recognizer->observations = std::vector{word(0.5, 0.2, "+ for agents"), word(0.1, 0.22, "bypass permissions on"),
                                           word(0.3, 0.18, "(shift+tab to cycle)")};
    HostAgentVisualProbe::Spacing spacing;
    auto visual = std::make_shared<const HostAgentVisualProbe>(recognizer, clock, spacing);
    auto mailbox = std::make_shared<HostAgentFrameMailbox>();
    HostCapturedFrame frame;
    frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{1920, 1080});
    frame.display.id = "1";
    frame.display.framePoints = {0, 0, 1920, 1080};
    frame.hasNewContent = true;

    Probe probe({apps, windows, surfaces, processes, table, visual, admission, bindings, paneFile, log, clock,
                 runtime.main(), runtime.blocking(), deviceReader()});
    const auto observe = [&](bool withFrame) {
        lumorra::testing::TestTask<std::optional<RemoteAgentContext>> task(
            runtime.main(), probe.read("1", false, mailbox, std::nullopt));
        clock.runUntilIdle();
        if (withFrame) mailbox->offer(frame);
        clock.advance(HostAgentVisualProbe::settleDelay);
        EXPECT_TRUE(task.done());
        return task.done() ? task.value() : std::nullopt;
    };

    EXPECT_EQ(observe(true), context(RemoteAgentEngine::claude, "terminal-app-500"));
    EXPECT_EQ(outcome(), "engine_identified");
    ASSERT_EQ(recognizer->images().size(), 1u);
    EXPECT_EQ(recognizer->images()[0].width, 800);  // the pane's bottom strip
    EXPECT_EQ(recognizer->images()[0].height, 160);

    clock.advance(HostAgentVisualProbe::minimumSpacing);
    auto undecided = context(RemoteAgentEngine::claude, "terminal-app-500");
    undecided.candidateEngines = std::vector{RemoteAgentEngine::claude, RemoteAgentEngine::codex};
    EXPECT_EQ(observe(false), undecided) << "no frame came";
    EXPECT_EQ(outcome(), "terminal_candidates");
}

// The front application changes after `stableReads` reads of it.
class ChangingFront final : public platform::RunningApplications {
public:
    ChangingFront(platform::RunningApplications& inner, int stableReads) : inner_(inner), left_(stableReads) {}
    std::optional<std::string> bundleIdentifier(std::int64_t pid) const override { return inner_.bundleIdentifier(pid); }
    std::vector<platform::RunningApplicationInfo> runningApplications() const override {
        return inner_.runningApplications();
    }
    std::optional<platform::RunningApplicationInfo> frontmostApplication() const override {
        auto front = inner_.frontmostApplication();
        if (left_-- <= 0 && front) front->pid += 1;
        return front;
    }
    std::unique_ptr<Observation> observeActivation(
        std::function<void(const platform::RunningApplicationInfo&)> activated) const override {
        return inner_.observeActivation(std::move(activated));
    }

private:
    platform::RunningApplications& inner_;
    mutable int left_;
};

TEST_F(HostLiveAgentContextProbeTest, AChangeOfTheFrontmostApplicationOrTheDeadlineGivesNothing) {
    front(412, "com.openai.codex");
    ChangingFront appChanges(apps, 1);
    const auto readWith = [&](platform::RunningApplications& applications) {
        Probe probe({applications, windows, surfaces, processes, table, nullptr, admission, bindings, paneFile, log,
                     clock, runtime.main(), runtime.blocking(), deviceReader()});
        lumorra::testing::TestTask<std::optional<RemoteAgentContext>> task(
            runtime.main(), probe.read("1", true, nullptr, std::nullopt));
        clock.runUntilIdle();
        return task.done() ? task.value() : std::nullopt;
    };
    EXPECT_FALSE(readWith(appChanges)) << "the agent application";

    frontTerminal();
    addClaude(502);
    ChangingFront terminalChanges(apps, 1);
    EXPECT_FALSE(readWith(terminalChanges));
    EXPECT_EQ(outcome(), "focus_changed_or_budget_exceeded");

    // Each process-table call takes 10 ms: the read still ends within its budget.
    table.clock = &clock;
    table.delayPerCall = 10ms;
    const auto started = clock.uptime();
    EXPECT_TRUE(readWith(apps));
    EXPECT_LT(clock.uptime() - started, 250ms + 10ms);
    // One that crosses the deadline ends the read.
    table.delayPerCall = 300ms;
    EXPECT_FALSE(readWith(apps));
    EXPECT_EQ(outcome(), "native_budget_exceeded");
}

}  // namespace
}  // namespace lumorra::host
