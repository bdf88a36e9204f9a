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
        std::optional<std::string> address = address_;
        if (!address) {
            GError* error = nullptr;
            gchar* text = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            g_clear_error(&error);
            if (text) {
                address = text;
                g_free(text);
            }
        }
        GDBusConnection* bus = address ? detail::connectToBus(address) : nullptr;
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
