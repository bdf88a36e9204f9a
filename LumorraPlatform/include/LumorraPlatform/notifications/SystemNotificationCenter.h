#pragma once

#include "LumorraPlatform/notifications/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The desktop notification service on the session bus (org.freedesktop.Notifications). The bus is
// served by a GLib main loop on a thread of this object, so no call blocks its caller; completions and
// the delegate run on that thread.
//
// Authorisation is granted exactly when the service answers on the bus; without a bus or a service it
// is refused, as a platform that may not notify answers, and adds fail. A category's buttons are sent
// as the notice's actions when the service offers actions, with the click on the notice itself as the
// "default" action; the request identifier, category and userInfo stay here, keyed by the service's
// notice id, until the service reports the notice closed, so a response carries them. Adding a request
// whose identifier is on screen replaces that notice.
class SystemNotificationCenter final : public NotificationCenter {
public:
    // The session bus of the environment, or the bus at `busAddress` (a D-Bus address). The bus is
    // reached at the first call that needs it, and again after it was lost.
    explicit SystemNotificationCenter(std::optional<std::string> busAddress = std::nullopt);
    ~SystemNotificationCenter() override;

    SystemNotificationCenter(const SystemNotificationCenter&) = delete;
    SystemNotificationCenter& operator=(const SystemNotificationCenter&) = delete;

    // The centre of this process, on the environment's session bus; never destroyed.
    static std::shared_ptr<SystemNotificationCenter> shared();

    void setCategories(std::vector<NotificationCategory> categories) override;
    void requestAuthorization(std::uint8_t options, AuthorizationCompletion completion) override;
    void add(NotificationRequest request, AddCompletion completion) override;
    void removeDelivered(std::vector<std::string> identifiers) override;
    void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) override;

    struct Impl;  // the bus side, in the source file

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::platform
