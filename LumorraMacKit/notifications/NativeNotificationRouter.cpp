/*
 * Sorts each answer into one of three paths: reveal a folder, report an event, or finish at once.
 * Each path calls the completion once, after its work is done.
 */
#include "notifications/NativeNotificationRouter.h"

#include "notifications/MacNotificationActionRouter.h"
#include "notifications/NativeNotificationResponse.h"

#include <boost/asio/post.hpp>

namespace lumorra::mackit {

void NativeNotificationRouter::setOnResponse(ResponseCallback callback) {
    std::scoped_lock lock(mutex_);
    onResponse_ = std::move(callback);
}

std::uint8_t NativeNotificationRouter::willPresent(const platform::NotificationRequest&) {
    return inFrontPresentation();
}

void NativeNotificationRouter::didReceive(const platform::NotificationResponse& response,
                                          std::function<void()> completion) {
    // The reveal is tried first because NativeNotificationResponse gives nothing for file-transfer
    // notices.
    if (auto directory = MacNotificationActionRouter::revealDirectory(response.categoryIdentifier,
                                                                      response.actionIdentifier, response.userInfo)) {
        boost::asio::post(main_, [workspace = workspace_, directory = std::move(*directory), completion] {
            workspace->revealDirectory(directory);
            completion();
        });
        return;
    }
    std::optional<NativeJSON> event = NativeNotificationResponse::event(
        response.categoryIdentifier, response.actionIdentifier, response.userInfo, response.requestIdentifier);
    if (!event) {
        completion();
        return;
    }
    // The shared pointer keeps the router alive until the posted work runs, so the router must
    // itself be owned by a shared_ptr.
    boost::asio::post(main_, [self = shared_from_this(), event = std::move(*event), completion] {
        ResponseCallback callback;
        {
            std::scoped_lock lock(self->mutex_);
            // The callback is copied under the lock and called after it is released, so a callback
            // that calls setOnResponse does not deadlock on the mutex. It is read this late so
            // that a newer install gets the answer.
            callback = self->onResponse_;
        }
        if (callback) callback(event);
        completion();
    });
}

}  // namespace lumorra::mackit
