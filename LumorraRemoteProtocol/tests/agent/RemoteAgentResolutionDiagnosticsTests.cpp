/*
 * Pins down the filter that decides which resolution diagnostics are let through. A step name
 * either matches a known one exactly or is replaced by "other", while a field map loses every
 * entry whose key or value is not allowed. The tests compare whole results, so a value has to come
 * back unchanged as well as be accepted.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionDiagnostics.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Diagnostics = RemoteAgentResolutionDiagnostics;

TEST(RemoteAgentResolutionDiagnostics, StepKeepsOnlyKnownNamesExactly) {
    EXPECT_EQ(Diagnostics::step("window_changed"), "window_changed");
    EXPECT_EQ(Diagnostics::step("request_expired_before_shortcut_check"), "request_expired_before_shortcut_check");
    EXPECT_EQ(Diagnostics::step("WINDOW_CHANGED"), "other");
    EXPECT_EQ(Diagnostics::step(""), "other");
}

TEST(RemoteAgentResolutionDiagnostics, SanitizedKeepsKnownKeysWithAllowedValues) {
    struct Case {
        const char* key;
        const char* value;
        bool kept;
    };
    // Numbers are judged as signed 64-bit integers that must not be below zero. A sign by itself
    // does not disqualify them, so "+42" and "-0" pass, while "-1", a lone "+", a leading space, a
    // fraction and an exponent do not. A kept value returns as its original text: "+42" stays
    // "+42".
    const Case cases[] = {
        {"engine", "grok", true},
        {"engine", "computer", true},
        {"engine", "Grok", false},
        {"resolutionOutcome", "dropped", true},
        {"resolutionOutcome", "resolved", false},  // a step, not an outcome
        {"resolutionStep", "cold_burst_retried", true},
        {"resolutionStep", "identified", false},
        {"abandonReason", "permissionSuspended", true},
        {"abandonReason", "timedOut", false},
        {"cancelInput", "clipboard.metadata", true},
        {"cancelInput", "security.privacy.set", false},
        {"elapsedMs", "+42", true},
        {"elapsedMs", "0", true},
        {"elapsedMs", "-0", true},
        {"resolutionAttempt", "9223372036854775807", true},
        {"resolutionAttempt", "9223372036854775808", false},  // beyond 64 bits
        {"elapsedMs", "-1", false},
        {"elapsedMs", "", false},
        {"elapsedMs", "+", false},
        {"elapsedMs", " 1", false},
        {"replyMs", "1.5", false},
        {"replyMs", "1e3", false},
        {"sessionId", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const auto kept = Diagnostics::sanitized({{c.key, c.value}});
        if (c.kept)
            EXPECT_EQ(kept, (std::map<std::string, std::string>{{c.key, c.value}}));
        else
            EXPECT_TRUE(kept.empty());
    }
}

TEST(RemoteAgentResolutionDiagnostics, SanitizedFiltersEachEntryOnItsOwn) {
    // An entry that fails must not take its neighbours with it: "title" is an unknown key and
    // "Resolved" has the wrong case, yet engine and replyMs survive.
    const std::map<std::string, std::string> fields{
        {"engine", "codex"}, {"title", "secret.txt"}, {"replyMs", "12"}, {"resolutionStep", "Resolved"}};
    EXPECT_EQ(Diagnostics::sanitized(fields),
              (std::map<std::string, std::string>{{"engine", "codex"}, {"replyMs", "12"}}));
}

}  // namespace
}  // namespace lumorra::protocol
