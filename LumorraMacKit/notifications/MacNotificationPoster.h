#pragma once

#include "LumorraPlatform/notifications/NotificationCenter.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace lumorra::mackit {

// The common way of posting a notice: ask the centre for authorisation (alert and sound), then, on
// the main executor, build the request and add it without a trigger. Every callback runs on `main`.
struct MacNotificationPoster {
    std::shared_ptr<platform::NotificationCenter> center;
    boost::asio::any_io_executor main;

    // `denied` runs when authorisation is refused; `added` gets the add's outcome (nullopt: added).
    // Either may be empty.
    void post(std::function<platform::NotificationRequest()> build, std::function<void()> denied = {},
              std::function<void(std::optional<std::string> error)> added = {}) const;
};

}  // namespace lumorra::mackit
