#pragma once

#include "notifications/MacNotificationPoster.h"
#include "notifications/NativeNotificationCenter.h"
#include "notifications/NativeNotificationRouter.h"

#include <memory>

namespace lumorra::mackit {

// The notification methods over the platform's notification centre, with NativeNotificationRouter
// as its delegate. Keeps only whether it was installed.
class LiveNativeNotificationCenter final : public NativeNotificationCenter {
public:
    LiveNativeNotificationCenter(MacNotificationPoster poster, std::shared_ptr<platform::Workspace> workspace);

    // The process's one instance, over the desktop's notification centre and file viewer, with
    // `main` as the main executor of its first caller.
    static std::shared_ptr<LiveNativeNotificationCenter> shared(boost::asio::any_io_executor main);

    bool installed() const override { return installed_; }
    void install(const std::string& language, std::function<void(const NativeJSON&)> onResponse) override;
    void setLanguage(const std::string& language) override;
    void withdrawSecurity(const std::string& eventId) override;
    void postSecurity(const MacSecurityNotification& notification) override;
    void postFirstUse(const std::string& sourceDeviceId, const std::string& sourceName,
                      const std::string& language) override;
    void postNetworkKeyChanged(const MacNetworkNotice& notice, const std::string& language,
                               const std::string& accountId, const std::string& localDeviceId) override;
    boost::asio::awaitable<bool> postSchedule(LumorraAgentScheduleNotice notice, std::string language) override;

    const std::shared_ptr<NativeNotificationRouter>& router() const { return router_; }

private:
    MacNotificationPoster poster_;
    std::shared_ptr<NativeNotificationRouter> router_;
    bool installed_ = false;
};

}  // namespace lumorra::mackit
