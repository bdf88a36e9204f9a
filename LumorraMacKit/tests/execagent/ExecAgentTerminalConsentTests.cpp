/*
 * Checks a terminal caller's request for consent from end to end: who may ask at all, the cooldown
 * kept in the lock file, the dialog and its wording. Fixture supplies services whose lambdas read
 * its fields, so a test changes a field, calls ask and looks at the answer. Two clocks are kept
 * apart: now dates the cooldown, while uptime measures how long the dialog has been open. Scripted
 * waits push uptime forward, so a whole minute passes without real waiting. The tests of show and
 * copy go straight to the dialog loop and the wording, with no lock involved.
 */
#include "LumorraMacKit/execagent/ExecAgentTerminalConsent.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/desktop/ScriptedConsentDialog.h"
#include "LumorraPlatform/testing/system/FixedConsoleSession.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using Response = platform::ConsentDialog::Response;
using Step = testing::ScriptedConsentDialog::Step;

// A user at an interactive terminal on the console, with a folder for the lock and a clock the test moves.
struct Fixture {
    testing::TemporaryHome home;
    std::shared_ptr<testing::FixedConsoleSession> console = std::make_shared<testing::FixedConsoleSession>();
    std::shared_ptr<testing::ScriptedConsentDialog> dialog = std::make_shared<testing::ScriptedConsentDialog>();
    double now = 1'700'000'000;
    double uptime = 500;
    bool mainThread = true;
    std::vector<bool> interactive{true, true};  // before the lock, inside the prompt
    std::size_t interactiveChecks = 0;
    ExecAgentTerminalConsent::Services services;

    // The lambdas capture this, so a Fixture has to stay where it was built; a copy's services
    // would still read the fields of the first one.
    Fixture() {
        std::filesystem::create_directories(home.path() / ".lumorra");
        services.onMainThread = [this] { return mainThread; };
        services.callerIsInteractive = [this] {
            // Each call takes the next entry of interactive, and a call past the end answers
            // false. With {true, false} the caller passes the check before the lock and fails the
            // one inside the prompt.
            const std::size_t check = interactiveChecks++;
            return check < interactive.size() && interactive[check];
        };
        services.console = console;
        services.account = [this] { return std::optional(ExecAgentAccount{home.path().string(), "u", std::nullopt, std::nullopt}); };
        services.now = [this] { return now; };
        services.uptime = [this] { return uptime; };
        services.language = [] { return std::string("en"); };
        services.dialog = dialog;
        dialog->onWait = [this](std::chrono::milliseconds step) { uptime += static_cast<double>(step.count()) / 1000; };
    }

    std::filesystem::path lock() const { return home.path() / ".lumorra" / "terminal-consent.lock"; }
    ExecAgentConsent ask(const std::vector<std::string>& arguments = {}) {
        // Counting starts anew for each request; otherwise a second ask on one fixture would run
        // past the two entries and look like a caller without a terminal.
        interactiveChecks = 0;
        return ExecAgentTerminalConsent::ask(arguments, services);
    }
};

