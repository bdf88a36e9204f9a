/*
 * Executes a script in process with a send hook placed around the instance's own send procedure.
 * The hook's GhosttyScriptSendPolicy watches each event, and its flags and the script's error
 * together decide whether the result is responsive, not sent or uncertain.
 */
#include "LumorraMacKit/automation/GhosttyScriptExecution.h"

#include "LumorraMacKit/automation/GhosttyScriptSendPolicy.h"

#include <array>

namespace lumorra::mackit {

GhosttyScriptExecution::Result GhosttyScriptExecution::run(platform::ScriptComponent& component,
                                                           std::string_view source, bool javascript) {
    // Returned for each setup step that fails. Nothing has been executed by then, so notSent
    // holds.
    const Result failed{"", -1, std::nullopt, Outcome::notSent};
    const auto instance = component.instance(javascript ? "JavaScript" : "AppleScript");
    if (!instance) return failed;
    const auto saved = instance->sendHook();
    if (!saved) return failed;
    // An instance without a hook of its own sends through the component's standard one, which the
    // policy then wraps. The saved value, even an empty one, is what gets put back.
    const auto original = saved->procedure ? *saved : component.standardSend();
    if (!original.procedure) return failed;
    // Lives on this stack frame while the hook points to it, so the hook must be replaced before
    // this method returns.
    GhosttyScriptSendPolicy policy(original.procedure, original.context);
    if (!instance->installSendHook({GhosttyScriptSendPolicy::callback, &policy})) return failed;
    const auto execution = instance->execute(source);
    // The instance's own procedure comes back before anything else can send through it.
    instance->installSendHook(*saved);

    Result result{execution.result.value_or(""), std::nullopt, std::nullopt,
                  policy.responded ? Outcome::responsive : Outcome::notSent};
    if (!execution.error) {
        // A script can catch a failed event and end normally, so a doubtful send turns even a
        // clean end into a timeout error.
        if (policy.uncertain) {
            result.errorCode = platform::AppleEvents::timeoutError;
            result.outcome = Outcome::uncertain;
        }
        return result;
    }
    // An error without a number becomes -1, which uncertainScriptError() counts as uncertain.
    const std::int64_t code = execution.error->number.value_or(-1);
    const std::string message = execution.error->message.value_or("");
    result.errorCode = code;
    // The range is tested before narrowing: 4294967295 would otherwise turn into -1 and pass for
    // an uncertain error.
    if (policy.uncertain || (code >= INT32_MIN && code <= INT32_MAX &&
                             GhosttyScriptSendPolicy::uncertainScriptError(static_cast<std::int32_t>(code)))) {
        result.outcome = Outcome::uncertain;
        return result;
    }
    for (const std::string_view token : std::array<std::string_view, 2>{"tab-not-found", "no-session-id"})
        if (message.find(token) != std::string::npos) {
            result.errorToken = std::string(token);
            break;
        }
    return result;
}

}  // namespace lumorra::mackit
