#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/system/PreferredLanguages.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/files/HostFileTransferTaskFinished.h"
#include "notifications/MacHostFileTransferNotice.h"
#include "notifications/MacNotificationPoster.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace lumorra::mackit {

// Tells the user about finished file tasks with one notice per burst: the tasks of one action that
// end within 2 s (on the continuous clock) of the burst's first are merged, and the notice is posted
// when those 2 s are over; a task ending later starts a new burst. Runs on the main executor.
class MacHostFileTransferNotifier : public std::enable_shared_from_this<MacHostFileTransferNotifier> {
public:
    static constexpr std::chrono::seconds flushDelay{2};

    struct Ports {
        MacNotificationPoster poster;
        core::Clock* clock = nullptr;  // null: the default clock
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<platform::PreferredLanguages> languages;
        std::shared_ptr<host::HostDiagLog> trace;
    };

    explicit MacHostFileTransferNotifier(Ports ports);

    // On the main executor.
    void taskFinished(const host::HostFileTransferTaskFinished& finished, const std::string& controllerName);

private:
    using Action = protocol::RemoteFileHostAuditEvent::Action;

    void flush(Action action);

    Ports ports_;
    std::map<Action, MacHostFileTransferNotice> pending_;
    std::map<Action, bool> flushDue_;
    core::TaskGroup flushTasks_;  // cancelled with the notifier: no flush after it is gone
};

}  // namespace lumorra::mackit
