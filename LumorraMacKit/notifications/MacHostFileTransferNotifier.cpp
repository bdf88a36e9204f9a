/*
 * Gathers finished file tasks per action and posts one merged notice for each burst. taskFinished
 * merges into pending_ and starts a delayed flush for the action if none is due; flush then takes
 * the notice out, words it in the current language and posts it. pending_ and flushDue_ are plain
 * maps without a lock, which is why the work stays on the main executor.
 */
#include "notifications/MacHostFileTransferNotifier.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "notifications/MacHostFileTransferNotificationPolicy.h"
#include "notifications/MacNotificationCategories.h"

namespace lumorra::mackit {

namespace {

// Holds the notifier weakly, so a sleeping flush does not keep it alive; the lock after the sleep
// decides whether there is still anything to flush.
boost::asio::awaitable<void> flushLater(std::weak_ptr<MacHostFileTransferNotifier> owner, core::Clock* clock,
                                        std::function<void(MacHostFileTransferNotifier&)> flush) {
    try {
        co_await core::sleep(*clock, MacHostFileTransferNotifier::flushDelay, core::TimeBase::continuous);
    } catch (...) {
        // Interrupted or not, the notice goes out if the notifier is still there.
    }
    if (const auto notifier = owner.lock()) flush(*notifier);
}

}  // namespace

// flushTasks_ takes its executor from ports_, so ports_ has to stay declared first.
MacHostFileTransferNotifier::MacHostFileTransferNotifier(Ports ports)
    : ports_(std::move(ports)), flushTasks_(ports_.poster.main) {
    if (!ports_.clock) ports_.clock = &core::defaultClock();
}

void MacHostFileTransferNotifier::taskFinished(const host::HostFileTransferTaskFinished& finished,
                                               const std::string& controllerName) {
    std::optional<MacHostFileTransferNotice> pending;
    if (const auto found = pending_.find(finished.action); found != pending_.end()) pending = found->second;
    auto merged = MacHostFileTransferNotificationPolicy::merge(std::move(pending), finished, controllerName);
    if (!merged) return;
    pending_[finished.action] = std::move(*merged);
    // One timer serves the whole burst. Tasks ending at 0 s, 1 s and 1.9 s share the flush at 2 s;
    // later tasks do not push it back.
    if (flushDue_[finished.action]) return;
    flushDue_[finished.action] = true;
    const Action action = finished.action;
    // weak_from_this needs a notifier owned by a shared_ptr. With any other ownership the pointer
    // is empty and the flush would do nothing.
    flushTasks_.spawn([owner = weak_from_this(), clock = ports_.clock, action] {
        return flushLater(owner, clock, [action](MacHostFileTransferNotifier& notifier) { notifier.flush(action); });
    });
}

void MacHostFileTransferNotifier::flush(Action action) {
    // Clearing the mark and removing the notice before posting lets the next finished task open a
    // new burst with its own timer.
    flushDue_.erase(action);
    const auto found = pending_.find(action);
    if (found == pending_.end()) return;
    const MacHostFileTransferNotice notice = std::move(found->second);
    pending_.erase(found);

    // The language is resolved at flush time, so a change made during the delay still applies, and
    // the categories are registered again to match the text.
    const std::optional<std::string> chosen =
        ports_.defaults->string(std::string(protocol::LumorraLocale::preferenceKey));
    const std::string language(protocol::LumorraLocale::resolve(
        chosen ? std::optional<std::string_view>(*chosen) : std::nullopt, ports_.languages->preferredLanguages()));
    ports_.poster.center->setCategories(MacNotificationCategories::all(language));

    std::string title = MacHostFileTransferNotificationPolicy::title(notice, language);
    std::string body = MacHostFileTransferNotificationPolicy::body(notice, language);
    std::string path = notice.directory.string();
    // The callbacks hold the log themselves, so they do not depend on the notifier still existing
    // when they run.
    const std::shared_ptr<host::HostDiagLog> trace = ports_.trace;
    ports_.poster.post(
        [title = std::move(title), body = std::move(body), path = std::move(path)] {
            // A fresh identifier for each burst keeps a new notice from replacing an earlier one.
            return platform::NotificationRequest{core::Uuid::random().upperText(),
                                                 {title,
                                                  body,
                                                  true,
                                                  std::string(MacNotificationCategories::fileTransferFinished),
                                                  {{"directory", path}}}};
        },
        [trace] { trace->log("file task notification not authorized"); },
        [trace](std::optional<std::string> error) {
            if (error) trace->log("file task notification post failed");
        });
}

}  // namespace lumorra::mackit
