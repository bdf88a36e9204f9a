#pragma once

#include "LumorraMacKit/server/NativeJSON.h"
#include "LumorraPlatform/desktop/Workspace.h"
#include "LumorraPlatform/notifications/NotificationCenter.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace lumorra::mackit {

// The notification-centre delegate of the method server: reveals the folder of a file-transfer
// notice, and hands every other answer that NativeNotificationResponse maps to `onResponse`, which
// emits it as "notification.response".
class NativeNotificationRouter final : public platform::NotificationCenterDelegate,
                                       public std::enable_shared_from_this<NativeNotificationRouter> {
public:
    using ResponseCallback = std::function<void(const NativeJSON&)>;

    // The reveal and `onResponse` run on `main`.
    NativeNotificationRouter(boost::asio::any_io_executor main, std::shared_ptr<platform::Workspace> workspace)
        : main_(std::move(main)), workspace_(std::move(workspace)) {}

    // Replaces the callback of an earlier install.
    void setOnResponse(ResponseCallback callback);

    std::uint8_t willPresent(const platform::NotificationRequest& request) override;
    void didReceive(const platform::NotificationResponse& response, std::function<void()> completion) override;

private:
    boost::asio::any_io_executor main_;
    std::shared_ptr<platform::Workspace> workspace_;
    std::mutex mutex_;  // the callback is set on the main executor and read where answers arrive
    ResponseCallback onResponse_;
};

}  // namespace lumorra::mackit
