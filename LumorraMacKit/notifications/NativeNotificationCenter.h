#pragma once

#include "LumorraMacKit/server/NativeJSON.h"
#include "notifications/LumorraAgentScheduleNotice.h"
#include "notifications/MacNetworkNotice.h"
#include "notifications/MacSecurityEvent.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace lumorra::mackit {

// What the notification methods need of the platform. Called on the main executor. The posts end
// once authorisation has been asked for, except postSchedule, which waits for the outcome.
class NativeNotificationCenter {
public:
    virtual ~NativeNotificationCenter() = default;

    // False until install has run in this process.
    virtual bool installed() const = 0;
    // Sets the categories, routes answers to `onResponse` (on the main executor) and marks installed.
    virtual void install(const std::string& language, std::function<void(const NativeJSON&)> onResponse) = 0;
    virtual void setLanguage(const std::string& language) = 0;
    virtual void withdrawSecurity(const std::string& eventId) = 0;
    virtual void postSecurity(const MacSecurityNotification& notification) = 0;
    virtual void postFirstUse(const std::string& sourceDeviceId, const std::string& sourceName,
                              const std::string& language) = 0;
    virtual void postNetworkKeyChanged(const MacNetworkNotice& notice, const std::string& language,
                                       const std::string& accountId, const std::string& localDeviceId) = 0;
    // True when the reminder was added.
    virtual boost::asio::awaitable<bool> postSchedule(LumorraAgentScheduleNotice notice, std::string language) = 0;
};

}  // namespace lumorra::mackit
