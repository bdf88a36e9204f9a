/*
 * Runs the live focus probe against scripted fakes for trust, displays, applications, idle time
 * and session resolvers, and checks its answer together with the log line the run ends with. A
 * test sets the fakes, then read() drives the probe as a coroutine on the test thread until
 * nothing is left to do. The probe shares the fakes through pointers, and the resolver lambdas
 * look up sessions and during when they are called, so a test can change them between reads and
 * keep the same probe. contexts->asked and calls record which displays and resolvers were reached,
 * which shows the order of the checks and what was skipped.
 */
#include "LumorraRemoteMac/agent/HostComputerFocusProbeLive.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/input/ScriptedInputIdleTime.h"
#include "tests/capture/ShareableContentFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using platform::RemoteComputerFocus;
using platform::RemoteComputerFocusEngine;
using protocol::RemoteAgentContext;
using protocol::RemoteAgentEngine;

// The pid in front after SetUp(); the surface name app-300 used below carries the same number.
constexpr std::int32_t kFront = 300;
const std::string kCodexSession = "0f6a3c9e-1b2d-4e5f-8a9b-0c1d2e3f4a5b";
// Ends in 123 ms so that a timestamp cut to whole seconds would not match the expected value.
const core::WallPoint kNow{std::chrono::milliseconds(1'700'000'000'123)};

// The agent in front per display, and the order displays were asked in.
class ScriptedContextProbe final : public HostAgentContextProbe {
public:
    // A display without an entry in agents answers none. The suffix makes a call with
    // includeSession false visible in asked; the tests expect bare ids, so the probe has to pass
    // true.
    core::asio::awaitable<std::optional<RemoteAgentContext>> read(std::string displayId, bool includeSession,
                                                                  std::shared_ptr<HostAgentFrameMailbox>,
                                                                  std::optional<protocol::RemoteAgentBindingRequest>) override {
        asked.push_back(displayId + (includeSession ? "" : " without session"));
        const auto found = agents.find(displayId);
        if (found == agents.end()) co_return std::nullopt;
        co_return found->second;
    }
    // Leaves no trace in asked, so an empty asked speaks of displays and not of the device id.
    std::optional<std::string> readDeviceId() override { return device; }

    std::map<std::string, RemoteAgentContext> agents;
    std::optional<std::string> device = "dev";
    std::vector<std::string> asked;
};

class ScriptedActiveDisplays final : public platform::ActiveDisplays {
public:
    core::asio::awaitable<std::optional<std::vector<std::uint32_t>>> activeDisplayIDs() override { co_return listed; }
    std::uint32_t mainDisplayID() override { return main; }

    // None means there is no list at all, which differs from an empty list; the probe then falls
    // back to main.
    std::optional<std::vector<std::uint32_t>> listed = std::vector<std::uint32_t>{1};
    std::uint32_t main = 1;
};

class HostComputerFocusProbeLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<platform::RunningApplicationInfo> listed;
        // Two applications are known so that a test can bring kFront + 1 to the front in the
        // middle of a read.
        for (const std::int32_t pid : {kFront, kFront + 1}) {
            platform::RunningApplicationInfo info;
            info.pid = pid;
            listed.push_back(info);
        }
        apps->setApplications(listed);
        apps->activate(kFront);
        // The smaller reading, 2 s, is the idleMs=2000 that line() expects by default.
        idle->set(2, 3);

        probe = std::make_shared<HostComputerFocusProbeLive>(HostComputerFocusProbeLive::Services{
            accessibility, contexts, apps, displays, idle, resolvers(), log, runtime.main(), runtime.blocking()});
    }

    // Resolvers that record their calls and answer the sessions the test sets, after `during` runs.
    HostAgentSessionResolver resolvers() {
        HostAgentSessionResolver r;
        r.codex = [this](RemoteAgentContext context, HostAgentSessionResolver::IsCurrent isCurrent)
            -> core::asio::awaitable<std::pair<std::optional<RemoteAgentContext>, std::string>> {
            calls.push_back("codex " + context.surfaceId);
            // Asked before answer() calls during, so an application switch made there is not seen
            // by this check.
            const bool current = co_await isCurrent();
            co_return std::pair{current ? answer(context) : std::nullopt, std::string("resolved")};
        };
        // A database path passed by the probe would be recorded as "cursor database"; the last
        // test expects plain "cursor".
        r.cursor = [this](RemoteAgentContext context, std::optional<std::filesystem::path> database,
                          HostAgentSessionResolver::IsCurrent) -> core::asio::awaitable<std::optional<RemoteAgentContext>> {
            calls.push_back("cursor" + std::string(database ? " database" : ""));
            co_return answer(context);
        };
        // Serves claude as well as grok, so the recorded name comes from the context's engine. The
        // suffix tells whether the probe allowed the handshake.
        r.grok = [this](RemoteAgentContext context, std::optional<std::filesystem::path>, bool handshake,
                        HostAgentSessionResolver::IsCurrent) -> core::asio::awaitable<std::optional<RemoteAgentContext>> {
            calls.push_back(std::string(protocol::toWireText(context.engine)) + (handshake ? " handshake" : ""));
            co_return answer(context);
        };
        return r;
    }

    std::optional<RemoteAgentContext> answer(RemoteAgentContext context) {
        // Runs before the lookup, so it also takes effect for an engine that has no session.
        if (during) during();
        const auto found = sessions.find(context.engine);
        if (found == sessions.end()) return std::nullopt;
        context.sessionId = found->second;
        return context;
    }

    // The agent in front on `surface`: one engine, or candidates (the first assumed).
    static RemoteAgentContext inFront(std::vector<RemoteAgentEngine> engines, std::string surface = "/dev/pts/4",
                                      std::string display = "1") {
        RemoteAgentContext context{.engine = engines.front(), .sourceDeviceId = "dev",
                                   .displayId = std::move(display), .surfaceId = std::move(surface)};
        // The first engine was read above, before this move empties the vector. A single engine
        // leaves candidateEngines at its default.
        if (engines.size() > 1) context.candidateEngines = std::move(engines);
        return context;
    }

    // With beforeStart the caller is already cancelled when it calls probe->read(); with
    // atFirstWait the cancellation is met inside the probe.
    enum class Cancel { no, beforeStart, atFirstWait };

    std::optional<RemoteComputerFocus> read(std::string device = "dev", Cancel cancel = Cancel::no) {
        // The caller waits first when it is to be cancelled before the probe starts.
        auto caller = [this, device, cancel]() -> core::asio::awaitable<std::optional<RemoteComputerFocus>> {
            // Otherwise a co_await in the cancelled coroutine would throw by itself, and the
            // probe's own handling of cancellation would not be reached.
            co_await core::asio::this_coro::throw_if_cancelled(false);
            if (cancel == Cancel::beforeStart) {
                try {
                    // The clock is not advanced, so the cancellation is what ends this wait. Its
                    // exception is dropped so that the probe still gets called.
                    co_await core::Timer(clock).wait(std::chrono::seconds(1));
                } catch (...) {
                }
            }
            auto reading = probe->read(device, kNow);
            co_return co_await std::move(reading);
        };
        // The coroutine reads its captures from the closure object, so caller has to outlive task;
        // being declared first in the same scope ensures it.
        lumorra::testing::TestTask<std::optional<RemoteComputerFocus>> task(runtime.main(), caller());
        if (cancel != Cancel::no) task.cancel();
        // Runs what is ready without moving time on. A probe that waited for the clock would leave
        // the task unfinished and fail the next check.
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.value();
    }

    std::vector<std::string> lines() const { return log->lines(); }
    static std::string line(std::string outcome, std::string front = "-", std::string idle = "2000") {
        return "computer focus outcome=" + outcome + " front=" + front + " idleMs=" + idle;
    }

    // The contexts are run from the test thread, so the fakes and the recorded calls need no
    // locking.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::FakeAccessibility> accessibility =
        std::make_shared<lumorra::testing::FakeAccessibility>();
    std::shared_ptr<ScriptedContextProbe> contexts = std::make_shared<ScriptedContextProbe>();
    std::shared_ptr<lumorra::testing::FixedRunningApplications> apps =
        std::make_shared<lumorra::testing::FixedRunningApplications>();
    std::shared_ptr<ScriptedActiveDisplays> displays = std::make_shared<ScriptedActiveDisplays>();
    std::shared_ptr<lumorra::testing::ScriptedInputIdleTime> idle =
        std::make_shared<lumorra::testing::ScriptedInputIdleTime>();
    std::shared_ptr<testsupport::RecordingDiagLog> log = std::make_shared<testsupport::RecordingDiagLog>();
    std::shared_ptr<HostComputerFocusProbeLive> probe;

    // The session each engine resolves to; an engine without an entry resolves to none.
    std::map<RemoteAgentEngine, std::string> sessions;
    // Set by a test to change the surroundings in the middle of a resolver call; when empty,
    // nothing happens.
    std::function<void()> during;
    std::vector<std::string> calls;
};

// An agent is in front throughout, so each none comes from the check under test. A device id that
// cannot be read counts as a mismatch, even when the caller asks for the usual "dev".
TEST_F(HostComputerFocusProbeLiveTest, TrustAndTheDeviceComeBeforeAnyDisplay) {
    contexts->agents["1"] = inFront({RemoteAgentEngine::claude});
    accessibility->trusted = false;
    EXPECT_EQ(read(), std::nullopt);
    accessibility->trusted = true;
    EXPECT_EQ(read("phone"), std::nullopt);
    contexts->device.reset();
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_TRUE(contexts->asked.empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{line("accessibility_missing"), line("device_mismatch"),
                                                 line("device_mismatch")}));
}

// Display 5 is asked first although 2 leads the list. The agent found on 2 ends the search, so 7
// is not asked.
TEST_F(HostComputerFocusProbeLiveTest, TheMainDisplayIsProbedFirst) {
    displays->listed = std::vector<std::uint32_t>{2, 5, 7};
    displays->main = 5;
    contexts->agents["2"] = inFront({RemoteAgentEngine::claude}, "/dev/pts/4", "2");
    sessions[RemoteAgentEngine::claude] = "c-1";
    // The 2 before the timestamp is the idle time in seconds, the smaller of the 2 and 3 from
    // SetUp(), not the display.
    EXPECT_EQ(read(), (RemoteComputerFocus{RemoteComputerFocusEngine::claude, "c-1", "dev", 2, 1'700'000'000'123}));
    EXPECT_EQ(contexts->asked, (std::vector<std::string>{"5", "2"}));
    EXPECT_EQ(lines(), std::vector<std::string>{line("identified_claude", "claude")});

    // Without a list, the main display alone.
    contexts->asked.clear();
    displays->listed.reset();
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(contexts->asked, std::vector<std::string>{"5"});
    EXPECT_EQ(lines().back(), line("no_agent_in_front"));
}

TEST_F(HostComputerFocusProbeLiveTest, SideEffectsWaitForAnIdleUser) {
    // A terminal's candidates: one after another, the pane handshake only for an idle user.
    contexts->agents["1"] = inFront({RemoteAgentEngine::grok, RemoteAgentEngine::claude, RemoteAgentEngine::codex});
    // No session is set, so the probe tries its candidates to the end: claude before grok despite
    // their order here, and no codex call for this terminal surface. At 0.1 s the handshake is
    // withheld and the outcome names the input in progress.
    idle->set(0.1, 0.2);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string>{"claude", "grok"}));
    EXPECT_EQ(lines().back(), line("unresolved_input_in_progress", "grok+claude+codex", "100"));
    calls.clear();
    // Now 2 s idle: the same calls in the same order, but with the handshake, and since nothing
    // was held back the outcome is plain "unresolved".
    idle->set(2, 2.5);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string>{"claude handshake", "grok handshake"}));
    EXPECT_EQ(lines().back(), line("unresolved", "grok+claude+codex"));

    // The Codex app's copy shortcut is pressed only for an idle user.
    calls.clear();
    contexts->agents["1"] = inFront({RemoteAgentEngine::claude, RemoteAgentEngine::codex}, "app-300");
    sessions[RemoteAgentEngine::codex] = kCodexSession;
    // The codex session is already set, so the none at 0.4 s comes from the resolver not being
    // called. Claude is not tried on this app surface in either run.
    idle->set(0.4, std::nullopt);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(lines().back(), line("unresolved_input_in_progress", "claude+codex", "400"));
    idle->set(2, 2.5);
    EXPECT_EQ(read(), (RemoteComputerFocus{RemoteComputerFocusEngine::codex, kCodexSession, "dev", 2,
                                           1'700'000'000'123}));
    EXPECT_EQ(calls, std::vector<std::string>{"codex app-300"});
    EXPECT_EQ(lines().back(), line("identified_codex", "claude+codex"));
}

