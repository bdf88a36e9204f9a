#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lumorra::platform {

// Named notifications between the processes of this user. A notification carries its name only (no
// object, no user information) and is delivered at once.
class DistributedNotificationCenter {
public:
    using ObserverToken = std::uint64_t;

    virtual ~DistributedNotificationCenter() = default;

    // Names longer than this are refused by post (core::Error "notification_name_invalid").
    static constexpr std::size_t maximumNameBytes = 255;

    virtual void post(std::string_view name) = 0;
    // `handler` runs on `executor` at each post of `name` by any process, this one included.
    virtual ObserverToken addObserver(std::string name, core::asio::any_io_executor executor,
                                      std::function<void()> handler) = 0;
    virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace lumorra::platform
