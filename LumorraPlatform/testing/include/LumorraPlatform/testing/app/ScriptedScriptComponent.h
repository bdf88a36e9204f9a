#pragma once

#include "LumorraPlatform/app/AppleEvents.h"
#include "LumorraPlatform/app/ScriptComponent.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::testing {

// Languages whose "scripts" are test functions chosen by their source text. A script sends its events
// through its instance's current send procedure; the standard send hands them to `target` (a
// FakeGhostty, say) as get-data events.
class ScriptedScriptComponent final : public platform::ScriptComponent {
public:
    // What a script sees: each send goes through the procedure installed on its instance.
    class Sender {
    public:
        // The send's status; `reply` filled in. -1 ticks is the default time-out.
        std::int32_t send(const platform::ScriptEvent& event, platform::ScriptEventReply& reply,
                          std::int32_t timeoutTicks = -1);

    private:
        friend class ScriptedScriptComponent;
        explicit Sender(SendHook hook, ScriptedScriptComponent& component) : hook_(hook), component_(component) {}
        SendHook hook_;
        ScriptedScriptComponent& component_;
    };
    using Script = std::function<Execution(Sender&)>;

    // What the standard send was given.
    struct Forwarded {
        std::int32_t sendMode = 0;
        std::int32_t timeoutTicks = 0;
    };

    explicit ScriptedScriptComponent(platform::AppleEvents& target) : target_(target) {}

    std::unique_ptr<Instance> instance(std::string_view language) override;
    SendHook standardSend() override;

    std::set<std::string, std::less<>> languages{"AppleScript", "JavaScript"};
    std::map<std::string, Script, std::less<>> scripts;  // by source; another source fails to compile (-2741)
    bool failsToReadHook = false;
    bool failsToInstallHook = false;

    std::vector<std::string> languagesAsked;
    std::vector<Forwarded> forwarded;
    // Each instance's send procedure when it was destroyed: what a run left behind.
    std::vector<SendHook> hooksLeft;

private:
    class ScriptedInstance;
    static std::int32_t standardProcedure(const platform::ScriptEvent& event, platform::ScriptEventReply* reply,
                                          std::int32_t sendMode, std::int16_t priority, std::int32_t timeoutTicks,
                                          void* idle, void* filter, void* context);

    platform::AppleEvents& target_;
};

}  // namespace lumorra::testing
