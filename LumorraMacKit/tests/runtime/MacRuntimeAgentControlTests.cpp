/*
 * Drives a real MacRuntime with recording services and a manual clock through starting, stopping
 * and exiting agent control, and through starting a terminal host. Runtime calls queue work on the
 * main context, so a test makes its calls, lets the clock run until idle and then compares the
 * event list, the log and the runtime's state. Switches on the services, such as a failing start,
 * must be set before the runtime builds the object concerned. Time passes only when a test
 * advances the clock, which lets the exit timeout be checked exactly.
 */
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraMacKit/runtime/SystemMacAppRelauncher.h"
#include "LumorraMacKit/runtime/SystemMacRemoteHostRecycler.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraMacKit/feedback/MacRuntimeAccountScope.h"
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"
#include "tests/runtime/MacAgentControlDoubles.h"
#include "tests/runtime/MacRuntimeBench.h"
#include "tests/support/UnavailableHostControlPlane.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using namespace runtime_doubles;
using lumorra::testing::TestTask;
using Reason = protocol::AgentControlReason;

// Challenges answered at once, presence leaves counted; everything else unavailable.
class CountingPresence final : public lumorra::testing::UnavailableHostControlPlane {
public:
    core::asio::awaitable<host::HostAuthenticationChallenge> startAuthentication(host::HostCredential) override {
        co_return host::HostAuthenticationChallenge{"challenge-0000000001", "nonce", 4'000'000'000'000};
    }
    core::asio::awaitable<void> leavePresence(host::HostAuthenticationProof) override {
        ++leaves;
        co_return;
    }
    // Compared by the exit tests to see whether a presence was left, and how often.
    int leaves = 0;
};

// Holds the services and sessions next to the runtime so that tests can inspect both sides. The
// runtime is not built on construction: a test first adjusts the services and then calls make().
class MacRuntimeAgentControlTest : public ::testing::Test, protected MacRuntimeBench {
protected:
    // Sessions end first and their work runs out, then the runtime goes and whatever its
    // destruction queued runs out too. This has to happen here, while the members and the bench's
    // clock still exist.
    ~MacRuntimeAgentControlTest() override {
        for (const auto& session : sessions) session->end("test_over", false);
        clock.runUntilIdle();
        built.reset();
        clock.runUntilIdle();
    }

    // Replaces the runtime with one of the given process role. The services pointers are copied
    // into the environment, so changing them afterwards does not reach a runtime already built.
    void make(std::optional<MacRemoteProcessRole> kind = MacRemoteProcessRole::host,
              std::optional<platform::PlatformPaths> paths = std::nullopt) {
        auto presence = std::make_unique<CountingPresence>();
        // Taken before ownership moves into the runtime, and valid only as long as the presence
        // object lives there.
        leaves = presence.get();
        // The local variable hides the bench's function of the same name, so the call needs
        // this->.
        MacRuntimeEnvironment environment = this->environment();
        if (paths) environment.paths = *paths;
        environment.agentControlServices = services;
        environment.terminalHostServices = terminals;
        built = std::make_shared<MacRuntime>(
            std::make_shared<lumorra::testing::FixedHostPermissions>(), store,
            std::make_shared<UnusedEnrollmentService>(), std::move(presence), nullptr,
            MacRuntime::FeedbackClock{}, std::make_shared<IdleLaunchAtLogin>(), std::make_shared<IdleAgentService>(),
            std::make_shared<IdleAgentService>(), std::make_shared<IdleStatusStore>(),
            std::make_shared<SystemMacRemoteHostRecycler>(), std::make_shared<CountingPrewarmer>(), kind,
            MacRuntime::defaultPresenceInterval, std::make_shared<SystemMacAppRelauncher>(),
            std::make_shared<FakePowerBackend>(), std::make_shared<NeverLocks>(), std::make_shared<AlwaysAwake>(), false,
            std::move(environment));
    }
    std::shared_ptr<FakeSession> adoptSession(const std::string& id) {
        auto session = std::make_shared<FakeSession>(MacRemoteSessionRequest{});
        // Kept so that the destructor can end each session, including those a test leaves open.
        sessions.push_back(session);
        built->adoptSession(session, id);
        return session;
    }

