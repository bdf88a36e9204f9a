#pragma once

#include "LumorraPlatform/system/SessionEndEvents.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// Linux: logind's Active of this process's session turning false on the system bus (`systemBusAddress`,
// else the default system bus) announces `sessionResigned`. Only changes sent by the current owner of
// "org.freedesktop.login1" count. Without a bus, logind or session nothing is ever announced. The bus
// is watched on a GLib loop of its own from construction to destruction.
class SystemSessionEndEvents final : public SessionEndEvents {
public:
    explicit SystemSessionEndEvents(std::optional<std::string> systemBusAddress = std::nullopt);
    ~SystemSessionEndEvents() override;

    ObserverToken addObserver(SessionEndEvent event, core::asio::any_io_executor executor,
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
