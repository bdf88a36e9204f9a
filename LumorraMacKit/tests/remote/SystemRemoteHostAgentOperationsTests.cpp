#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/remote/RemoteHostFallbackLaunchAgentPolicy.h"
#include "LumorraMacKit/remote/SystemRemoteLockAgentService.h"
#include "LumorraPlatform/app/SystemLaunchControl.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/RecordingAgentServiceManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using E = RemoteHostServiceEvidence;
namespace fs = std::filesystem;

constexpr const char* hostPlist = "ai.lumorra.remote-host.plist";

class RecordingTrace final : public host::HostDiagLog {
public:
    void log(std::string_view message) override {
        std::scoped_lock lock(mutex);
        lines.emplace_back(message);
    }
    std::vector<std::string> recorded() {
        std::scoped_lock lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeExecutable(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

std::string target() { return "gui/" + std::to_string(::getuid()) + "/ai.lumorra.remote-host"; }

// A launchctl stand-in whose answers come from files of its state folder: "disabled" (the print-disabled
// output), "state" (the job's state line; no file: print exits 113), "loads-on-bootstrap" (bootstrap
// makes the job running). Every call is appended to "calls".
class FakeLaunchctlTest : public ::testing::Test {
protected:
    FakeLaunchctlTest() {
        fs::create_directories(state);
        writeExecutable(tool, "#!/bin/sh\nd='" + state.string() + "'\n" + R"sh(echo "$*" >> "$d/calls"
case "$1" in
print-disabled) printf 'disabled services = {\n'; cat "$d/disabled" 2>/dev/null; printf '}\n'; exit 0;;
print) [ -f "$d/state" ] || exit 113; printf '%s = {\n\tstate = %s\n}\n' "$2" "$(cat "$d/state")"; exit 0;;
bootstrap) [ -f "$d/loads-on-bootstrap" ] && echo running > "$d/state"; exit 0;;
bootout) rm -f "$d/state"; exit 0;;
hang) exec sleep 10;;
flood) head -c 70000 /dev/zero | tr '\0' 'a'; exit 3;;
bad) printf 'ok\377'; exit 0;;
esac
exit 0
)sh");
        writeExecutable(program, "#!/bin/sh\nexit 0\n");
    }

    void set(const std::string& name, const std::string& text) { std::ofstream(state / name) << text; }

    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::ifstream in(state / "calls");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    long count(const std::string& call) {
        const auto all = calls();
        return std::count(all.begin(), all.end(), call);
    }

    platform::PlatformPaths paths() const {
        return {home.path(), home.sharedRoot(), home.temporaryRoot()};
    }

    std::shared_ptr<SystemRemoteHostAgentOperations> operations(core::Clock& commandClock = core::systemClock(),
                                                                std::optional<fs::path> bundleProgram = {}) {
        return std::make_shared<SystemRemoteHostAgentOperations>(
            std::make_shared<platform::SystemLaunchControl>(tool, commandClock), manager, paths(),
            bundleProgram ? bundleProgram : std::optional<fs::path>(program), trace);
    }

    lumorra::testing::TemporaryHome home;
    fs::path state = home.path() / "fake";
    fs::path tool = home.path() / "launchctl";
    fs::path program = home.path() / "Lumorra";
    std::shared_ptr<lumorra::testing::RecordingAgentServiceManager> manager =
        std::make_shared<lumorra::testing::RecordingAgentServiceManager>();
    std::shared_ptr<RecordingTrace> trace = std::make_shared<RecordingTrace>();
};

TEST_F(FakeLaunchctlTest, EvidenceFromTheServiceManagerDisabledListAndPrint) {
    struct Case {
        int managerStatus;
        std::string disabled;
        std::optional<std::string> state;
        E evidence;
    } cases[] = {
        {0, "", std::nullopt, E::missing},
        {0, "", "running", E::running},
        {0, "", "waiting", E::loaded},
        {2, "", "running", E::blocked},
        {1, "\t\"ai.lumorra.remote-host\" => true\n", "running", E::blocked},
        {0, "\t\"ai.lumorra.remote-host\" => false\n\t\"ai.lumorra.remote-lock\" => true\n", "running", E::running},
    };
    for (const Case& c : cases) {
        manager->statuses[hostPlist] = c.managerStatus;
        set("disabled", c.disabled);
        fs::remove(state / "state");
        if (c.state) set("state", *c.state);
        EXPECT_EQ(operations()->evidence(), c.evidence) << c.managerStatus << " " << c.disabled;
    }
    // A tool that cannot start leaves the job unobservable.
    fs::remove(tool);
    EXPECT_EQ(operations()->evidence(), E::unknown);
}