    std::shared_ptr<RecordingAgentControlServices> services = std::make_shared<RecordingAgentControlServices>();
    // Not owned; null until make() has run.
    CountingPresence* leaves = nullptr;
    std::shared_ptr<RecordingTerminalHostServices> terminals = std::make_shared<RecordingTerminalHostServices>();
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::shared_ptr<MacRuntime> built;
};

TEST_F(MacRuntimeAgentControlTest, StartsAndStopsRunInTheOrderAsked) {
    make();
    // Five calls, of which three take effect: start, stop, start. A start while already wanted and
    // a stop while already stopped queue nothing, which is why signedOut does not appear in the
    // events.
    built->startAgentControl(model);
    built->startAgentControl(model);  // already wanted
    built->stopAgentControl(Reason::remoteAccessOff);
    built->stopAgentControl(Reason::signedOut);  // already stopped
    built->startAgentControl(model);
    EXPECT_TRUE(services->events.empty()) << "the chain runs on the main context, not inside the call";
    clock.runUntilIdle();

    // The agent is told the reason before its server stops, and the second start waits for that
    // stop. Server 1 is not reused: the next start asks for a new one, which gets number 2.
    EXPECT_EQ(services->events, (std::vector<std::string>{"server 1 start", "agent 1 endAll remoteAccessOff",
                                                          "server 1 stop", "server 2 start"}));
    EXPECT_EQ(services->agents.size(), 2u) << "the second start builds new coordinators";
    EXPECT_TRUE(built->agentControlServed());
    ASSERT_EQ(services->paths.size(), 2u);
    // Paths, requirements and intervals are stored in call order, so index 0 belongs to the first
    // start.
    EXPECT_EQ(services->paths[0], home.path() / ".lumorra/remote-host/agent-control.sock");
    EXPECT_EQ(services->requirements[0],
              host::HostAgentPeerPolicy::requirement(host::HostAgentPeerPolicy::teamId,
                                                     host::HostAgentPeerPolicy::identifiers()));
    EXPECT_EQ(services->intervals[0], std::make_pair(core::Duration(1s), core::Duration(20s)));
}

TEST_F(MacRuntimeAgentControlTest, AStopWithoutAStartQueuesNothing) {
    make();
    built->stopAgentControl(Reason::hostRestarted);
    // Without an earlier start not even an empty step is queued, so there is no chain at all.
    EXPECT_FALSE(built->agentControlChain());
    clock.runUntilIdle();
    EXPECT_TRUE(services->events.empty());
}

TEST_F(MacRuntimeAgentControlTest, AFailedServerStartStaysWantedUntilAStopAndANewStart) {
    services->failStart = true;
    make();
    built->startAgentControl(model);
    clock.runUntilIdle();
    EXPECT_FALSE(built->agentControlServed());
    // Being wanted and being served are separate: the failure clears only the second. The wish
    // remains, so another start does nothing until a stop has withdrawn it.
    EXPECT_TRUE(built->agentControlWanted());
    EXPECT_EQ(log->count("agent control socket unavailable"), 1);

    built->startAgentControl(model);
    clock.runUntilIdle();
    EXPECT_EQ(services->paths.size(), 1u) << "still wanted: a second start is a no-op";

    // Read when the next server is built, so the start below gets a working one.
    services->failStart = false;
    built->stopAgentControl(Reason::remoteAccessOff);
    built->startAgentControl(model);
    clock.runUntilIdle();
    EXPECT_TRUE(built->agentControlServed());
    // Server 1 failed, so the stop has nothing to end and adds neither an endAll nor a server
    // stop. The new server is number 2 because the failed one was counted.
    EXPECT_EQ(services->events, (std::vector<std::string>{"server 1 start", "server 2 start"}))
        << "nothing was served, so the stop ends nothing";
}

