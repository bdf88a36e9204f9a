#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/desktop/TrayDesktop.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The tray panel's desktop on Linux. The dark appearance is the settings portal's
// org.freedesktop.appearance "color-scheme" 1 (prefer dark) when xdg-desktop-portal answers for it on the
// session bus, else GSettings' org.gnome.desktop.interface "color-scheme" "prefer-dark"; its
// "enable-animations" false is reduce motion, and org.gnome.desktop.a11y.interface "high-contrast" true
// stands in for reduce transparency (the nearest setting a GNOME desktop has). A schema or key that is not
// installed reads as light and both flags off. Settings are read and watched on a GLib loop of its own.
// Screens are the RandR monitors, each cut to the _NET_WORKAREA of the current desktop when a window
// manager publishes one.
class SystemTrayDesktop final : public TrayDesktop {
public:
    // `displayName` empty: $DISPLAY. Changes are reported on `observers`. The portal is asked on the bus at
    // `busAddress`, else over GIO's shared session bus connection, which is taken before any setting is read
    // and kept from ending the process when the bus goes: GSettings' dconf backend listens on that same
    // connection, and GIO makes it with exit-on-close set.
    SystemTrayDesktop(std::string displayName, core::asio::any_io_executor observers,
                      std::optional<std::string> busAddress = std::nullopt);
    ~SystemTrayDesktop() override;
    SystemTrayDesktop(const SystemTrayDesktop&) = delete;
    SystemTrayDesktop& operator=(const SystemTrayDesktop&) = delete;

    TrayDesktopSettings settings() const override;
    void setObserver(Observer observer) override;
    std::vector<PlatformRect> visibleScreenFrames() const override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform
