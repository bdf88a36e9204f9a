/*
 * Checks what system.hello reports about the bundle and how system.agentFocus guards its focus
 * probe. A focus call has its device id checked first, then the one-minute window, and only then
 * reaches the probe. Since a closed window and a probe that finds nothing both answer null, the
 * tests tell them apart by counting probe calls or log lines. Manual clocks move the window
 * without waiting, while the last test runs the production table on the real machine and reads its
 * trace file.
 */
#include "LumorraMacKit/methods/SystemMethods.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/app/FakeAccessibility.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/input/ScriptedInputIdleTime.h"
#include "LumorraRemoteMac/agent/HostComputerFocusProbeLive.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/desktop/FakeComputerFocusProbe.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace lumorra::mackit;
using lumorra::platform::RemoteComputerFocus;
using lumorra::platform::RemoteComputerFocusEngine;
using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::FakeComputerFocusProbe;
using lumorra::testing::FixedMainBundle;
using lumorra::testing::FocusProbeCall;
using lumorra::testing::ManualClock;
using lumorra::testing::resultOutcome;
using Object = NativeJSON::Object;
using namespace std::chrono_literals;

namespace {

// Repeats whole strings, which std::string's fill constructor cannot do for a character of several
// bytes.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

struct AgentFocus : testing::Test {
    ManualClock clock;
    std::shared_ptr<FakeComputerFocusProbe> probe = std::make_shared<FakeComputerFocusProbe>();
    // Built anew for each test, so every test starts with no probe made and the window open.
    NativeMethodTable table = SystemMethods::handlers(
        {.bundle = std::make_shared<FixedMainBundle>(), .focusProbe = probe, .clock = &clock});

    lumorra::testing::MethodOutcome focus(NativeJSON deviceId) {
        return callMethod(table, "system.agentFocus", Object{{"deviceId", std::move(deviceId)}});
    }
};

}  // namespace

TEST(SystemHello, AnswersTheShellsContractWithTheBundleFacts) {
    // The answer without any bundle facts: version and build fall back to "0.0.0" and an empty
    // string rather than being left out.
    const Object unbundled{{"protocol", 1},
                           {"platform", "macos"},
                           {"version", "0.0.0"},
                           {"build", ""},
                           {"productionKeychain", false}};
    lumorra::core::Runtime runtime(1, 1);
    EXPECT_EQ(callMethod(SystemMethods::handlers(runtime), "system.hello"), resultOutcome(unbundled));

    const auto bundle = std::make_shared<FixedMainBundle>(
        std::map<std::string, std::string, std::less<>>{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "812"}});
    const NativeMethodTable table = SystemMethods::handlers(
        {.bundle = bundle, .productionKeychain = true, .focusProbe = std::make_shared<FakeComputerFocusProbe>()});
    // A parameter the method does not know is ignored, not refused.
    EXPECT_EQ(callMethod(table, "system.hello", Object{{"ignored", 1}}),
              resultOutcome(Object{{"protocol", 1},
                                   {"platform", "macos"},
                                   {"version", "2.4.1"},
                                   {"build", "812"},
                                   {"productionKeychain", true}}));
}

TEST_F(AgentFocus, OneProbePerMinuteForEveryCallerOnTheContinuousClock) {
    probe->answer = RemoteComputerFocus{RemoteComputerFocusEngine::claude, "session-1", "phone", 4.5, 1700000000000};
    const Object answer{{"engine", "claude"},
                        {"sessionId", "session-1"},
                        {"sourceDeviceId", "phone"},
                        {"idleSeconds", 4.5},
                        {"observedAt", 1700000000000}};

    // The first call, at 0 s, probes and opens the window. The calls at 0, 10 and 59 s answer null
    // although the probe has an answer ready, and the one at 61 s probes again.
    EXPECT_EQ(focus("phone"), resultOutcome(answer));
    EXPECT_EQ(focus("phone"), resultOutcome(nullptr));
    clock.advance(10s);
    EXPECT_EQ(focus("tablet"), resultOutcome(nullptr));  // the window is not per device
    clock.advance(49s);
    EXPECT_EQ(focus("phone"), resultOutcome(nullptr));
    clock.advance(2s);
    EXPECT_EQ(focus("phone"), resultOutcome(answer));

    // Five calls led to two probes.
    ASSERT_EQ(probe->calls.size(), 2u);
    // The clock has not moved since that call, so its wall time now is the time the probe must
    // have been given.
    EXPECT_EQ(probe->calls[1], (FocusProbeCall{"phone", clock.wall()}));

    // Exactly 60 s after the last probe starts a new one; a probe that finds nothing still counts.
    probe->answer.reset();
    clock.advance(60s);
    EXPECT_EQ(focus("phone"), resultOutcome(nullptr));
    clock.advance(59s);
    EXPECT_EQ(focus("phone"), resultOutcome(nullptr));
    // Three in all: the call at exactly 60 s probed and found nothing, and the one 59 s later was
    // held back by it. Their answers are the same, so only the count separates them.
    EXPECT_EQ(probe->calls.size(), 3u);
}

