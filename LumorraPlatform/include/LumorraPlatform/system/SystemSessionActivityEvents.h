#pragma once

#include "LumorraPlatform/system/SessionActivityEvents.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// Linux: logind on the system bus (`systemBusAddress`, else the default system bus). Its manager's
// PrepareForSleep(true) announces `willSleep`, PrepareForSleep(false) `didWake`; this process's session's
// Active turning true announces `becameActive`. Only signals from the current owner of
// "org.freedesktop.login1" count. Without a bus or logind nothing is announced; without a session only
// the session's change never comes. Watched on a GLib loop of its own from construction to destruction.
class SystemSessionActivityEvents final : public SessionActivityEvents {
public:
    explicit SystemSessionActivityEvents(std::optional<std::string> systemBusAddress = std::nullopt);
    ~SystemSessionActivityEvents() override;

    ObserverToken addObserver(SessionActivityEvent event, core::asio::any_io_executor executor,
                              std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

    // Whether the session's changes are watched (a bus, logind and a session were found).
    bool watching() const;

private:
    struct Observers;
    struct Bus;
    std::shared_ptr<Observers> observers_;
    std::unique_ptr<Bus> bus_;
};

}  // namespace lumorra::platform