TEST_F(MacRuntimeAgentControlTest, WithoutServicesTheSocketIsUnavailable) {
    // Must come before make(), which copies the pointer into the environment.
    services = nullptr;
    make();
    built->startAgentControl(model);
    clock.runUntilIdle();
    EXPECT_FALSE(built->agentControlServed());
    EXPECT_EQ(log->count("agent control socket unavailable"), 1);
}

TEST_F(MacRuntimeAgentControlTest, AHomeTooDeepForASocketServesNothingAndSaysNothing) {
    // "/.lumorra/remote-host/agent-control.sock" is 40 bytes: this home makes the path 104.
    const std::string prefix = home.path().string() + "/";
    // Leaves room for at least one 'h', so that the directory name added below is not empty.
    ASSERT_LT(prefix.size(), 64u);
    // Fills the home up to exactly 64 bytes: a prefix of 20 bytes gets 44 times 'h'. With the 40
    // bytes that follow it, the socket path comes to 104.
    const std::filesystem::path deep = prefix + std::string(64 - prefix.size(), 'h');
    ASSERT_EQ((deep / ".lumorra/remote-host/agent-control.sock").string().size(), 104u);
    make(MacRemoteProcessRole::host, platform::PlatformPaths(deep, home.sharedRoot(), home.temporaryRoot()));
    built->startAgentControl(model);
    clock.runUntilIdle();
    // No server was even requested. Unlike the failures in the tests above, this one leaves no log
    // line either.
    EXPECT_TRUE(services->paths.empty());
    EXPECT_EQ(log->countStartingWith("agent control"), 0);
}

TEST_F(MacRuntimeAgentControlTest, DependenciesReadTheModelAndTheActiveSession) {
    make();
    built->startAgentControl(model);
    clock.runUntilIdle();
    ASSERT_EQ(services->agents.size(), 1u);
    // These are the functions the runtime handed to its coordinator; calling them here reads the
    // runtime's state as the coordinator would.
    const MacAgentControlDependencies& dependencies = services->agents[0]->dependencies;
    EXPECT_TRUE(dependencies.cloud);
    EXPECT_TRUE(dependencies.power);
    // The answer comes from a coroutine, so it is spawned on the main context and the clock has to
    // run before the value can be read.
    const auto remoteAccess = [&] {
        TestTask<std::string> read(runtime.main(), dependencies.remoteAccess());
        clock.runUntilIdle();
        return read.value();
    };
    const auto humanSession = [&] {
        TestTask<bool> read(runtime.main(), dependencies.humanSessionActive());
        clock.runUntilIdle();
        return read.value();
    };
    EXPECT_EQ(remoteAccess(), "ready");
    EXPECT_FALSE(humanSession());
    // A session adopted after the start is seen too, so the dependency looks at the current state
    // and not at a copy made when it was built.
    adoptSession("s1");
    EXPECT_TRUE(humanSession());
    // Drops the test's hold on the model. The dependency must not keep it alive, otherwise the
    // answer would still be "ready".
    model.reset();
    EXPECT_EQ(remoteAccess(), "off") << "a model that is gone";
}

TEST(MacRuntimeAgentControlTerms, RemoteAccessStateFollowsTheModelInOrder) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    MacAppModel model(OnlinePhase{}, true, std::make_shared<lumorra::testing::MemoryUserDefaults>(), clock);
    EXPECT_EQ(MacRuntime::remoteAccessState(nullptr), "off");
    EXPECT_EQ(MacRuntime::remoteAccessState(&model), "ready");
    // Nothing is undone between the steps, so each answer outranks the ones before it: a missing
    // permission beats ready, no intent beats the missing permission, and a pause beats no intent.
    model.setMissingPermissions({MacPermission::accessibility});
    EXPECT_EQ(MacRuntime::remoteAccessState(&model), "needs_permission");
    model.setRemoteAccessIntent(false);
    EXPECT_EQ(MacRuntime::remoteAccessState(&model), "off");
    model.setRemoteAccessPausedByUser(true);
    EXPECT_EQ(MacRuntime::remoteAccessState(&model), "paused");
}