TEST_F(AgentFocus, TheDeviceIdIsCheckedFirstInUserPerceivedCharacters) {
    // An e followed by a combining accent makes two code points. Counting bytes or code points
    // would refuse 200 of them, which are 600 bytes and 400 code points.
    const std::string decomposed = "e\xcc\x81";  // one character, three bytes
    EXPECT_EQ(focus(repeated(decomposed, 200)), resultOutcome(nullptr));
    // The null above came from a probe without an answer, not from a refused id.
    ASSERT_EQ(probe->calls.size(), 1u);

    // Inside the window now: a bad call still fails rather than answering null.
    for (const NativeJSON& bad : {NativeJSON(repeated(decomposed, 201)), NativeJSON(""), NativeJSON(7), NativeJSON()}) {
        // One character over the limit, the empty string, a number and null all get the same code.
        EXPECT_EQ(focus(bad), errorOutcome("focus_device_required")) << bad.toJson().dump().substr(0, 20);
    }
    EXPECT_EQ(callMethod(table, "system.agentFocus"), errorOutcome("focus_device_required"));
    EXPECT_EQ(probe->calls.size(), 1u);
}

TEST_F(AgentFocus, AFocusWithoutJsonTextFailsWithTheDerivedCode) {
    // JSON has no way to write NaN, so the answer fails when it is turned into text. The code
    // joins the method name, its dot replaced by an underscore, with the error's type and case.
    probe->answer = RemoteComputerFocus{RemoteComputerFocusEngine::codex, "s", "phone", std::nan(""), 1};
    EXPECT_EQ(focus("phone"), errorOutcome("system_agentFocus_failed:JsonWriteError.nonFiniteNumber"));
}

// The live probe over doubles: an untrusted process answers at once, with its line.
TEST(AgentFocusLive, TheRateWindowHoldsForTheLiveProbe) {
    // Collects the probe's diagnostic lines, which serve below as the count of real probes.
    struct Lines final : lumorra::host::HostDiagLog {
        void log(std::string_view message) override { lines.emplace_back(message); }
        std::vector<std::string> lines;
    };
    // Finds no agent but reports the same device id that the calls send.
    struct NoAgent final : lumorra::host::HostAgentContextProbe {
        boost::asio::awaitable<std::optional<lumorra::protocol::RemoteAgentContext>> read(
            std::string, bool, std::shared_ptr<lumorra::host::HostAgentFrameMailbox>,
            std::optional<lumorra::protocol::RemoteAgentBindingRequest>) override {
            co_return std::nullopt;
        }
        std::optional<std::string> readDeviceId() override { return "phone"; }
    };
    lumorra::core::Runtime runtime(0, 0);
    ManualClock clock(runtime);
    auto accessibility = std::make_shared<lumorra::testing::FakeAccessibility>();
    // Makes the live probe end with accessibility_missing.
    accessibility->trusted = false;
    auto log = std::make_shared<Lines>();
    auto live = std::make_shared<lumorra::host::HostComputerFocusProbeLive>(lumorra::host::HostComputerFocusProbeLive::Services{
        accessibility, std::make_shared<NoAgent>(), std::make_shared<lumorra::testing::FixedRunningApplications>(),
        nullptr, std::make_shared<lumorra::testing::ScriptedInputIdleTime>(), {}, log, runtime.main(),
        runtime.blocking()});
    const NativeMethodTable table =
        SystemMethods::handlers({.bundle = std::make_shared<FixedMainBundle>(), .focusProbe = live, .clock = &clock});
    const auto focus = [&] { return callMethod(table, "system.agentFocus", Object{{"deviceId", "phone"}}); };

    const std::string line = "computer focus outcome=accessibility_missing front=- idleMs=unknown";
    EXPECT_EQ(focus(), resultOutcome(nullptr));
    EXPECT_EQ(log->lines, std::vector<std::string>{line});
    clock.advance(10s);
    EXPECT_EQ(focus(), resultOutcome(nullptr));
    EXPECT_EQ(log->lines.size(), 1u);
    clock.advance(51s);
    EXPECT_EQ(focus(), resultOutcome(nullptr));
    // At 10 + 51 = 61 s the window has passed, and the second probe adds the same line again.
    EXPECT_EQ(log->lines, (std::vector<std::string>{line, line}));
}

// The production table's probe is the live one: its line reaches the host trace; nothing is in front here.
TEST(AgentFocusLive, TheProductionTableProbesThisMachine) {
    // The trace file outlasts the test and may hold lines from earlier runs, so its size is noted
    // before the call. If there is no file yet, error is set and before is not usable.
    const std::filesystem::path trace = lumorra::platform::PlatformPaths::fromEnvironment().traceFile();
    std::error_code error;
    const auto before = std::filesystem::file_size(trace, error);
    lumorra::core::Runtime runtime(1, 1);
    const NativeMethodTable table = SystemMethods::handlers(runtime);
    // The main context also serves the probe's services, which keep it busy: run it until the answer.
    std::optional<NativeJSON> answer;
    boost::asio::co_spawn(runtime.main(),
                          table.at("system.agentFocus")(Object{{"deviceId", "phone"}}, NativeEvents{[](auto, const auto&) {}}),
                          [&](std::exception_ptr error, NativeJSON value) {
                              if (!error) answer = std::move(value);
                              else answer = NativeJSON("failed");
                          });
    boost::asio::io_context& main = *runtime.contexts()[0];
    // Limits the wait to 30 s, so a handler that never finishes fails the assertion below instead
    // of hanging the run.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!answer && std::chrono::steady_clock::now() < until) main.run_one_for(100ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, NativeJSON(nullptr));
    std::ifstream in(trace);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps only what was appended since the call, or an old line could satisfy the check. A file
    // that was missing before or has become shorter is searched as a whole.
    if (!error && before <= text.size()) text = text.substr(before);
    // Only the start of the line is checked, because the outcome depends on the machine running
    // the test.
    EXPECT_NE(text.find("computer focus outcome="), std::string::npos);
}
