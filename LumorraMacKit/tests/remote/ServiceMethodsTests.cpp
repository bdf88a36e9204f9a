#include "LumorraMacKit/remote/ServiceMethods.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/remote/LiveRemoteHostService.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"
#include "tests/support/MethodCalls.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <deque>
#include <map>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::errorOutcome;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;
using Status = MacLaunchAtLoginStatus;

const std::string kHostLabel = "ai.lumorra.remote-host";
const std::string kLockLabel = "ai.lumorra.remote-lock";

// Records every call in `events` ("register remote-host", ...); each operation fails when told to.
class FakeAgent final : public MacRemoteLockAgentServing {
public:
    FakeAgent(std::string name, std::vector<std::string>& events) : name_(std::move(name)), events_(events) {}

    Status status() override { return current; }
    void registerAgent() override { act("register", registerFailure); }
    void unregisterAgent() override { act("unregister", unregisterFailure); }
    void unregisterForQuit() override { act("unregisterForQuit", quitFailure); }
    void maintain() override { events_.push_back("maintain " + name_); }
    core::asio::awaitable<void> drain() override {
        events_.push_back("drain " + name_);
        co_return;
    }

    Status current = Status::notRegistered;
    std::exception_ptr registerFailure;
    std::exception_ptr unregisterFailure;
    std::exception_ptr quitFailure;

private:
    void act(const std::string& what, const std::exception_ptr& failure) {
        events_.push_back(what + " " + name_);
        if (failure) std::rethrow_exception(failure);
    }
    std::string name_;
    std::vector<std::string>& events_;
};