TEST(MacRuntimeAgentControlTerms, SessionCloseCodesMapToAnEndReason) {
    // The last row is the empty code, which counts as access being switched off.
    const std::vector<std::pair<std::string, Reason>> table{
        {"host_terminated", Reason::hostRestarted},      {"host_restarting", Reason::hostRestarted},
        {"host_credential_revoked", Reason::signedOut},  {"remote_access_signed_out", Reason::signedOut},
        {"remote_access_disabled", Reason::remoteAccessOff}, {"", Reason::remoteAccessOff},
    };
    for (const auto& [code, reason] : table) EXPECT_EQ(MacRuntime::agentControlEndReason(code), reason) << code;
}

TEST(MacRuntimeAgentControlTerms, AppFramesGoToAppControlAndEveryOtherFrameToAgentControl) {
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::vector<std::string> events;
    // The coordinator keeps a reference to the local event list, so the list is declared first and
    // outlives it. Without a hang clock it answers at once.
    auto agent = std::make_shared<RecordingAgentCoordinator>(1, events, MacAgentControlDependencies{}, nullptr);
    const MacAgentControlFrameHandler handler =
        MacRuntime::agentControlRouter(agent, std::make_shared<RecordingAppCoordinator>());
    // Only a JSON object whose "op" is a string beginning with "app_" goes to app control; the
    // bare prefix is enough. A number as op, another key, an array, a plain string, an empty frame
    // and an object without its closing brace all go to agent control, so a frame that cannot be
    // read still gets a reply.
    const std::vector<std::pair<std::string, char>> table{
        {R"({"op":"app_targets"})", 'p'}, {R"({"op":"app_"})", 'p'},     {R"({"op":"hello"})", 'a'},
        {R"({"op":"xapp_targets"})", 'a'}, {R"({"op":5})", 'a'},          {R"({"kind":"app_targets"})", 'a'},
        {"[1]", 'a'},                      {R"("x")", 'a'},               {R"({"op":"app_targets")", 'a'},
        {"", 'a'},
    };
    for (const auto& [frame, by] : table) {
        TestTask<std::optional<MacAgentControlBytes>> reply(
            runtime.main(), handler(MacAgentControlBytes(frame.begin(), frame.end()), nullptr));
        clock.runUntilIdle();
        // The single byte of the reply names the coordinator that answered.
        EXPECT_EQ(reply.value(), std::optional<MacAgentControlBytes>(MacAgentControlBytes{static_cast<std::uint8_t>(by)}))
            << frame;
    }
}

TEST_F(MacRuntimeAgentControlTest, ExitWithNothingRunningWritesOneLineAndDoesNotWait) {
    make();
    TestTask<void> exit(runtime.main(), built->prepareForAgentExit());
    clock.runUntilIdle();
    // The clock ran only what was ready and was not advanced, so an exit with nothing to end does
    // not use up its time limit.
    EXPECT_TRUE(exit.succeeded()) << "no time had to pass";
    EXPECT_EQ(log->count("remote agent exiting active=false"), 1);
    // Together with the line above, this shows that no second exit line with another ending was
    // written.
    EXPECT_EQ(log->countStartingWith("remote agent exiting"), 1);
    EXPECT_TRUE(built->agentExiting());
    EXPECT_FALSE(built->availabilityTask());
    EXPECT_FALSE(built->agentControlChain()) << "nothing was served, so no stop is queued";
}

