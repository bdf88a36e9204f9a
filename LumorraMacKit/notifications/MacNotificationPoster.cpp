/*
 * Chains three steps: the authorisation request, a hop to the main executor, and the add. The
 * callbacks are moved from one lambda into the next, and the centre is held by shared pointer, so
 * the poster itself may be gone before the answer comes.
 */
#include "notifications/MacNotificationPoster.h"

#include <boost/asio/post.hpp>

namespace lumorra::mackit {

void MacNotificationPoster::post(std::function<platform::NotificationRequest()> build, std::function<void()> denied,
                                 std::function<void(std::optional<std::string> error)> added) const {
    using platform::NotificationAuthorizationOption;
    center->requestAuthorization(
        NotificationAuthorizationOption::alert | NotificationAuthorizationOption::sound,
        [center = center, main = main, build = std::move(build), denied = std::move(denied),
         added = std::move(added)](bool granted) mutable {
            boost::asio::post(main, [center, main, granted, build = std::move(build), denied = std::move(denied),
                                     added = std::move(added)]() mutable {
                // A refusal ends here, so `build` does not run and no request is made.
                if (!granted) {
                    if (denied) denied();
                    return;
                }
                platform::NotificationCenter::AddCompletion completion;
                if (added) {
                    // The outcome is posted to `main` again, whichever thread the centre reports
                    // it on.
                    completion = [main, added = std::move(added)](std::optional<std::string> error) mutable {
                        boost::asio::post(main, [added = std::move(added), error = std::move(error)]() mutable {
                            added(std::move(error));
                        });
                    };
                }
                center->add(build(), std::move(completion));
            });
        });
}

}  // namespace lumorra::mackit