TEST_F(HostComputerFocusProbeLiveTest, AnAppSwitchOrTwoSessionsGiveNone) {
    // Both candidates resolve, and the probe does not choose between two sessions, so the result
    // is none.
    contexts->agents["1"] = inFront({RemoteAgentEngine::claude, RemoteAgentEngine::grok});
    sessions[RemoteAgentEngine::claude] = "c-1";
    sessions[RemoteAgentEngine::grok] = "g-1";
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(lines().back(), line("unresolved", "claude+grok"));

    sessions.erase(RemoteAgentEngine::grok);
    // With claude's session alone the read would succeed; the switch to pid 301 during the
    // resolver call is what turns it into none.
    during = [this] { apps->activate(kFront + 1); };
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(lines().back(), line("foreground_changed", "claude+grok"));
}

TEST_F(HostComputerFocusProbeLiveTest, TheIdleTimeIsTheSmallerKnownReading) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    contexts->agents["1"] = inFront({RemoteAgentEngine::codex}, "app-300");
    sessions[RemoteAgentEngine::codex] = kCodexSession;
    // NaN and negative readings are ignored, so -1 with 0.75 gives 750 ms. When no reading is
    // left, codex is held back as if the user were typing; 0.6 s is already enough to let it run.
    const struct {
        std::optional<double> combined, hid;
        std::string idleMs;
    } cases[] = {{nan, nan, "unknown"}, {-1, std::nullopt, "unknown"}, {-1, 0.75, "750"}, {0.9, 0.6, "600"}};
    for (const auto& c : cases) {
        calls.clear();
        idle->set(c.combined, c.hid);
        const auto focus = read();
        const bool known = c.idleMs != "unknown";
        EXPECT_EQ(focus.has_value(), known) << c.idleMs;
        EXPECT_EQ(calls.size(), known ? 1u : 0u) << c.idleMs;
        EXPECT_EQ(lines().back(), line(known ? "identified_codex" : "unresolved_input_in_progress", "codex", c.idleMs));
    }
    // An unknown idle time travels as none.
    contexts->agents["1"] = inFront({RemoteAgentEngine::grok});
    sessions[RemoteAgentEngine::grok] = "g-1";
    // Grok needs no key press here, so an unknown idle time does not stop it the way it stopped
    // codex above.
    idle->set(nan, -3);
    const auto focus = read();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->idleSeconds, std::nullopt);
}

TEST_F(HostComputerFocusProbeLiveTest, EmptyDesktopsAndCancelledCallers) {
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(lines().back(), line("no_agent_in_front"));

    contexts->agents["1"] = inFront({RemoteAgentEngine::cursor}, "app-300");
    // With a session ready, a cancelled run that went on to the resolver would show up in calls,
    // which is checked after both.
    sessions[RemoteAgentEngine::cursor] = "k-1";
    EXPECT_EQ(read("dev", Cancel::beforeStart), std::nullopt);
    EXPECT_EQ(lines().back(), line("cancelled"));
    // Cancelled once it runs: no display is probed, and the run still ends with its line.
    contexts->asked.clear();
    EXPECT_EQ(read("dev", Cancel::atFirstWait), std::nullopt);
    EXPECT_TRUE(contexts->asked.empty());
    EXPECT_EQ(lines().back(), line("no_agent_in_front"));
    EXPECT_TRUE(calls.empty());

    // The same probe still resolves after two cancelled runs, so they left nothing behind that
    // blocks it.
    EXPECT_TRUE(read());
    EXPECT_EQ(calls, std::vector<std::string>{"cursor"});
    // The agent on display 1 is still set, yet without a front application the run gives none and
    // logs "-" as its front.
    apps->setApplications({});
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(lines().back(), line("no_frontmost_app"));
}

}  // namespace
}  // namespace lumorra::host