class RecordingTrace final : public host::HostDiagLog {
public:
    void log(std::string_view message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

std::string loadedJob(const std::string& program, const std::string& argument) {
    return "gui/501/job = {\n\tprogram = " + program + "\n\targuments = {\n\t\t" + program + "\n\t\t" + argument +
           "\n\t}\n\tstate = running\n}\n";
}

class ServiceMethodsTest : public ::testing::Test {
protected:
    ServiceMethodsTest() { rebuild(); }
    ~ServiceMethodsTest() override { clock.runUntilIdle(); }

    void rebuild() {
        ServiceMethods::Ports ports{
            .services = services,
            .inspectQuitJob = [this](std::string label, core::Duration timeout) { return inspect(label, timeout); },
            .environment = [this](std::string_view name) -> std::optional<std::string> {
                const auto found = environment.find(std::string(name));
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            .systemLog = systemLog,
            .trace = trace,
            .clock = &clock,
        };
        methods = ServiceMethods::handlers(std::move(ports), runtime.main());
    }

    core::asio::awaitable<std::optional<LaunchctlPrint>> inspect(std::string label, core::Duration timeout) {
        inspections.emplace_back(label, timeout);
        std::deque<std::optional<LaunchctlPrint>>& queue = jobs[label];
        if (queue.empty()) co_return LaunchctlPrint{113, ""};
        std::optional<LaunchctlPrint> next = queue.front();
        if (queue.size() > 1) queue.pop_front();  // the last answer stays
        co_return next;
    }

    std::shared_ptr<std::optional<MethodOutcome>> start(const std::string& method, NativeJSON params) {
        auto outcome = std::make_shared<std::optional<MethodOutcome>>();
        boost::asio::co_spawn(runtime.main(), methods.at(method)(std::move(params), NativeEvents{}),
                              [outcome, method](std::exception_ptr error, NativeJSON value) {
                                  *outcome = error ? errorOutcome(NativeErrorCode::replyCode(method, error))
                                                   : resultOutcome(std::move(value));
                              });
        clock.runUntilIdle();
        return outcome;
    }
    MethodOutcome call(const std::string& method, NativeJSON params = Object{}) {
        const auto outcome = start(method, std::move(params));
        EXPECT_TRUE(outcome->has_value()) << method << " did not finish";
        return outcome->value_or(errorOutcome("unfinished"));
    }

    void bothRunning() {
        jobs[kHostLabel] = {LaunchctlPrint{0, loadedJob("/Applications/Lumorra.app/Contents/MacOS/LumorraNative",
                                                        "--remote-host")},
                            LaunchctlPrint{113, ""}};
        jobs[kLockLabel] = {LaunchctlPrint{0, loadedJob("/Applications/Lumorra.app/Contents/MacOS/Lumorra",
                                                        "--remote-agent")},
                            LaunchctlPrint{113, ""}};
    }
    std::vector<std::string> eventsStarting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& event : events) {
            if (std::string_view(event).starts_with(prefix)) found.push_back(event);
        }
        return found;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::vector<std::string> events;
    std::shared_ptr<FakeAgent> host = std::make_shared<FakeAgent>("remote-host", events);
    std::shared_ptr<FakeAgent> lock = std::make_shared<FakeAgent>("remote-lock", events);
    ServiceMethods::Services services{{NativeAgentService::remoteHost, host}, {NativeAgentService::remoteLock, lock}};
    std::map<std::string, std::deque<std::optional<LaunchctlPrint>>> jobs;
    std::vector<std::pair<std::string, core::Duration>> inspections;
    std::map<std::string, std::string> environment{{"LUMORRA_APP_OWNS_BRIDGES", "1"}};
    std::shared_ptr<lumorra::testing::RecordingSystemLog> systemLog =
        std::make_shared<lumorra::testing::RecordingSystemLog>();
    std::shared_ptr<RecordingTrace> trace = std::make_shared<RecordingTrace>();
    NativeMethodTable methods;
};

TEST_F(ServiceMethodsTest, StatusMaintainsDrainsAndAnswersTheStatusText) {
    for (Status status : {Status::notRegistered, Status::enabled, Status::requiresApproval, Status::notFound}) {
        lock->current = status;
        EXPECT_EQ(call("service.status", Object{{"name", "remote-lock"}}),
                  resultOutcome(std::string(macLaunchAtLoginStatusText(status))));
    }
    EXPECT_EQ(macLaunchAtLoginStatusText(Status::requiresApproval), "requiresApproval");
    events.clear();
    call("service.status", Object{{"name", "remote-host"}});
    EXPECT_EQ(events, (std::vector<std::string>{"maintain remote-host", "drain remote-host"}));
}

TEST_F(ServiceMethodsTest, TheHostsStatusComesFromAFreshObservationMadeByTheDrain) {
    RemoteHostServiceEvidence evidence = RemoteHostServiceEvidence::unknown;
    host->current = Status::notFound;  // what the registration says
    services[NativeAgentService::remoteHost] =
        std::make_shared<LiveRemoteHostService>(host, [&evidence] { return evidence; }, runtime.blocking());
    rebuild();
    const std::pair<RemoteHostServiceEvidence, std::string> cases[] = {
        {RemoteHostServiceEvidence::unknown, "notFound"},
        {RemoteHostServiceEvidence::running, "enabled"},
        {RemoteHostServiceEvidence::loaded, "enabled"},
        {RemoteHostServiceEvidence::blocked, "requiresApproval"},
        {RemoteHostServiceEvidence::missing, "notRegistered"},
    };
    for (const auto& [observed, text] : cases) {
        SCOPED_TRACE(text);
        evidence = observed;
        EXPECT_EQ(call("service.status", Object{{"name", "remote-host"}}), resultOutcome(text));
    }
}

TEST_F(ServiceMethodsTest, OnlyTheExactNameOfAServiceInTheTableIsATarget) {
    services.erase(NativeAgentService::remoteLock);
    rebuild();
    for (const NativeJSON& params :
         {NativeJSON(nullptr), NativeJSON(Object{}), NativeJSON(Object{{"name", "Remote-Host"}}),
          NativeJSON(Object{{"name", " remote-host"}}), NativeJSON(Object{{"name", 1}}),
          NativeJSON(Object{{"name", "remote-lock"}})}) {
        SCOPED_TRACE(params.toJson().dump());
        for (const char* method : {"service.status", "service.register", "service.unregister"}) {
            EXPECT_EQ(call(method, params), errorOutcome("service_name_invalid"));
        }
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(ServiceMethodsTest, RegistrationFailures) {
    lock->registerFailure = std::make_exception_ptr(platform::PlatformError("SMAppServiceErrorDomain", 1));
    lock->unregisterFailure = std::make_exception_ptr(std::runtime_error("gone"));
    lock->current = Status::notFound;
    EXPECT_EQ(call("service.register", Object{{"name", "remote-lock"}}), resultOutcome("notFound"));
    EXPECT_EQ(call("service.unregister", Object{{"name", "remote-lock"}}), resultOutcome("notFound"));
    EXPECT_EQ(trace->lines, (std::vector<std::string>{"remote-lock-agent register failed smappservice_1",
                                                      "remote-lock-agent unregister failed remote_host_setup_failed"}));

    host->registerFailure = std::make_exception_ptr(std::runtime_error("no"));
    host->unregisterFailure = host->registerFailure;
    EXPECT_EQ(call("service.register", Object{{"name", "remote-host"}}), errorOutcome("service_register_failed"));
    EXPECT_EQ(call("service.unregister", Object{{"name", "remote-host"}}), errorOutcome("service_unregister_failed"));
    EXPECT_EQ(trace->lines.size(), 2u);

    host->registerFailure = nullptr;
    host->current = Status::enabled;
    events.clear();
    EXPECT_EQ(call("service.register", Object{{"name", "remote-host"}}), resultOutcome("enabled"));
    EXPECT_EQ(events, (std::vector<std::string>{"register remote-host", "drain remote-host"}));
}

TEST_F(ServiceMethodsTest, AQuitStopNeedsTheAppToOwnItsJobs) {
    environment.erase("LUMORRA_APP_OWNS_BRIDGES");
    EXPECT_EQ(call("service.stopForQuit"), errorOutcome("desktop_job_inspect:ai.lumorra.remote-host"));
    environment["LUMORRA_APP_OWNS_BRIDGES"] = "true";
    EXPECT_EQ(call("service.stopForQuit"), errorOutcome("desktop_job_inspect:ai.lumorra.remote-host"));
    EXPECT_TRUE(inspections.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(ServiceMethodsTest, TheQuitTimeoutIsClampedToOneMillisecondAndTenSeconds) {
    const std::pair<NativeJSON, core::Duration> cases[] = {
        {Object{{"timeoutMs", 0}}, 1ms},     {Object{{"timeoutMs", -5}}, 1ms},     {Object{{"timeoutMs", 500}}, 500ms},
        {Object{{"timeoutMs", 50000}}, 750ms}, {Object{{"timeoutMs", 2.5}}, 750ms}, {nullptr, 750ms},
    };
    for (const auto& [params, firstLimit] : cases) {
        SCOPED_TRACE(params.toJson().dump());
        inspections.clear();
        EXPECT_EQ(call("service.stopForQuit", params), resultOutcome(nullptr));
        ASSERT_FALSE(inspections.empty());
        EXPECT_EQ(inspections[0], std::make_pair(kLockLabel, firstLimit));
        call("service.cancelPreparedQuit");
    }
}

TEST_F(ServiceMethodsTest, AJobStillLoadedAtTheDeadlineFailsTheStop) {
    bothRunning();
    jobs[kLockLabel].pop_back();  // the lock agent's job never goes away
    const auto outcome = start("service.stopForQuit", Object{{"timeoutMs", 50000}});
    clock.advance(9'800ms);
    EXPECT_FALSE(outcome->has_value());
    clock.advance(300ms);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, errorOutcome("desktop_job_stop:ai.lumorra.remote-lock"));
    EXPECT_EQ(systemLog->entries(),
              (std::vector<lumorra::testing::RecordingSystemLog::Entry>{
                  {platform::SystemLog::Level::error, "desktop-quit", "macOS quit: desktop_job_stop:ai.lumorra.remote-lock"}}));
    for (const auto& [label, limit] : inspections) EXPECT_LE(limit, ServiceMethods::inspectionLimit);
}

TEST_F(ServiceMethodsTest, AJobThatIsNotTheInstalledAppIsNeverTouched) {
    const std::pair<std::string, std::string> jobsOfOthers[] = {
        {"/opt/Lumorra.app/Contents/MacOS/LumorraNative", "--remote-host"},
        {"/Applications/Lumorra.app/Contents/MacOS/LumorraHelper", "--remote-host"},
        {"/Applications/Lumorra.app/Contents/MacOS/LumorraNative", "--remote-agent"},
    };
    for (const auto& [program, argument] : jobsOfOthers) {
        SCOPED_TRACE(program + " " + argument);
        jobs[kHostLabel] = {LaunchctlPrint{0, loadedJob(program, argument)}};
        EXPECT_EQ(call("service.stopForQuit"), errorOutcome("desktop_job_inspect:ai.lumorra.remote-host"));
        call("service.cancelPreparedQuit");
    }
    jobs[kHostLabel] = {std::nullopt};
    EXPECT_EQ(call("service.stopForQuit"), errorOutcome("desktop_job_inspect:ai.lumorra.remote-host"));
    EXPECT_TRUE(eventsStarting("unregister").empty());
}

TEST_F(ServiceMethodsTest, WithNothingRunningOnlyTheHostAgentIsStoppedAndNothingIsRestored) {
    EXPECT_EQ(call("service.stopForQuit"), resultOutcome(nullptr));
    EXPECT_EQ(eventsStarting("unregister"), std::vector<std::string>{"unregisterForQuit remote-host"});
    events.clear();
    EXPECT_EQ(call("service.cancelPreparedQuit", Object{{"restore", true}}), resultOutcome(nullptr));
    EXPECT_TRUE(events.empty());
}

TEST_F(ServiceMethodsTest, RestoringBringsTheHostAgentBackFirst) {
    bothRunning();
    EXPECT_EQ(call("service.stopForQuit"), resultOutcome(nullptr));
    EXPECT_EQ(eventsStarting("unregister"),
              (std::vector<std::string>{"unregisterForQuit remote-host", "unregisterForQuit remote-lock"}));
    EXPECT_EQ(call("service.cancelPreparedQuit", Object{{"restore", true}}), resultOutcome(nullptr));
    EXPECT_EQ(eventsStarting("register"), (std::vector<std::string>{"register remote-host", "register remote-lock"}));
}

TEST_F(ServiceMethodsTest, ARegisteredLockAgentIsStoppedAndAFailedRestoreNamesTheFirstFailure) {
    lock->current = Status::requiresApproval;
    host->registerFailure = std::make_exception_ptr(std::runtime_error("no"));
    lock->registerFailure = host->registerFailure;
    jobs[kHostLabel] = {LaunchctlPrint{0, loadedJob("/Applications/Lumorra.app/Contents/MacOS/LumorraElectron",
                                                    "--remote-host")},
                        LaunchctlPrint{113, ""}};
    EXPECT_EQ(call("service.stopForQuit"), resultOutcome(nullptr));
    EXPECT_EQ(call("service.cancelPreparedQuit", Object{{"restore", true}}),
              errorOutcome("desktop_job_restore:ai.lumorra.remote-host"));
    EXPECT_EQ(eventsStarting("register"), (std::vector<std::string>{"register remote-host", "register remote-lock"}));
}

TEST_F(ServiceMethodsTest, AFailedUnregisterStopsTheQuitAndKeepsWhatWasNoted) {
    bothRunning();
    lock->quitFailure = std::make_exception_ptr(std::runtime_error("busy"));
    EXPECT_EQ(call("service.stopForQuit"), errorOutcome("desktop_job_stop:ai.lumorra.remote-lock"));
    EXPECT_EQ(call("service.cancelPreparedQuit", Object{{"restore", true}}), resultOutcome(nullptr));
    EXPECT_EQ(eventsStarting("register"), (std::vector<std::string>{"register remote-host", "register remote-lock"}));
}

TEST_F(ServiceMethodsTest, APreparedQuitAnswersAgainUntilItIsCancelled) {
    EXPECT_EQ(call("service.stopForQuit"), resultOutcome(nullptr));
    const std::size_t inspected = inspections.size();
    EXPECT_EQ(call("service.stopForQuit", Object{{"timeoutMs", 1}}), resultOutcome(nullptr));
    EXPECT_EQ(inspections.size(), inspected);

    // A cancel without "restore" forgets what was noted.
    bothRunning();
    EXPECT_EQ(call("service.cancelPreparedQuit"), resultOutcome(nullptr));
    EXPECT_EQ(call("service.stopForQuit"), resultOutcome(nullptr));
    EXPECT_GT(inspections.size(), inspected);
    EXPECT_EQ(call("service.cancelPreparedQuit", "restore"), resultOutcome(nullptr));
    events.clear();
    EXPECT_EQ(call("service.cancelPreparedQuit", Object{{"restore", true}}), resultOutcome(nullptr));
    EXPECT_TRUE(eventsStarting("register").empty());
}

TEST_F(ServiceMethodsTest, ACancelWaitsForTheStopInFlight) {
    bothRunning();
    jobs[kLockLabel] = {jobs[kLockLabel].front(), jobs[kLockLabel].front(), LaunchctlPrint{113, ""}};
    const auto stop = start("service.stopForQuit", nullptr);
    const auto joined = start("service.stopForQuit", nullptr);
    const auto cancel = start("service.cancelPreparedQuit", Object{{"restore", true}});
    EXPECT_FALSE(stop->has_value() || joined->has_value() || cancel->has_value());
    clock.advance(100ms);
    ASSERT_TRUE(stop->has_value() && joined->has_value() && cancel->has_value());
    EXPECT_EQ(**stop, resultOutcome(nullptr));
    EXPECT_EQ(**joined, resultOutcome(nullptr));
    EXPECT_EQ(**cancel, resultOutcome(nullptr));
    EXPECT_EQ(eventsStarting("register"), (std::vector<std::string>{"register remote-host", "register remote-lock"}));
}

TEST(ServiceMethodsProgram, WithoutAJobSupervisorNothingIsRegistered) {
    const lumorra::testing::TemporaryHome home;
    // A runtime folder of its own, where no supervisor listens.
    const std::optional<std::string> previous =
        std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", home.temporaryRoot().c_str(), 1);
    lumorra::testing::ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"});
    if (previous) {
        ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The host job is unobservable; the lock job's file is there, but nothing has it loaded.
    const std::pair<std::string, std::string> requests[] = {
        {R"({"id":1,"method":"service.status","params":{"name":"remote-host"}})", R"("notRegistered")"},
        {R"({"id":2,"method":"service.status","params":{"name":"remote-lock"}})", R"("notRegistered")"},
    };
    for (const auto& [request, result] : requests) {
        SCOPED_TRACE(request);
        ASSERT_TRUE(server.write(request + "\n"));
        const auto line = server.readLine();
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(nlohmann::json::parse(*line)["result"], nlohmann::json::parse(result)) << *line;
    }
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace lumorra::mackit
