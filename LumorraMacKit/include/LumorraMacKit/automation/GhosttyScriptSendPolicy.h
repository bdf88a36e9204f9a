#pragma once

#include "LumorraPlatform/app/ScriptComponent.h"

#include <cstdint>

namespace lumorra::mackit {

// Stands in for a script's send procedure for one run: every event goes on without consent prompts
// and with a bounded time-out, and its fate tells whether the target really answered.
class GhosttyScriptSendPolicy {
public:
    static constexpr std::int32_t doNotPromptForUserConsent = 0x20000;
    static constexpr std::int32_t maximumTimeoutTicks = 120;

    // Time-out, connection invalid, process not found.
    static bool doubtful(std::int32_t code);
    // Not permitted, would require consent.
    static bool refusedByTarget(std::int32_t code);
    // Refusals, not handled, no such object, coercion failure.
    static bool harmlessFailure(std::int32_t code);
    // A script error that leaves doubt: the doubtful codes and -1, an error without a number.
    static bool uncertainScriptError(std::int32_t code);
    // Any time-out outside 1...119 ticks (the default one included) becomes 120.
    static std::int32_t clampTimeout(std::int32_t ticks);

    GhosttyScriptSendPolicy(platform::ScriptComponent::SendProcedure original, void* context)
        : original(original), context(context) {}

    // Marks the run for one forwarded event: its send status and, when that is 0, the reply's 'errn'.
    void classify(std::int32_t status, std::int32_t errn);

    // The send procedure installed for a run; `context` is its policy.
    static std::int32_t callback(const platform::ScriptEvent& event, platform::ScriptEventReply* reply,
                                 std::int32_t sendMode, std::int16_t priority, std::int32_t timeoutTicks, void* idle,
                                 void* filter, void* context);

    platform::ScriptComponent::SendProcedure original;
    void* context;
    bool uncertain = false;
    bool responded = false;
};

}  // namespace lumorra::mackit