TEST(ExecAgentTerminalConsent, UnfitCallersAreUnavailableWithoutTouchingTheLock) {
    const struct {
        const char* name;
        std::function<void(Fixture&)> change;
        bool lockWritten;
    } cases[] = {
        {"off the main thread", [](Fixture& f) { f.mainThread = false; }, false},
        {"not an interactive terminal", [](Fixture& f) { f.interactive = {false}; }, false},
        {"not the console's session", [](Fixture& f) { f.console->onConsole = false; }, false},
        {"no account", [](Fixture& f) { f.services.account = [] { return std::optional<ExecAgentAccount>(); }; }, false},
        // The terminal changed hands while the lock was taken: the cooldown is recorded.
        {"no longer interactive at the prompt", [](Fixture& f) { f.interactive = {true, false}; }, true},
        {"no display", [](Fixture& f) { f.dialog->opens = false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(f);
        EXPECT_EQ(f.ask(), ExecAgentConsent::unavailable);
        // The file shows how far the request got: the first four callers are turned away before it
        // exists, the last two only after it was written.
        EXPECT_EQ(std::filesystem::exists(f.lock()), c.lockWritten);
        EXPECT_EQ(f.dialog->waits, 0U);
    }
}

TEST(ExecAgentTerminalConsent, ADeniedRequestHoldsOffTheNextForAMinuteAnApprovalDoesNot) {
    Fixture f;
    f.dialog->script = {{std::nullopt, true}, {Response::deny, true}};
    EXPECT_EQ(f.ask(), ExecAgentConsent::denied);
    EXPECT_EQ(f.dialog->opened.size(), 1U);
    EXPECT_EQ(f.dialog->closes, 1);

    // 30 s into the 60 s cooldown the request is refused without a dialog, so opened stays at 1.
    f.now += 30;
    EXPECT_EQ(f.ask(), ExecAgentConsent::recentRequest);
    EXPECT_EQ(f.dialog->opened.size(), 1U);

    // Now 61 s after the denial, so its deadline has passed.
    f.now += 31;
    f.dialog->script = {{Response::allow, true}};
    f.dialog->waits = 0;
    EXPECT_EQ(f.ask(), ExecAgentConsent::allowed);
    // One second is enough here because an approval leaves no cooldown behind.
    f.now += 1;
    f.dialog->waits = 0;
    EXPECT_EQ(f.ask(), ExecAgentConsent::allowed);
    EXPECT_EQ(f.dialog->opened.size(), 3U);
}

// Being out of front ends the dialog only once it has been in front: "allow" starts out of front
// and carries on, while "switched away" is in front at its second wait and abandoned at its third.
TEST(ExecAgentTerminalConsent, TheDialogIsAbandonedWhenLeftOrUnanswered) {
    const struct {
        const char* name;
        std::vector<Step> script;
        ExecAgentConsent answer;
        std::size_t waits;
    } cases[] = {
        {"allow", {{std::nullopt, false}, {Response::allow, true}}, ExecAgentConsent::allowed, 2},
        {"deny or Return", {{Response::deny, true}}, ExecAgentConsent::denied, 1},
        {"switched away", {{std::nullopt, false}, {std::nullopt, true}, {std::nullopt, false}}, ExecAgentConsent::abandoned, 3},
        // Never in front: only the minute ends it, at 240 steps of 250 ms.
        {"never answered", {}, ExecAgentConsent::abandoned, 240},
        {"in front but unanswered", std::vector<Step>(239, Step{std::nullopt, true}), ExecAgentConsent::abandoned, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedConsentDialog dialog;
        dialog.script = c.script;
        double uptime = 10;
        // 250 ms is exactly 0.25 in binary, so 240 steps add up to 60 without rounding drift and
        // take this clock from 10 to 70.
        dialog.onWait = [&uptime](std::chrono::milliseconds step) { uptime += static_cast<double>(step.count()) / 1000; };
        const auto copy = ExecAgentTerminalConsent::copy({}, "en");
        EXPECT_EQ(ExecAgentTerminalConsent::show(copy, dialog, [&uptime] { return uptime; }), c.answer);
        EXPECT_EQ(dialog.waits, c.waits);
        EXPECT_EQ(dialog.closes, 1);
    }
    testing::ScriptedConsentDialog last;
    last.script = std::vector<Step>(239, Step{std::nullopt, true});
    // An answer that comes with the 240th wait, when the clock reads 60, still counts: the answer
    // goes before the time limit.
    last.script.push_back({Response::allow, true});
    double uptime = 0;
    last.onWait = [&uptime](std::chrono::milliseconds step) { uptime += static_cast<double>(step.count()) / 1000; };
    EXPECT_EQ(ExecAgentTerminalConsent::show({}, last, [&uptime] { return uptime; }), ExecAgentConsent::allowed);
}

// No flag, or a flag without a value, is described as write access to the workspace, while an
// unknown value such as root adds no permission sentence. The value has to be an argument of its
// own, so --permission=read-only reads like no flag.
TEST(ExecAgentTerminalConsent, TheBodyNamesThePermissionThatFollowsTheFlag) {
    const std::string lead = "Allowing this lets it send messages and handle approvals in desktop conversations on your behalf. ";
    const std::string tail = "Deny the request if you didn\u2019t just launch it from your terminal.";
    const struct {
        std::vector<std::string> arguments;
        std::string body;
    } cases[] = {
        {{}, lead + "It will be able to write to the workspace. " + tail},
        {{"--permission"}, lead + "It will be able to write to the workspace. " + tail},
        {{"--permission", "read-only"}, lead + "It will run in read-only mode. " + tail},
        {{"--cwd", "/w", "--permission", "danger-full-access"}, lead + "It will run with full access. " + tail},
        {{"--permission", "root"}, lead + tail},
        {{"--permission=read-only"}, lead + "It will be able to write to the workspace. " + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(ExecAgentTerminalConsent::copy(c.arguments, "en"),
                  (ExecAgentTerminalConsent::Copy{"lumorra in your terminal wants to connect to Lumorra Agent", c.body, "Allow",
                                                  "Deny"}));
    }
    const auto german = ExecAgentTerminalConsent::copy({}, "de");
    EXPECT_EQ(german.allow, "Erlauben");
    EXPECT_EQ(german.deny, "Ablehnen");
}

}  // namespace
}  // namespace lumorra::mackit
