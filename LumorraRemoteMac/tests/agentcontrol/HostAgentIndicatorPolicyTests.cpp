#include "LumorraRemoteMac/agentcontrol/HostAgentIndicatorPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumorra::host {
namespace {

using Policy = HostAgentIndicatorPolicy;
using Action = Policy::Action;
using Tint = Policy::Tint;
using protocol::AgentControlPhase;
using protocol::AgentControlReason;

protocol::AgentControlState state(AgentControlPhase phase, std::optional<AgentControlReason> reason = std::nullopt,
                                  std::optional<std::string> sourceName = std::string("Mac")) {
    protocol::AgentControlState s;
    s.sessionId = "s1";
    s.phase = phase;
    s.reason = reason;
    s.source = {"device-1", std::move(sourceName)};
    s.initiator = {"agent", "Helper"};
    return s;
}

TEST(HostAgentIndicatorPolicyTest, CopyFollowsThePhaseAndReason) {
    const std::string password = "Needs you \u00B7 The system is asking for a password";
    const std::string noPasswords = "Lumorra Agent never types passwords";
    const std::string stopped = "Helper stopped controlling this Mac";
    struct Row {
        const char* name;
        protocol::AgentControlState state;
        std::string reason;
        Policy::Copy copy;
    };
    const Row rows[] = {
        {"active, unnamed source", state(AgentControlPhase::active, std::nullopt, std::nullopt), "",
         {"Helper is controlling this Mac", "From another computer", Tint::dark, {Action::stop}}},
        {"active, reason trimmed", state(AgentControlPhase::active), "  fix tests\n",
         {"Helper is controlling this Mac", "From Mac \u00B7 fix tests", Tint::dark, {Action::stop}}},
        {"starting, blank reason", state(AgentControlPhase::starting), " \t\n ",
         {"Helper is controlling this Mac", "From Mac", Tint::dark, {Action::stop}}},
        {"paused", state(AgentControlPhase::paused, AgentControlReason::person), "fix tests",
         {"Paused \u00B7 Someone is using this Mac", "", Tint::amber, {Action::resume, Action::stop}}},
        {"locked", state(AgentControlPhase::needsHuman, AgentControlReason::screenLocked), "",
         {"Needs you \u00B7 This Mac is locked", "Unlock, then click Continue", Tint::amber, {Action::resume, Action::stop}}},
        {"secure input", state(AgentControlPhase::needsHuman, AgentControlReason::secureInput), "",
         {password, noPasswords, Tint::amber, {Action::resume, Action::stop}}},
        {"system dialog", state(AgentControlPhase::needsHuman, AgentControlReason::systemDialog), "",
         {password, noPasswords, Tint::amber, {Action::resume, Action::stop}}},
        {"needs a person, no reason", state(AgentControlPhase::needsHuman), "",
         {password, noPasswords, Tint::amber, {Action::resume, Action::stop}}},
        {"ending", state(AgentControlPhase::ending, AgentControlReason::idleTimeout), "fix", {stopped, "", Tint::dark, {}}},
        {"ended", state(AgentControlPhase::ended), "", {stopped, "", Tint::dark, {}}},
    };
    for (const auto& row : rows) EXPECT_EQ(Policy::copy(row.state, row.reason, "en"), row.copy) << row.name;
}

TEST(HostAgentIndicatorPolicyTest, TextsFollowTheLocaleAndFallBackToEnglish) {
    const auto paused = state(AgentControlPhase::paused);
    EXPECT_EQ(Policy::copy(paused, "", "zh-Hans").title, "已暂停 · 检测到有人在用这台 Mac");
    EXPECT_EQ(Policy::copy(paused, "", true), Policy::copy(paused, "", "zh-Hans"));
    EXPECT_EQ(Policy::copy(paused, "", false), Policy::copy(paused, "", "en"));
    EXPECT_EQ(Policy::buttonTitle(Action::stop, "zh-Hans"), "停止");
    EXPECT_EQ(Policy::buttonTitle(Action::resume, true), "继续");
    EXPECT_EQ(Policy::buttonTitle(Action::resume, "en"), "Continue");
    EXPECT_EQ(Policy::buttonTitle(Action::stop, false), "Stop");
    // A language the catalogue does not hold reads English.
    EXPECT_EQ(Policy::copy(paused, "", "pt-BR"), Policy::copy(paused, "", "en"));
    EXPECT_EQ(Policy::buttonTitle(Action::stop, "pt-BR"), "Stop");
}

TEST(HostAgentIndicatorPolicyTest, TheBarHangsCentredBelowTheVisibleTop) {
    // A 560-point screen leaves 24 points to each side.
    EXPECT_EQ(Policy::barFrame({0, 0, 560, 400}, {0, 0, 560, 375}), (platform::PlatformRect{24, 327, 512, 40}));
    // A wide one caps the width; a screen off the origin stays centred on itself.
    EXPECT_EQ(Policy::barFrame({0, 0, 1920, 1080}, {0, 0, 1920, 1055}), (platform::PlatformRect{680, 1007, 560, 40}));
    EXPECT_EQ(Policy::barFrame({-1920, 100, 1920, 1080}, {-1920, 100, 1920, 1080}),
              (platform::PlatformRect{-1240, 1132, 560, 40}));
}

TEST(HostAgentIndicatorPolicyTest, GlobalRectFlipsAboutThePrimaryHeight) {
    EXPECT_EQ(Policy::globalRect({170, 852, 560, 40}, 900), (HostRect{170, 8, 560, 40}));
    EXPECT_EQ(Policy::globalRect({0, 0, 100, 50}, 900), (HostRect{0, 850, 100, 50}));
    EXPECT_EQ(Policy::globalRect({10, 950, 20, 10}, 900), (HostRect{10, -60, 20, 10}));  // above the primary
}

}  // namespace
}  // namespace lumorra::host
