#pragma once

#include "LumorraPlatform/app/ScriptComponent.h"
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// Runs one script in this process and tells, besides its result, whether the scripted application
// really answered (for the automation admission).
class GhosttyScriptExecution {
public:
    using Outcome = host::GhosttyAutomationAdmission::Outcome;

    struct Result {
        std::string output;
        std::optional<std::int64_t> errorCode;
        std::optional<std::string> errorToken;
        Outcome outcome = Outcome::notSent;

        bool operator==(const Result&) const = default;
    };

    // Asks Ghostty for its terminals' ids and yields their count.
    static constexpr std::string_view livenessSource = "Application(\"Ghostty\").terminals.id().length;";

    // Runs `source` (JavaScript when `javascript`, else AppleScript) on the calling thread with the send
    // policy installed on its own language instance; never throws.
    static Result run(platform::ScriptComponent& component, std::string_view source, bool javascript);
};

}  // namespace lumorra::mackit