class WatchdogTest : public FakeLaunchctlTest {
protected:
    void passAt(double seconds) {
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)) -
                      (clock.uptime() - origin));
        service.maintain();
        clock.runUntilIdle();
    }
    long registrations() {
        const auto all = manager->recorded();
        return std::count(all.begin(), all.end(), std::string("register ") + hostPlist);
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    core::UptimePoint origin = clock.uptime();
    SystemRemoteHostAgentService service{operations(), runtime.blocking(), trace, clock};
};

TEST_F(WatchdogTest, AMissingJobIsRegisteredAtOnceThenAfter10_20And40Seconds) {
    service.registerAgent();
    clock.runUntilIdle();
    EXPECT_EQ(registrations(), 1);
    EXPECT_EQ(service.status(), MacLaunchAtLoginStatus::notRegistered);
    const std::pair<double, long> passes[] = {{9, 1}, {10, 2}, {29, 2}, {30, 3}, {69, 3}, {70, 4}};
    for (const auto& [at, expected] : passes) {
        passAt(at);
        EXPECT_EQ(registrations(), expected) << "at " << at;
    }
    // Each attempt found the job still missing after the service manager's registration and had no
    // executable bundle to fall back on: a failure the watchdog logs and retries.
    const auto lines = trace->recorded();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "remote-host maintenance recovery failed"), 4);
}

TEST_F(WatchdogTest, AWaitingJobIsKickstartedAndADisabledOneNeverRegistered) {
    set("state", "waiting");
    service.registerAgent();
    clock.runUntilIdle();
    EXPECT_EQ(count("kickstart " + target()), 1);
    EXPECT_EQ(service.status(), MacLaunchAtLoginStatus::enabled);

    fs::remove(state / "state");
    set("disabled", "\t\"ai.lumorra.remote-host\" => true\n");
    passAt(200);
    EXPECT_EQ(service.status(), MacLaunchAtLoginStatus::requiresApproval);
    EXPECT_EQ(registrations(), 0);
    EXPECT_EQ(count("bootstrap gui/" + std::to_string(::getuid()) + " " +
                    RemoteHostFallbackLaunchAgentPolicy::file(paths()).string()),
              0);
}

TEST_F(WatchdogTest, UnregisterForQuitStopsAlsoWhenTheWatchdogIsAlreadyOff) {
    service.unregisterAgent();
    clock.runUntilIdle();
    EXPECT_EQ(count("bootout " + target()), 1);
    service.unregisterAgent();
    clock.runUntilIdle();
    EXPECT_EQ(count("bootout " + target()), 1);
    service.unregisterForQuit();
    clock.runUntilIdle();
    EXPECT_EQ(count("bootout " + target()), 2);
}

TEST_F(FakeLaunchctlTest, ARegistrationLaunchdDoesNotShowFallsBackToTheJobFile) {
    set("loads-on-bootstrap", "");
    operations()->registerAgent();
    const fs::path file = home.path() / "Library/LaunchAgents/ai.lumorra.remote-host.plist";
    const std::string p = program.string();
    EXPECT_EQ(read(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n"
                          "\t<key>Label</key>\n\t<string>ai.lumorra.remote-host</string>\n"
                          "\t<key>Program</key>\n\t<string>" + p + "</string>\n"
                          "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + p + "</string>\n"
                          "\t\t<string>--remote-host</string>\n\t</array>\n"
                          "\t<key>KeepAlive</key>\n\t<true/>\n"
                          "\t<key>RunAtLoad</key>\n\t<true/>\n"
                          "\t<key>ThrottleInterval</key>\n\t<integer>5</integer>\n"
                          "</dict>\n"
                          "</plist>\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(count("bootstrap gui/" + std::to_string(::getuid()) + " " + file.string()), 1);
    EXPECT_EQ(manager->recorded(), (std::vector<std::string>{"status ai.lumorra.remote-host.plist",
                                                             "register ai.lumorra.remote-host.plist",
                                                             "status ai.lumorra.remote-host.plist"}));
    EXPECT_EQ(trace->recorded(), (std::vector<std::string>{"remote-host-agent fallback launchd smappservice_1"}));

    // Removal takes the job out of launchd, deletes the file and unregisters the service.
    operations()->unregisterAgent();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(count("bootout " + target()), 1);
    EXPECT_EQ(manager->recorded().back(), "unregister ai.lumorra.remote-host.plist");
    EXPECT_EQ(operations()->evidence(), E::missing);
}

TEST_F(FakeLaunchctlTest, FallbackFailuresCarryTheUnderlyingError) {
    // No executable: the registration's own error.
    manager->registerError = std::make_exception_ptr(platform::PlatformError("SMAppServiceErrorDomain", 7));
    try {
        operations(core::systemClock(), home.path() / "absent")->registerAgent();
        ADD_FAILURE() << "registered";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.errorCode(), 7);
    }
    // The job does not appear after its bootstrap: "did not load".
    manager->registerError = nullptr;
    try {
        operations()->registerAgent();
        ADD_FAILURE() << "registered";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.domain(), "SMAppServiceErrorDomain");
        EXPECT_EQ(e.errorCode(), 1);
    }
    EXPECT_TRUE(trace->recorded().empty());
    // That attempt left its file, as launchd may still read it; the next one writes it again.
    EXPECT_TRUE(fs::remove(home.path() / "Library/LaunchAgents/ai.lumorra.remote-host.plist"));
    // A failed registration that now waits for the user's approval is no failure and writes nothing.
    struct Approval final : platform::AgentServiceManager {
        int calls = 0;
        int status(std::string_view) override { return ++calls > 1 ? requiresApproval : notRegistered; }
        void registerService(std::string_view) override { throw platform::PlatformError("SMAppServiceErrorDomain", 9); }
        void unregisterService(std::string_view) override {}
    };
    auto approval = std::make_shared<Approval>();
    SystemRemoteHostAgentOperations waiting(std::make_shared<platform::SystemLaunchControl>(tool), approval, paths(),
                                            program, trace);
    EXPECT_NO_THROW(waiting.registerAgent());
    EXPECT_EQ(approval->calls, 2);
    EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents/ai.lumorra.remote-host.plist"));
}

