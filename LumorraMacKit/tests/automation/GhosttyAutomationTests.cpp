#include "LumorraMacKit/automation/GhosttyAutomation.h"
#include "LumorraMacKit/automation/GhosttyAutomationPolicy.h"
#include "LumorraMacKit/automation/GhosttyScriptExecution.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FakeGhostty.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraPlatform/testing/app/ScriptedScriptComponent.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using platform::appleEventCode;
using platform::ScriptComponent;
using platform::ScriptEventReply;
using testing::ScriptedScriptComponent;
using Admission = host::GhosttyAutomationAdmission;

constexpr std::int32_t kGhostty = 4242;

TEST(GhosttyAutomationPolicyTest, ListsAndScriptTargets) {
    EXPECT_TRUE(GhosttyAutomationPolicy::isCtlProcess(std::vector<std::string>{"LumorraNative", "--ghostty-ctl"}));
    EXPECT_FALSE(GhosttyAutomationPolicy::isCtlProcess(std::vector<std::string>{"--ghostty-ctl=1", "ghostty-ctl"}));
    EXPECT_EQ(GhosttyAutomationPolicy::preflightBundleIdentifiers(false, false, false),
              std::vector<std::string>{"com.apple.Terminal"});
    EXPECT_EQ(GhosttyAutomationPolicy::preflightBundleIdentifiers(true, true, true),
              (std::vector<std::string>{"com.apple.Terminal", "com.mitchellh.ghostty", "com.googlecode.iterm2",
                                        "com.openai.codex", "com.apple.systemevents"}));
    struct Case {
        std::string script;
        std::string kind;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"Application(\"Ghostty\").windows()", "jxa", true},
        {"Application('iTerm2').version()", "jxa", true},
        {"Application('Codex')", "jxa", true},
        {"Application(\"ghostty\")", "jxa", false},
        {"tell application \"Terminal\" to get name", "jxa", false},
        {"tell application \"Terminal\" to get name", "osascript", true},
        {"tell application \"iTerm\"", "osascript", true},
        {"tell application \"Finder\"", "osascript", false},
        {"Application('Ghostty')", "osascript", false},
        {"", "osascript", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GhosttyAutomationPolicy::allowsHostScript(c.script, c.kind), c.allowed) << c.kind << ": " << c.script;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct GhosttyAutomationTest : ::testing::Test {
    fs::path root;
    testing::FakeGhostty ghostty;
    ScriptedScriptComponent component{ghostty};
    testing::FakeProcessTable table;
    std::atomic<int> expired{0};
    std::string output;
    std::string error;

    void SetUp() override {
        char pattern[] = "/tmp/ghostty-automation-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        addGhostty(kGhostty);
        ghostty.processPermissions[kGhostty] = 0;
    }
    void TearDown() override { fs::remove_all(root); }

    void addGhostty(std::int32_t pid, bool identifiable = true) {
        table.listed.push_back(pid);
        testing::FakeProcess process{.executablePath = "/usr/bin/ghostty", .user = ::geteuid()};
        if (identifiable)
            process.record = platform::ProcessRecord{.pid = pid, .startSeconds = 1'700'000'000, .startMicroseconds = 7};
        table.processes[pid] = process;
    }

    fs::path interactive() const { return root / "interactive"; }
    fs::path observation() const { return root / "interactive" / "observation"; }
    fs::path stateFile(const fs::path& directory, std::int32_t pid = kGhostty) const {
        return directory / Admission::Target{pid, 1'700'000'000, 7}.fileName();
    }
    std::int64_t attempts(const fs::path& directory) const {
        const std::string text = readFile(stateFile(directory));
        return nlohmann::json::parse(text.substr(0, text.find_last_not_of(' ') + 1)).at("attempts").get<std::int64_t>();
    }

    // A shell script standing in for the system script tool.
    std::string tool(const std::string& body) {
        const fs::path path = root / "osascript";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    int run(std::vector<std::string> arguments, const std::string& input = "",
            std::string osascript = "/nonexistent/osascript") {
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        GhosttyAutomation::Services services{
            std::move(arguments), component, ghostty, table, [](std::string_view) { return false; },
            interactive(), observation(), std::move(osascript), ::fileno(in), ::fileno(out), ::fileno(err),
            [] { return true; }, [this] { ++expired; }};
        const int status = GhosttyAutomation::run(services);
        const auto take = [](std::FILE* file) {
            std::string text;
            std::rewind(file);
            char buffer[65'536];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
            std::fclose(file);
            return text;
        };
        std::fclose(in);
        output = take(out);
        error = take(err);
        return status;
    }
    int ctl(const std::string& command, const std::string& input = "") {
        return run({"LumorraNative", "--ghostty-ctl", command}, input);
    }

    // A script that asks Ghostty once and then yields `result` or fails with `error`.
    void script(const std::string& source, std::optional<std::string> result,
                std::optional<ScriptComponent::ScriptError> failure = std::nullopt) {
        component.scripts[source] = [result, failure](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
            ScriptEventReply reply;
            const auto status = sender.send({{kGhostty}, {appleEventCode("ID  "), nullptr}}, reply);
            if (status != 0) return {std::nullopt, ScriptComponent::ScriptError{status, "event failed"}};
            return {result, failure};
        };
    }
};

TEST_F(GhosttyAutomationTest, CommandsThatRunNothing) {
    EXPECT_EQ(run({"LumorraNative", "preflightish"}), 2);
    EXPECT_EQ(error, "ghostty-ctl: missing --ghostty-ctl\n");
    EXPECT_EQ(run({"LumorraNative", "--ghostty-ctl"}), 2);
    EXPECT_EQ(error, "ghostty-ctl: unknown command \n");
    EXPECT_EQ(ctl("run"), 2);
    EXPECT_EQ(error, "ghostty-ctl: unknown command run\n");
    EXPECT_EQ(ctl("jxa", "Application('Finder').quit()"), 2);
    EXPECT_EQ(error, "ghostty-ctl: script must target Ghostty, Terminal, iTerm, or Codex\n");
    EXPECT_EQ(ctl("osascript", "tell application \"Ghostty\"\xff"), 2);  // not UTF-8: the empty script
    EXPECT_EQ(error, "ghostty-ctl: script must target Ghostty, Terminal, iTerm, or Codex\n");
    EXPECT_EQ(ctl("observe-jxa", "Application('Terminal').windows()"), 2);
    EXPECT_EQ(output + error, "");
    EXPECT_FALSE(fs::exists(interactive()));
    EXPECT_TRUE(ghostty.sent.empty());
}

TEST_F(GhosttyAutomationTest, ScriptsForOtherTerminalsGoToTheScriptTool) {
    const std::string echo = tool("for a in \"$@\"; do printf '%s|' \"$a\"; done; cat");
    EXPECT_EQ(run({"x", "--ghostty-ctl", "osascript"}, "tell application \"Terminal\" to 1", echo), 0);
    EXPECT_EQ(output, "tell application \"Terminal\" to 1");
    EXPECT_EQ(run({"x", "--ghostty-ctl", "jxa"}, "Application('iTerm')", echo), 0);
    EXPECT_EQ(output, "-l|JavaScript|Application('iTerm')");
    EXPECT_EQ(run({"x", "--ghostty-ctl", "key-return"}, "", echo), 0);
    EXPECT_EQ(output, "");

    EXPECT_EQ(run({"x", "--ghostty-ctl", "osascript"}, "tell application \"Terminal\"",
                  tool("echo 'execution error' >&2; exit 3")),
              1);
    EXPECT_EQ(error, "ghostty-ctl: execution error\n\n");
    EXPECT_EQ(run({"x", "--ghostty-ctl", "osascript"}, "tell application \"Terminal\"",
                  tool("printf '\\377' >&2; exit 3")),
              1);
    EXPECT_EQ(error, "ghostty-ctl: osascript failed\n");

    // This system has no such tool: it fails to start.
    EXPECT_EQ(ctl("key-return"), 1);
    EXPECT_EQ(error.rfind("ghostty-ctl: ", 0), 0U);
    EXPECT_GT(error.size(), std::string("ghostty-ctl: \n").size());
    EXPECT_FALSE(fs::exists(interactive()));
    EXPECT_TRUE(ghostty.sent.empty());
}

TEST_F(GhosttyAutomationTest, AGhosttyScriptRunsUnderTheAdmission) {
    script("Application('Ghostty').x", "out");
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 0);
    EXPECT_EQ(output, "out");
    EXPECT_EQ(attempts(interactive()), 0);
    EXPECT_EQ(ghostty.permissionChecks, std::vector<std::string>{"pid 4242"});
    EXPECT_EQ(component.languagesAsked, std::vector<std::string>{"JavaScript"});

    script("tell application \"Ghostty\" to x", "as");
    EXPECT_EQ(ctl("osascript", "tell application \"Ghostty\" to x"), 0);
    EXPECT_EQ(output, "as");
    EXPECT_EQ(component.languagesAsked.back(), "AppleScript");

    script("Application(\"Ghostty\").y", "seen");
    EXPECT_EQ(ctl("observe-jxa", "Application(\"Ghostty\").y"), 0);
    EXPECT_EQ(output, "seen");
    EXPECT_EQ(attempts(observation()), 0);
    EXPECT_EQ(expired, 0);
}

TEST_F(GhosttyAutomationTest, ScriptFailuresAndTheOutputLimit) {
    script("Application('Ghostty').big", std::string(2 << 20, 'x'));
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').big"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_output_limit\n");
    EXPECT_EQ(output, "");
    EXPECT_EQ(attempts(interactive()), 0);  // finished as responsive

    script("Application('Ghostty').plain", std::nullopt, ScriptComponent::ScriptError{-2700, "Error: nope"});
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').plain"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_failed (-2700)\n");
    script("Application('Ghostty').tab", std::nullopt, ScriptComponent::ScriptError{-2700, "Error: tab-not-found"});
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').tab"), 1);
    EXPECT_EQ(error, "ghostty-ctl: tab-not-found\n");
    EXPECT_EQ(attempts(interactive()), 0);
}

TEST_F(GhosttyAutomationTest, GhosttysThatCannotBeAutomated) {
    script("Application('Ghostty').x", "out");
    ghostty.processPermissions[kGhostty] = -1744;
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_permission_unavailable\n");
    EXPECT_TRUE(ghostty.sent.empty());
    EXPECT_EQ(readFile(stateFile(interactive())).find_first_not_of(' '), std::string::npos);  // as it was: new

    ghostty.processPermissions[kGhostty] = 0;
    addGhostty(5000, false);
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_unavailable\n");
    table.listed.clear();
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_unavailable\n");
    EXPECT_TRUE(ghostty.sent.empty());
}

TEST_F(GhosttyAutomationTest, AnObservationDoesNotWaitForAHeldLock) {
    script("Application('Ghostty').x", "out");
    fs::create_directories(observation());
    const int held = ::open(stateFile(observation()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(ctl("observe-jxa", "Application('Ghostty').x"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_busy\n");
    ::close(held);
    EXPECT_TRUE(ghostty.sent.empty());
}

TEST_F(GhosttyAutomationTest, AHangingGhosttyIsBackedOffAndThenProbed) {
    script("Application('Ghostty').x", "out");
    component.scripts[std::string(GhosttyScriptExecution::livenessSource)] =
        component.scripts["Application('Ghostty').x"];
    ghostty.hangs = true;
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_failed (-1712)\n");
    EXPECT_EQ(attempts(interactive()), 1);

    // In back-off an interactive run first probes.
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 1);
    EXPECT_EQ(error, "ghostty-ctl: terminal_automation_unavailable\n");
    EXPECT_EQ(ghostty.sent.size(), 2U);  // the script and the probe

    ghostty.hangs = false;
    const fs::path file = stateFile(interactive());
    const std::string text = readFile(file);
    auto state = nlohmann::json::parse(text.substr(0, text.find_last_not_of(' ') + 1));
    state["liveAt"] = 0;  // the probe interval has passed
    std::string bytes = state.dump();
    bytes.resize(Admission::stateFileBytes, ' ');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(ctl("jxa", "Application('Ghostty').x"), 0);
    EXPECT_EQ(output, "out");
    EXPECT_EQ(attempts(interactive()), 0);
}

TEST_F(GhosttyAutomationTest, PreflightAsksEveryIdentifier) {
    ghostty.permissions["com.apple.Terminal"] = 0;
    GhosttyAutomation::Services services{
        {"LumorraNative", "--ghostty-ctl", "preflight"}, component, ghostty, table,
        [](std::string_view) { return true; }, interactive(), observation(), "/nonexistent", 0, 1, 2,
        [] { return true; }, [] {}};
    EXPECT_EQ(GhosttyAutomation::preflight(services, true), 0);
    EXPECT_EQ(ghostty.permissionChecks,
              (std::vector<std::string>{"com.apple.Terminal (prompt)", "com.mitchellh.ghostty (prompt)",
                                        "com.googlecode.iterm2 (prompt)", "com.openai.codex (prompt)",
                                        "com.apple.systemevents (prompt)"}));
    ghostty.permissions = {{"com.apple.systemevents", -1744}};
    EXPECT_EQ(GhosttyAutomation::preflight(services, false), -1744);
    EXPECT_EQ(GhosttyAutomation::run(services), 1);

    // On the main thread of a process in another mode nothing is asked.
    ghostty.permissionChecks.clear();
    services.arguments = {"LumorraNative"};
    EXPECT_EQ(GhosttyAutomation::preflight(services, true), -1743);
    EXPECT_TRUE(ghostty.permissionChecks.empty());
    services.onMainThread = [] { return false; };
    EXPECT_EQ(GhosttyAutomation::preflight(services, true), -1744);
}

TEST_F(GhosttyAutomationTest, AnInteractiveRunWaitsTwoSecondsForAHeldLock) {
    script("Application('Ghostty').x", "out");
    fs::create_directories(interactive());
    int held = ::open(stateFile(interactive()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    testing::ManualClock clock;
    std::FILE* in = std::tmpfile();
    std::fputs("Application('Ghostty').x", in);
    std::rewind(in);
    std::FILE* err = std::tmpfile();
    GhosttyAutomation::Services services{
        {"LumorraNative", "--ghostty-ctl", "jxa"}, component, ghostty, table, [](std::string_view) { return false; },
        interactive(), observation(), "/nonexistent", ::fileno(in), ::fileno(err), ::fileno(err),
        [] { return true; }, [this] { ++expired; }, &clock};
    std::atomic<int> status{-1};
    std::thread runner([&] { status = GhosttyAutomation::run(services); });
    // Step the clock one poll at a time while the run waits for the lock. A run still waiting at the bound
    // fails the test and gets the lock, so that it ends.
    core::Duration waited{};
    const auto giveUp = std::chrono::steady_clock::now() + testing::kHangBound;
    while (status == -1) {
        if (held >= 0 && std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the run still waited for the lock after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms of polls";
            ::close(held);
            held = -1;
        }
        if (clock.pendingWaits() == 0) {
            std::this_thread::yield();
            continue;
        }
        clock.advance(std::chrono::milliseconds(50));
        waited += std::chrono::milliseconds(50);
    }
    runner.join();
    if (held >= 0) ::close(held);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(waited, std::chrono::seconds(2));
    std::rewind(err);
    char text[128] = {};
    std::fread(text, 1, sizeof text - 1, err);
    EXPECT_STREQ(text, "ghostty-ctl: terminal_automation_busy\n");
    std::fclose(in);
    std::fclose(err);
    EXPECT_TRUE(ghostty.sent.empty());
}

// The one test that waits real time: a script that never ends is cut off by the watchdog.
TEST_F(GhosttyAutomationTest, TheWatchdogEndsAHangingScript) {
    std::mutex mutex;
    std::condition_variable released;
    bool fired = false;
    component.scripts["Application('Ghostty').hang"] = [&](ScriptedScriptComponent::Sender&) -> ScriptComponent::Execution {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return fired; });
        return {"late", std::nullopt};
    };
    std::FILE* in = std::tmpfile();
    std::fputs("Application('Ghostty').hang", in);
    std::rewind(in);
    std::chrono::steady_clock::time_point firedAt;
    GhosttyAutomation::Services services{
        {"LumorraNative", "--ghostty-ctl", "jxa"}, component, ghostty, table, [](std::string_view) { return false; },
        interactive(), observation(), "/nonexistent", ::fileno(in), ::open("/dev/null", O_WRONLY | O_CLOEXEC),
        ::open("/dev/null", O_WRONLY | O_CLOEXEC), [] { return true; }, [&] {
            std::lock_guard lock(mutex);
            firedAt = std::chrono::steady_clock::now();
            fired = true;
            released.notify_all();
        }};
    const auto start = std::chrono::steady_clock::now();
    GhosttyAutomation::run(services);
    std::fclose(in);
    ::close(services.output);
    ::close(services.error);
    ASSERT_TRUE(fired);
    EXPECT_GE(firedAt - start, std::chrono::seconds(6));
    EXPECT_LT(firedAt - start, std::chrono::seconds(9));
}

}  // namespace
}  // namespace lumorra::mackit
