/*
 * Stands between a script and the real send procedure and records whether events were answered or
 * left in doubt. callback() limits each event's timeout, forwards it and passes the result to
 * classify(). The flags it sets are read once the script has ended, and uncertain also blocks the
 * script's later events.
 */
#include "LumorraMacKit/automation/GhosttyScriptSendPolicy.h"

#include "LumorraPlatform/app/AppleEvents.h"

#include <algorithm>
#include <initializer_list>

namespace lumorra::mackit {

namespace {

bool among(std::int32_t code, std::initializer_list<std::int32_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

bool GhosttyScriptSendPolicy::doubtful(std::int32_t code) { return among(code, {-1712, -609, -600}); }

bool GhosttyScriptSendPolicy::refusedByTarget(std::int32_t code) { return among(code, {-1743, -1744}); }

bool GhosttyScriptSendPolicy::harmlessFailure(std::int32_t code) {
    return among(code, {-1743, -1744, -1708, -1728, -1700});
}

bool GhosttyScriptSendPolicy::uncertainScriptError(std::int32_t code) { return doubtful(code) || code == -1; }

std::int32_t GhosttyScriptSendPolicy::clampTimeout(std::int32_t ticks) {
    // Zero, negative and too large timeouts all become maximumTimeoutTicks, so no event waits
    // longer; a value from 1 up to just below it is kept.
    return ticks >= 1 && ticks < maximumTimeoutTicks ? ticks : maximumTimeoutTicks;
}

// A send that succeeded is judged by the error in its reply. Status 0 with -1728 sets responded,
// because the target did answer; status 0 with -1743 sets neither flag; status -1728 is harmless
// and sets neither; a failed status outside the lists sets uncertain.
void GhosttyScriptSendPolicy::classify(std::int32_t status, std::int32_t errn) {
    const std::int32_t code = status == 0 ? errn : status;
    if (doubtful(code))
        uncertain = true;
    else if (status == 0) {
        if (!refusedByTarget(code)) responded = true;
    } else if (!harmlessFailure(code))
        uncertain = true;
}

std::int32_t GhosttyScriptSendPolicy::callback(const platform::ScriptEvent& event, platform::ScriptEventReply* reply,
                                               std::int32_t sendMode, std::int16_t priority,
                                               std::int32_t timeoutTicks, void* idle, void* filter, void* context) {
    if (!context) return platform::AppleEvents::notPermitted;
    auto& policy = *static_cast<GhosttyScriptSendPolicy*>(context);
    // After one doubtful event the rest of the script fails at once instead of blocking again.
    if (policy.uncertain) return platform::AppleEvents::timeoutError;
    const std::int32_t status = policy.original(event, reply, sendMode | doNotPromptForUserConsent, priority,
                                                clampTimeout(timeoutTicks), idle, filter, policy.context);
    // The reply's error counts only after a successful send; a missing reply or error number is
    // taken as 0, an answer without error.
    policy.classify(status, status == 0 && reply ? reply->errn.value_or(0) : 0);
    return status;
}

}  // namespace lumorra::mackit