TEST_F(FakeLaunchctlTest, CommandsKeep65536BytesRepairUtf8AndFailWhenTheyCannotRun) {
    const auto ops = operations();
    const auto flood = ops->command({"flood"});
    EXPECT_EQ(flood.status, 3);
    EXPECT_EQ(flood.output, std::string(65536, 'a'));
    EXPECT_EQ(ops->command({"bad"}), (SystemRemoteHostAgentOperations::Command{0, "ok\xEF\xBF\xBD"}));
    fs::remove(tool);
    EXPECT_EQ(ops->command({"print-disabled", "gui/1"}), (SystemRemoteHostAgentOperations::Command{-1, ""}));
}

TEST_F(FakeLaunchctlTest, ACommandThatHangsIsKilledAfterTwoSeconds) {
    lumorra::testing::ManualClock clock;
    const auto ops = operations(clock);
    std::optional<SystemRemoteHostAgentOperations::Command> result;
    std::thread caller([&] { result = ops->command({"hang"}); });
    ASSERT_TRUE(lumorra::testing::eventually([&] { return clock.pendingWaits() == 1; }));
    clock.advance(1999ms);
    EXPECT_EQ(clock.pendingWaits(), 1u);
    clock.advance(1ms);
    caller.join();
    EXPECT_EQ(result, (SystemRemoteHostAgentOperations::Command{-1, ""}));
}

TEST(SystemRemoteLockAgentServiceTest, StatusByNumberAndTheServiceManagersErrorsUnchanged) {
    auto manager = std::make_shared<lumorra::testing::RecordingAgentServiceManager>();
    SystemRemoteLockAgentService service(manager);
    const std::pair<int, MacLaunchAtLoginStatus> cases[] = {
        {0, MacLaunchAtLoginStatus::notRegistered}, {1, MacLaunchAtLoginStatus::enabled},
        {2, MacLaunchAtLoginStatus::requiresApproval}, {3, MacLaunchAtLoginStatus::notFound},
        {4, MacLaunchAtLoginStatus::notFound}, {-1, MacLaunchAtLoginStatus::notFound}};
    for (const auto& [number, status] : cases) {
        manager->statuses["ai.lumorra.remote-lock.plist"] = number;
        EXPECT_EQ(service.status(), status) << number;
    }
    service.registerAgent();
    service.unregisterForQuit();
    service.maintain();
    EXPECT_EQ(manager->recorded().back(), "unregister ai.lumorra.remote-lock.plist");
    EXPECT_EQ(manager->recorded()[manager->recorded().size() - 2], "register ai.lumorra.remote-lock.plist");
    manager->registerError = std::make_exception_ptr(platform::PlatformError("SMAppServiceErrorDomain", 11));
    try {
        service.registerAgent();
        ADD_FAILURE() << "registered";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.errorCode(), 11);
    }
}

}  // namespace
}  // namespace lumorra::mackit
