#pragma once

#include <string>

namespace lumorra::mackit {

// A reminder that one occurrence of an agent's schedule is due.
struct LumorraAgentScheduleNotice {
    std::string scheduleId;
    std::string occurrenceAt;  // opaque here
    std::string prompt;
    bool timely = false;  // carried along; the reminder does not depend on it
    std::string sourceSessionId;

    // [sourceSessionId + "/"] + scheduleId + "@" + occurrenceAt: the same occurrence always has the
    // same identifier, so posting it again replaces the earlier reminder.
    std::string id() const {
        std::string prefix = sourceSessionId.empty() ? std::string() : sourceSessionId + "/";
        return prefix + scheduleId + "@" + occurrenceAt;
    }

    bool operator==(const LumorraAgentScheduleNotice&) const = default;
};

}  // namespace lumorra::mackit