TEST_F(MacRuntimeAgentControlTest, ExitEndsALiveSessionAsRestartingAndStopsAgentControl) {
    make();
    built->startAgentControl(model);
    clock.runUntilIdle();
    const std::shared_ptr<FakeSession> session = adoptSession("s1");

    TestTask<void> exit(runtime.main(), built->prepareForAgentExit());
    clock.runUntilIdle();
    EXPECT_TRUE(exit.succeeded());
    EXPECT_EQ(log->count("remote agent exiting active=true"), 1);
    // The reason the session is given, "host_restarting", corresponds to hostRestarted in the
    // agent events below.
    EXPECT_EQ(session->ending, std::optional<std::string>("host_restarting"));
    // The session is announced as ending before it is finished, and both calls carry the same
    // reason.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"announce host_restarting", "finish host_restarting"}));
    EXPECT_FALSE(built->activeSession());
    EXPECT_EQ(services->events,
              (std::vector<std::string>{"server 1 start", "agent 1 endAll hostRestarted", "server 1 stop"}));
    EXPECT_FALSE(built->agentControlServed());
}

TEST_F(MacRuntimeAgentControlTest, ExitReturnsAfterTwoSecondsWhenTheChainHangs) {
    // Set before the start, because the coordinator receives this clock when it is built. Its
    // endAll then waits an hour of manual time, far beyond the exit's limit.
    services->hangEndAllOn = &clock;
    make();
    built->startAgentControl(model);
    clock.runUntilIdle();

    TestTask<void> exit(runtime.main(), built->prepareForAgentExit());
    clock.runUntilIdle();
    EXPECT_FALSE(exit.done());
    // 1900 ms is just short of the limit and the exit still waits; the further 100 ms bring it to
    // exactly 2 s and it returns.
    clock.advance(1900ms);
    clock.runUntilIdle();
    EXPECT_FALSE(exit.done()) << "the chain is given 2 s";
    clock.advance(100ms);
    clock.runUntilIdle();
    EXPECT_TRUE(exit.succeeded());
    // There is no "server 1 stop": the chain was still inside endAll when the exit gave up on it.
    EXPECT_EQ(services->events, (std::vector<std::string>{"server 1 start", "agent 1 endAll hostRestarted"}));
}

