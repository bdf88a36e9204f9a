#pragma once

#include "notifications/LumorraAgentScheduleNotice.h"
#include "notifications/MacNotificationPoster.h"

#include <functional>
#include <string_view>

namespace lumorra::mackit {

// Posts an agent schedule reminder (no category, no userInfo) under the notice's identifier.
struct LumorraAgentScheduleNotifier {
    // `completion` runs exactly once on the poster's main executor: true when the reminder was added,
    // false when authorisation was refused or the add failed.
    static void post(const LumorraAgentScheduleNotice& notice, std::string_view language,
                     const MacNotificationPoster& poster, std::function<void(bool added)> completion);
};

}  // namespace lumorra::mackit
