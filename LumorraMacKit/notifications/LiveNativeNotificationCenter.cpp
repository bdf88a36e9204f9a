/*
 * Connects the app's notification calls to the platform's notification centre. Posting goes out
 * through poster_ by way of the notifier types, while the user's responses come back through
 * router_ to the handler given to install. Categories carry localised text, so install and
 * setLanguage both register them for the language in use. Posting does not check installed_, which
 * only reports that install has run.
 */
#include "notifications/LiveNativeNotificationCenter.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraPlatform/desktop/SystemWorkspace.h"
#include "LumorraPlatform/notifications/SystemNotificationCenter.h"
#include "notifications/LumorraAgentScheduleNotifier.h"
#include "notifications/MacNotificationCategories.h"
#include "notifications/MacSecurityNotifier.h"
#include "notifications/MacSystemNetworkNotifier.h"

namespace lumorra::mackit {

// poster_ is declared before router_, so poster_.main already holds the moved-in executor when the
// router is built. Swapping the two members would read it before it exists.
LiveNativeNotificationCenter::LiveNativeNotificationCenter(MacNotificationPoster poster,
                                                           std::shared_ptr<platform::Workspace> workspace)
    : poster_(std::move(poster)),
      router_(std::make_shared<NativeNotificationRouter>(poster_.main, std::move(workspace))) {}

std::shared_ptr<LiveNativeNotificationCenter> LiveNativeNotificationCenter::shared(boost::asio::any_io_executor main) {
    static const auto center = std::make_shared<LiveNativeNotificationCenter>(
        MacNotificationPoster{platform::SystemNotificationCenter::shared(), std::move(main)},
        platform::SystemWorkspace::shared());
    return center;
}

void LiveNativeNotificationCenter::install(const std::string& language,
                                           std::function<void(const NativeJSON&)> onResponse) {
    poster_.center->setCategories(MacNotificationCategories::all(language));
    // The handler is in place before the router becomes the delegate, so a response delivered
    // right after setDelegate already finds it.
    router_->setOnResponse(std::move(onResponse));
    poster_.center->setDelegate(router_);
    installed_ = true;
}

void LiveNativeNotificationCenter::setLanguage(const std::string& language) {
    poster_.center->setCategories(MacNotificationCategories::all(language));
}

// Matches by identifier alone: event "42" withdraws the delivered notice "security:42".
void LiveNativeNotificationCenter::withdrawSecurity(const std::string& eventId) {
    poster_.center->removeDelivered({"security:" + eventId});
}

void LiveNativeNotificationCenter::postSecurity(const MacSecurityNotification& notification) {
    MacSecurityNotifier::post(poster_, notification);
}

void LiveNativeNotificationCenter::postFirstUse(const std::string& sourceDeviceId, const std::string& sourceName,
                                                const std::string& language) {
    MacFirstUseNotifier::post(poster_, sourceDeviceId, sourceName, language);
}

void LiveNativeNotificationCenter::postNetworkKeyChanged(const MacNetworkNotice& notice, const std::string& language,
                                                         const std::string& accountId,
                                                         const std::string& localDeviceId) {
    // The notifier lives only for this call. Its language callback owns a copy of the string, and
    // the two pairs give it the account and local device of the notice.
    const MacSystemNetworkNotifier notifier(poster_, [language] { return language; },
                                            {{"networkAccountId", accountId}, {"networkLocalDeviceId", localDeviceId}});
    notifier.post(notice);
}

boost::asio::awaitable<bool> LiveNativeNotificationCenter::postSchedule(LumorraAgentScheduleNotice notice,
                                                                        std::string language) {
    // The promise is shared with the completion callback, which turns the callback result into
    // something this coroutine can await. The notice and language are taken by value so that they
    // live in the coroutine frame, whenever it is first resumed.
    auto outcome = std::make_shared<core::Promise<bool>>();
    LumorraAgentScheduleNotifier::post(notice, language, poster_, [outcome](bool added) { outcome->setValue(added); });
    co_return co_await outcome->get();
}

}  // namespace lumorra::mackit
