#include "LumorraPlatform/system/SystemConsoleSessionSource.h"

#include "linux/support/GLibLoopThread.h"
#include "linux/system/LogindSessions.h"

#include <gio/gio.h>
#include <time.h>
#include <unistd.h>

#include <future>
#include <utility>

namespace lumorra::platform {

struct SystemConsoleSessionSource::Bus {
    detail::GLibLoopThread loop;
    GDBusConnection* connection = nullptr;

    // Runs `ask` with the connection on the loop and waits for its answer.
    template <class Answer, class Ask>
    Answer on(Ask ask) {
        std::promise<Answer> answer;
        loop.invoke([this, &answer, &ask] { answer.set_value(connection ? ask(connection) : Answer{}); });
        return answer.get_future().get();
    }
};

SystemConsoleSessionSource::SystemConsoleSessionSource(std::optional<std::string> systemBusAddress)
    : bus_(std::make_unique<Bus>()) {
    std::promise<GDBusConnection*> connected;
    bus_->loop.invoke([&connected, &systemBusAddress] {
        connected.set_value(detail::connectToSystemBus(systemBusAddress));
    });
    bus_->connection = connected.get_future().get();
}

SystemConsoleSessionSource::~SystemConsoleSessionSource() {
    std::promise<void> closed;
    bus_->loop.invoke([this, &closed] {
        if (bus_->connection) g_object_unref(bus_->connection);
        closed.set_value();
    });
    closed.get_future().wait();
}

std::optional<SecuritySession> SystemConsoleSessionSource::securitySession() {
    return bus_->on<std::optional<SecuritySession>>([](GDBusConnection* bus) -> std::optional<SecuritySession> {
        const auto path = detail::logindSessionOfThisProcess(bus);
        const auto session = path ? detail::readLogindSession(bus, *path) : std::nullopt;
        const auto id = session ? detail::numericSessionID(session->id) : std::nullopt;
        if (!id) return std::nullopt;
        std::uint32_t attributes = 0;
        if (session->type == "x11" || session->type == "wayland") attributes |= kSessionHasGraphicAccess;
        if (session->user == 0) attributes |= kSessionIsRoot;
        return SecuritySession{*id, attributes};
    });
}

std::optional<ConsoleProperties> SystemConsoleSessionSource::consoleProperties() {
    return bus_->on<std::optional<ConsoleProperties>>([](GDBusConnection* bus) -> std::optional<ConsoleProperties> {
        const auto seat = detail::readLogindSeat0(bus);
        if (!seat) return std::nullopt;
        std::vector<ConsoleListEntry> users;
        for (const std::string& path : seat->sessions) {
            if (const auto session = detail::readLogindSession(bus, path)) users.emplace_back(detail::sessionDictionaryOf(*session));
        }
        ConsoleProperties properties{{"IOConsoleUsers", std::move(users)}};
        const auto active = seat->active ? detail::readLogindSession(bus, *seat->active) : std::nullopt;
        if (active && active->lockedHint) properties.emplace("IOConsoleLocked", PlatformValue{*active->lockedHint});
        return properties;
    });
}

uid_t SystemConsoleSessionSource::realUserID() { return ::getuid(); }

uid_t SystemConsoleSessionSource::effectiveUserID() { return ::geteuid(); }

double SystemConsoleSessionSource::uptimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace lumorra::platform
