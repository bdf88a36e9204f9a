#pragma once

#include "LumorraPlatform/system/SessionEndEvents.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// Linux: logind's Active of this process's session turning false on the system bus (`systemBusAddress`,
// else the default system bus) announces `sessionResigned`. Only changes sent by the current owner of
// "org.freedesktop.login1" count. Without a bus, logind or session nothing is ever announced. The bus
// is watched on a GLib loop of its own from construction to destruction. The X screen saver of
// `displayName` (else $DISPLAY) turning on announces `screensaverStarted`, watched on a thread of its
// own; without a display or its screen-saver extension that event never comes.
class SystemSessionEndEvents final : public SessionEndEvents {
public:
    explicit SystemSessionEndEvents(std::optional<std::string> systemBusAddress = std::nullopt,
                                    std::optional<std::string> displayName = std::nullopt);
    ~SystemSessionEndEvents() override;

    ObserverToken addObserver(SessionEndEvent event, core::asio::any_io_executor executor,
                              std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

    // Whether the session's changes are watched (a bus, logind and a session were found).
    bool watching() const;
    // Whether the display's screen saver is watched.
    bool watchingScreenSaver() const;

private:
    struct Observers;
    struct Bus;
    struct ScreenSaver;
    std::shared_ptr<Observers> observers_;
    std::unique_ptr<Bus> bus_;
    std::unique_ptr<ScreenSaver> screenSaver_;
};

}  // namespace lumorra::platform
