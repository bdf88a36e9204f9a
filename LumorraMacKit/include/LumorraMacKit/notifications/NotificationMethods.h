#pragma once

#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/defaults/UserDefaults.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace lumorra::mackit {

class NativeNotificationCenter;

// "notifications.status", "notifications.install", "notifications.setLanguage", "notifications.post"
// and "notifications.withdraw": the user's system notices and their answers ("notification.response").
class NotificationMethods {
public:
    using CenterFactory = std::function<std::shared_ptr<NativeNotificationCenter>()>;

    // The process's notification centre (with `main` as its main executor) and the standard defaults.
    static NativeMethodTable handlers(boost::asio::any_io_executor main);
    // `center` is asked for the centre each time a handler needs it.
    static NativeMethodTable handlers(CenterFactory center, std::shared_ptr<platform::UserDefaults> defaults);
};

}  // namespace lumorra::mackit
