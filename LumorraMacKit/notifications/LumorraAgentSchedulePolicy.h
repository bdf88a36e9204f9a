#pragma once

#include <string>
#include <string_view>

namespace lumorra::mackit {

struct LumorraAgentSchedulePolicy {
    // Whether the prompt has the older agent-check form (after lower-casing and joining its words
    // with single spaces).
    static bool isLegacyAgentCheck(std::string_view prompt);
    // The reminder's body: a fixed text for a legacy check, else the trimmed prompt, else "Reminder".
    static std::string displayPrompt(std::string_view prompt, std::string_view language);
};

}  // namespace lumorra::mackit
