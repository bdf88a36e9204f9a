#include "LumorraPlatform/system/SystemConsoleSession.h"

#include "linux/support/GLibLoopThread.h"
#include "linux/system/LogindSessions.h"

#include <gio/gio.h>

#include <future>
#include <utility>

namespace lumorra::platform {

SystemConsoleSession::SystemConsoleSession(std::optional<std::string> systemBusAddress)
    : address_(std::move(systemBusAddress)) {}

bool SystemConsoleSession::isOnConsole() {
    detail::GLibLoopThread loop;
    std::promise<bool> answer;
    loop.invoke([this, &answer] {
        GDBusConnection* bus = detail::connectToSystemBus(address_);
        if (bus == nullptr) {
            answer.set_value(false);
            return;
        }
        const auto path = detail::logindSessionOfThisProcess(bus);
        const auto session = path ? detail::readLogindSession(bus, *path) : std::nullopt;
        g_object_unref(bus);
        answer.set_value(session && session->active && !session->seat.empty());
    });
    return answer.get_future().get();
}

}  // namespace lumorra::platform