TEST_F(MacRuntimeAgentControlTest, ExitStopsAndLeavesAPresenceThatRuns) {
    make();
    enrol(*built);
    // A fatal assertion inside enrol returns only from enrol, so the test has to check for it
    // before going on.
    ASSERT_FALSE(HasFatalFailure());
    // Binds a host identity before the presence is started.
    bind({"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 3, "Studio Mac"}, *context);
    built->startPresence(model);
    clock.runUntilIdle();
    ASSERT_TRUE(built->presenceTask());

    TestTask<void> exit(runtime.main(), built->prepareForAgentExit());
    clock.runUntilIdle();
    EXPECT_TRUE(exit.succeeded());
    EXPECT_FALSE(built->presenceTask());
    // Left exactly once, although the exit both stops the running presence and leaves it.
    EXPECT_EQ(leaves->leaves, 1);
    // The exit is final: a later start is ignored, so the host cannot appear again after it has
    // left.
    built->startPresence(model);
    EXPECT_FALSE(built->presenceTask()) << "an exiting agent publishes no presence";
}

TEST_F(MacRuntimeAgentControlTest, ADashboardExitLeavesAgentControlAlone) {
    make(MacRemoteProcessRole::dashboard);
    // A dashboard can start agent control as well; what differs is the exit, which stops it only
    // in the host role.
    built->startAgentControl(model);
    clock.runUntilIdle();
    TestTask<void> exit(runtime.main(), built->prepareForAgentExit());
    clock.runUntilIdle();
    EXPECT_TRUE(exit.succeeded());
    EXPECT_EQ(services->events, (std::vector<std::string>{"server 1 start"}))
        << "only a process that owns the remote-host loops stops it";
    EXPECT_EQ(leaves->leaves, 0);
}

// The host id the fixture binds. A start with this id matches the credential, any other does not.
const std::string kHostID = "6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70";

// Starts every test with a runtime that is enrolled and bound to kHostID, since a terminal host is
// checked against that identity before it is built.
class MacRuntimeTerminalHostTest : public MacRuntimeAgentControlTest {
protected:
    void SetUp() override {
        make();
        enrol(*built);
        // Skips the binding when enrolment failed, as it would build on an identity that is not
        // there.
        if (HasFatalFailure()) return;
        bind({kHostID, 3, "Studio Mac"}, *context);
    }
    // Starts a terminal host; the error's text when it fails.
    std::optional<std::string> start(const std::string& hostID) {
        // Account, socket path and nonce are the same for each start; only the host id varies. The
        // states reported while starting are collected in the fixture.
        TestTask<std::shared_ptr<MacTerminalHostRuntime>> started(
            runtime.main(), built->startTerminalHost("ada@example.com", hostID, "/tmp/manager.sock", "n0nce",
                                                     [this](std::string state) -> core::asio::awaitable<void> {
                                                         states.push_back(std::move(state));
                                                         co_return;
                                                     }));
        clock.runUntilIdle();
        // Checked first, so a start that is still waiting is reported as such and not only as a
        // missing result.
        EXPECT_TRUE(started.done());
        if (started.succeeded()) return std::nullopt;
        return errorText(started.error());
    }
    // Handlers are tried in order, so the two specific types come before std::exception; they give
    // their own description or code in place of what().
    static std::string errorText(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const protocol::TerminalWireError& e) {
            return e.description();
        } catch (const host::HostIdentityError& e) {
            return e.code();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    std::vector<std::string> states;
};

TEST_F(MacRuntimeTerminalHostTest, StartsOnceForTheEnrolledAccountAndRefusesASecond) {
    EXPECT_EQ(start(kHostID), std::nullopt);
    const std::shared_ptr<MacTerminalHostRuntime> first = built->terminalHostRuntime();
    ASSERT_TRUE(first);
    ASSERT_EQ(terminals->accounts.size(), 1u);
    // The account passed on holds a hash of the owner's account name, while the "build" event
    // shows the name itself.
    EXPECT_EQ(terminals->accounts[0].ownerAccountHash, MacRuntimeAccountScope::hash("ada@example.com"));
    EXPECT_EQ(states, (std::vector<std::string>{"starting"}));

    // Refused although account and host id are the same as before: one running terminal host is
    // the limit.
    EXPECT_EQ(start(kHostID), std::optional<std::string>("contextMismatch"));
    EXPECT_EQ(built->terminalHostRuntime(), first) << "the first keeps running";
    // A single "build" shows that the second call was refused before another host was made, and
    // without closing the first.
    EXPECT_EQ(terminals->events,
              (std::vector<std::string>{"build ada@example.com " + kHostID, "start /tmp/manager.sock n0nce"}));
}

TEST_F(MacRuntimeTerminalHostTest, ACredentialOfAnotherHostIsAnAccountChange) {
    // The identity is bound to kHostID, so another id is taken as a changed account. The empty
    // event list below shows that nothing was built.
    EXPECT_EQ(start("another-host"), std::optional<std::string>("remote_host_identity_account_changed"));
    EXPECT_FALSE(built->terminalHostRuntime());
    EXPECT_TRUE(terminals->events.empty());
}

TEST_F(MacRuntimeTerminalHostTest, AFailedStartIsClosedAndForgotten) {
    terminals->failStart = true;
    // The original error reaches the caller even though the failed host is closed on the way out.
    EXPECT_EQ(start(kHostID), std::optional<std::string>("manager refused"));
    EXPECT_FALSE(built->terminalHostRuntime());
    EXPECT_EQ(terminals->events.back(), "close");

    terminals->failStart = false;
    // Works only because the failed host was forgotten; had it been kept, this start would be
    // refused as a second one. The new host is built after the switch was cleared.
    EXPECT_EQ(start(kHostID), std::nullopt) << "a later start may try again";
    EXPECT_TRUE(built->terminalHostRuntime());
}

}  // namespace
}  // namespace lumorra::mackit
