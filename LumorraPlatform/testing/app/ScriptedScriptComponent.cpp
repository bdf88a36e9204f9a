/*
 * Runs prepared functions in place of real scripts, looked up by their source text. A function
 * sends events through a Sender, which uses the instance's installed hook or else the standard
 * send. The standard send logs the event in forwarded and passes it to target_, so a test sees
 * what a hook let through.
 */
#include "LumorraPlatform/testing/app/ScriptedScriptComponent.h"

namespace lumorra::testing {

// Refers back to the component for scripts and failure switches, so the component must outlive its
// instances.
class ScriptedScriptComponent::ScriptedInstance final : public Instance {
public:
    explicit ScriptedInstance(ScriptedScriptComponent& component) : component_(component) {}
    // Leaves behind the hook in place at the end, so a test can check whether the earlier one was
    // restored.
    ~ScriptedInstance() override { component_.hooksLeft.push_back(hook_); }

    std::optional<SendHook> sendHook() override {
        if (component_.failsToReadHook) return std::nullopt;
        return hook_;
    }
    bool installSendHook(SendHook hook) override {
        if (component_.failsToInstallHook) return false;
        hook_ = hook;
        return true;
    }
    Execution execute(std::string_view source) override {
        const auto script = component_.scripts.find(source);
        // Source text that matches no prepared script exactly is reported as a script error,
        // without running anything.
        if (script == component_.scripts.end()) return {std::nullopt, ScriptError{-2741, "Expected expression."}};
        Sender sender(hook_, component_);
        return script->second(sender);
    }

private:
    ScriptedScriptComponent& component_;
    SendHook hook_{};  // none of its own: the standard send
};

std::int32_t ScriptedScriptComponent::Sender::send(const platform::ScriptEvent& event,
                                                   platform::ScriptEventReply& reply, std::int32_t timeoutTicks) {
    // An empty procedure means no hook was installed. The hook's own context is passed back to it
    // below.
    const SendHook hook = hook_.procedure ? hook_ : component_.standardSend();
    constexpr std::int32_t waitReply = 0x3;
    return hook.procedure(event, &reply, waitReply, 0, timeoutTicks, nullptr, nullptr, hook.context);
}

std::unique_ptr<platform::ScriptComponent::Instance> ScriptedScriptComponent::instance(std::string_view language) {
    languagesAsked.emplace_back(language);
    if (!languages.contains(language)) return nullptr;
    return std::make_unique<ScriptedInstance>(*this);
}

// Carries the component as context, which standardProcedure casts back; a hook that forwards to it
// must pass this context on.
platform::ScriptComponent::SendHook ScriptedScriptComponent::standardSend() { return {standardProcedure, this}; }

std::int32_t ScriptedScriptComponent::standardProcedure(const platform::ScriptEvent& event,
                                                        platform::ScriptEventReply* reply, std::int32_t sendMode,
                                                        std::int16_t, std::int32_t timeoutTicks, void*, void*,
                                                        void* context) {
    auto& component = *static_cast<ScriptedScriptComponent*>(context);
    component.forwarded.push_back({sendMode, timeoutTicks});
    // Ticks are sixtieths of a second, and dividing by 60.0 keeps fractions: 90 ticks become 1.5
    // seconds.
    const auto answer = component.target_.getData(event.target, event.specifier, sendMode, timeoutTicks / 60.0);
    // A bare status means the send itself failed, so it is returned and the reply stays untouched.
    if (const auto* status = std::get_if<std::int32_t>(&answer)) return *status;
    const auto& got = std::get<platform::AppleEventReply>(answer);
    if (reply) {
        // Errors inside a delivered reply go into the reply while the send still returns 0.
        // Without one, errn keeps the value the caller gave it.
        if (got.errn != 0) reply->errn = got.errn;
        reply->string = got.string;
    }
    return 0;
}

}  // namespace lumorra::testing
