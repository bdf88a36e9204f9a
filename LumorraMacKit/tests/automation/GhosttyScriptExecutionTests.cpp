/*
 * Checks how a scripted run against Ghostty is classified, first for a single event send and then
 * for a whole run. The policy tests call GhosttyScriptSendPolicy::callback directly, with forward
 * as the next procedure, and read the policy's responded and uncertain flags afterwards. The
 * ScriptRun tests register lambdas under a source text in a ScriptedScriptComponent, whose events
 * reach a FakeGhostty, and compare the whole Result: text, error number, token and Outcome.
 * Scripts and the fake's replies have to be set up before run is called.
 */
#include "LumorraMacKit/automation/GhosttyScriptExecution.h"
#include "LumorraMacKit/automation/GhosttyScriptSendPolicy.h"

#include "LumorraPlatform/app/SystemScriptComponent.h"
#include "LumorraPlatform/testing/app/FakeGhostty.h"
#include "LumorraPlatform/testing/app/ScriptedScriptComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>
#include <vector>

namespace lumorra::mackit {
namespace {

using platform::appleEventCode;
using platform::ScriptComponent;
using platform::ScriptEvent;
using platform::ScriptEventReply;
using testing::ScriptedScriptComponent;
using Outcome = GhosttyScriptExecution::Outcome;

// What the forwarding procedure of the policy tests answers, and what it was given.
struct Forward {
    // Returned as the status of the send. A value other than 0 also keeps errn out of the reply,
    // so a failed send never carries a reply error as well.
    std::int32_t status = 0;
    std::optional<std::int32_t> errn;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;  // send mode, ticks
};

// The Forward comes in through the untyped context pointer, so a policy built on this procedure
// has to be given the address of a Forward that outlives it. The call is recorded before the
// answer is chosen, so failed sends count in calls too.
std::int32_t forward(const ScriptEvent&, ScriptEventReply* reply, std::int32_t sendMode, std::int16_t,
                     std::int32_t ticks, void*, void*, void* context) {
    auto& to = *static_cast<Forward*>(context);
    to.calls.emplace_back(sendMode, ticks);
    if (to.status == 0 && reply) reply->errn = to.errn;
    return to.status;
}

// Sends one event through the static callback, which finds its policy in the last argument. The
// reply is dropped on return, so callers judge by the status and by the flags left on the policy.
std::int32_t send(GhosttyScriptSendPolicy& policy, std::int32_t ticks = -1) {
    ScriptEventReply reply;
    return GhosttyScriptSendPolicy::callback(ScriptEvent{}, &reply, 0x3, 0, ticks, nullptr, nullptr, &policy);
}

// The callback adds 0x20000 to the send mode, turning 0x3 into 0x20003, and keeps the ticks
// between 1 and 120. So 600 is cut to 120 and 30 stays, while 0 and -1 become 120 instead of
// passing through.
TEST(GhosttyScriptSendPolicyTest, ForwardsWithoutPromptsAndABoundedTimeout) {
    Forward to;
    GhosttyScriptSendPolicy policy(forward, &to);
    for (const std::int32_t ticks : {600, 0, -1, 30, 1, 119, 120}) send(policy, ticks);
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected{
        {0x20003, 120}, {0x20003, 120}, {0x20003, 120}, {0x20003, 30}, {0x20003, 1}, {0x20003, 119}, {0x20003, 120}};
    EXPECT_EQ(to.calls, expected);
    EXPECT_TRUE(policy.responded);
    EXPECT_FALSE(policy.uncertain);
}

// Both flags may be false, for an event that was neither answered nor left in doubt, but no row
// has both true. A reply error is judged even when the status is 0: -1743 in the reply is no
// response, while -1708 is one. The same number gives the same verdict either way, as -1712 shows
// with doubt both as status and as reply error.
TEST(GhosttyScriptSendPolicyTest, ClassifiesEachEventsFate) {
    struct Case {
        std::int32_t status;
        std::optional<std::int32_t> errn;
        bool responded;
        bool uncertain;
    };
    const std::vector<Case> cases{
        {0, std::nullopt, true, false}, {0, -1743, false, false}, {0, -1744, false, false},
        {0, -1708, true, false},        {0, -1712, false, true},  {0, -609, false, true},
        {-1712, std::nullopt, false, true}, {-600, std::nullopt, false, true}, {-1728, std::nullopt, false, false},
        {-1743, std::nullopt, false, false}, {-1700, std::nullopt, false, false}, {-50, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        // Each row needs a policy of its own, because the flags stay on it and doubt from one row
        // would block the send of the next.
        Forward to{c.status, c.errn, {}};
        GhosttyScriptSendPolicy policy(forward, &to);
        // The status goes back unchanged: a reply error such as {0, -1743} shows only in the
        // flags, while the send itself still returns 0.
        EXPECT_EQ(send(policy), c.status);
        EXPECT_EQ(policy.responded, c.responded) << c.status << " errn " << c.errn.value_or(0);
        EXPECT_EQ(policy.uncertain, c.uncertain) << c.status << " errn " << c.errn.value_or(0);
    }
}

TEST(GhosttyScriptSendPolicyTest, AfterDoubtNothingMoreIsSentAndNoPolicyRefuses) {
    Forward to{-1712, std::nullopt, {}};
    GhosttyScriptSendPolicy policy(forward, &to);
    EXPECT_EQ(send(policy), -1712);
    // From here the procedure would succeed, so the second -1712 can only be the policy repeating
    // its first failure. One recorded call confirms that nothing was forwarded again.
    to.status = 0;
    EXPECT_EQ(send(policy), -1712);
    EXPECT_EQ(to.calls.size(), 1U);
    EXPECT_FALSE(policy.responded);

    ScriptEventReply reply;
    // A null context leaves no procedure to forward to, so the callback has to refuse with a
    // number of its own before touching the policy.
    EXPECT_EQ(GhosttyScriptSendPolicy::callback(ScriptEvent{}, &reply, 0x3, 0, 60, nullptr, nullptr, nullptr), -1743);
}

// A script of the scripted component that asks the fake Ghostty for its focused terminal's id, as many
// times as `events`, and yields `result`; a failed send or an error reply fails it with that number.
ScriptedScriptComponent::Script asking(int events, std::string result, std::string message = "failed") {
    // Captures by copy, because the script is stored in the component and runs after asking has
    // returned.
    return [=](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
        // Each specifier points to the next: GTfT to GWsT to GFWn, whose null pointer ends the
        // chain.
        auto chain = std::make_shared<const platform::AppleEventSpecifier>(
            platform::AppleEventSpecifier{appleEventCode("GTfT"),
                                          std::make_shared<const platform::AppleEventSpecifier>(
                                              platform::AppleEventSpecifier{appleEventCode("GWsT"),
                                                                            std::make_shared<const platform::AppleEventSpecifier>(
                                                                                platform::AppleEventSpecifier{appleEventCode("GFWn"), nullptr})})});
        std::optional<ScriptComponent::ScriptError> error;
        // The first error ends the loop, so events is an upper limit and not a promise.
        for (int i = 0; i < events && !error; ++i) {
            ScriptEventReply reply;
            const auto status = sender.send({{4242}, {appleEventCode("ID  "), chain}}, reply);
            // The status is looked at first; the reply error counts only when the send itself
            // succeeded.
            if (status != 0) error = ScriptComponent::ScriptError{status, message};
            else if (reply.errn) error = ScriptComponent::ScriptError{*reply.errn, message};
        }
        if (error) return {std::nullopt, error};
        return {result, std::nullopt};
    };
}

// The component is built from ghostty, so ghostty has to stay declared before it.
struct ScriptRun : ::testing::Test {
    testing::FakeGhostty ghostty;
    ScriptedScriptComponent component{ghostty};

    GhosttyScriptExecution::Result run(std::string_view source, bool javascript = true) {
        return GhosttyScriptExecution::run(component, source, javascript);
    }
};

TEST_F(ScriptRun, LivenessAgainstAnAnsweringGhosttyIsResponsive) {
    component.scripts[std::string(GhosttyScriptExecution::livenessSource)] = asking(1, "3");
    // The script above is found by this exact text, and the length catches an edit to the source
    // that changes its size.
    EXPECT_EQ(GhosttyScriptExecution::livenessSource.size(), 45U);
    EXPECT_EQ(run(GhosttyScriptExecution::livenessSource),
              (GhosttyScriptExecution::Result{"3", std::nullopt, std::nullopt, Outcome::responsive}));
    ASSERT_EQ(component.forwarded.size(), 1U);
    // The component records the event after the policy has handled it, so this shows the tick
    // limit and the added mode bit at work in a whole run.
    EXPECT_EQ(component.forwarded[0].timeoutTicks, 120);
    EXPECT_EQ(component.forwarded[0].sendMode & 0x20000, 0x20000);
    EXPECT_EQ(component.languagesAsked, std::vector<std::string>{"JavaScript"});
}

TEST_F(ScriptRun, AHangingGhosttyIsAskedOnceAndLeavesDoubt) {
    ghostty.hangs = true;
    // The script goes on after its first failure: its second event never reaches Ghostty.
    component.scripts["two"] = [](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
        ScriptEventReply reply;
        const auto first = sender.send({{4242}, {appleEventCode("ID  "), nullptr}}, reply);
        const auto second = sender.send({{4242}, {appleEventCode("ID  "), nullptr}}, reply);
        // Reports the first status only if the second send also gave -1712. Any other second
        // status turns the number into 0 and fails the comparison below.
        return {std::nullopt, ScriptComponent::ScriptError{second == -1712 ? first : 0, "timed out"}};
    };
    EXPECT_EQ(run("two"), (GhosttyScriptExecution::Result{"", -1712, std::nullopt, Outcome::uncertain}));
    EXPECT_EQ(ghostty.sent.size(), 1U);

    // Doubt wins even when the script itself swallowed the failure.
    component.scripts["swallowed"] = [](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
        ScriptEventReply reply;
        sender.send({{4242}, {appleEventCode("ID  "), nullptr}}, reply);
        return {"ok", std::nullopt};
    };
    // The script reported no error, so the -1712 comes from what the policy remembered of the
    // failed send. The text is kept beside it.
    EXPECT_EQ(run("swallowed"), (GhosttyScriptExecution::Result{"ok", -1712, std::nullopt, Outcome::uncertain}));
}

// The outcome follows the events and not the script's success: a refused event and a script that
// sends nothing both end as notSent, although the second one yields its text.
TEST_F(ScriptRun, RefusalsScriptErrorsAndScriptsThatSendNothing) {
    ghostty.replyErrors[appleEventCode("ID  ")] = -1743;
    component.scripts["refused"] = asking(1, "x");
    EXPECT_EQ(run("refused"), (GhosttyScriptExecution::Result{"", -1743, std::nullopt, Outcome::notSent}));

    component.scripts["42"] = [](ScriptedScriptComponent::Sender&) -> ScriptComponent::Execution {
        return {"42", std::nullopt};
    };
    EXPECT_EQ(run("42", false), (GhosttyScriptExecution::Result{"42", std::nullopt, std::nullopt, Outcome::notSent}));

    // With the refusal still in place the sends below would be refused, and their scripts would
    // end as notSent instead of responsive.
    ghostty.replyErrors.clear();
    component.scripts["own error"] = [](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
        ScriptEventReply reply;
        sender.send({{4242}, {appleEventCode("ID  "), nullptr}}, reply);
        return {std::nullopt, ScriptComponent::ScriptError{-2700, "Error: tab-not-found no-session-id"}};
    };
    // The message holds both known tokens, and tab-not-found is the one reported. Ghostty did
    // answer the event, so the script's own failure leaves the outcome responsive.
    EXPECT_EQ(run("own error"), (GhosttyScriptExecution::Result{"", -2700, "tab-not-found", Outcome::responsive}));
    component.scripts["session"] = [](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
        ScriptEventReply reply;
        sender.send({{4242}, {appleEventCode("ID  "), nullptr}}, reply);
        return {std::nullopt, ScriptComponent::ScriptError{-2700, "Error: no-session-id"}};
    };
    EXPECT_EQ(run("session"), (GhosttyScriptExecution::Result{"", -2700, "no-session-id", Outcome::responsive}));

    // An error without a number leaves doubt even after an answer, and gives no token.
    component.scripts["no number"] = [](ScriptedScriptComponent::Sender& sender) -> ScriptComponent::Execution {
        ScriptEventReply reply;
        sender.send({{4242}, {appleEventCode("ID  "), nullptr}}, reply);
        return {std::nullopt, ScriptComponent::ScriptError{std::nullopt, "no-session-id"}};
    };
    // A missing number is reported as -1.
    EXPECT_EQ(run("no number"), (GhosttyScriptExecution::Result{"", -1, std::nullopt, Outcome::uncertain}));
}

// The component lives on after a run, so a procedure left behind would point at a policy that is
// gone. Three endings are covered: a script that ran, a source that has no script, and a hook that
// could not be installed.
TEST_F(ScriptRun, TheInstancesOwnSendProcedureComesBackOnEveryPath) {
    component.scripts["42"] = [](ScriptedScriptComponent::Sender&) -> ScriptComponent::Execution {
        return {"42", std::nullopt};
    };
    run("42");
    run("does not compile");
    component.failsToInstallHook = true;
    EXPECT_EQ(run("42"), (GhosttyScriptExecution::Result{"", -1, std::nullopt, Outcome::notSent}));
    ASSERT_EQ(component.hooksLeft.size(), 3U);
    for (const auto& hook : component.hooksLeft) {
        EXPECT_EQ(hook.procedure, nullptr);
        EXPECT_EQ(hook.context, nullptr);
    }

    component.failsToInstallHook = false;
    // A hook that cannot be read could not be put back later, so the run ends without sending.
    component.failsToReadHook = true;
    EXPECT_EQ(run("42"), (GhosttyScriptExecution::Result{"", -1, std::nullopt, Outcome::notSent}));
    component.languages.clear();
    EXPECT_EQ(run("42"), (GhosttyScriptExecution::Result{"", -1, std::nullopt, Outcome::notSent}));
    EXPECT_TRUE(component.forwarded.empty());
}

// Ends just as the scripted component does once its languages are cleared, so a caller needs no
// special case for a system without the language.
TEST(SystemScriptComponentTest, NoLanguageIsFoundSoNothingIsSent) {
    platform::SystemScriptComponent component;
    EXPECT_EQ(GhosttyScriptExecution::run(component, GhosttyScriptExecution::livenessSource, true),
              (GhosttyScriptExecution::Result{"", -1, std::nullopt, Outcome::notSent}));
}

}  // namespace
}  // namespace lumorra::mackit
