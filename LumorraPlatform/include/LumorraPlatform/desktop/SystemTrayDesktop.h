#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/desktop/TrayDesktop.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// The tray panel's desktop on Linux. Settings come from GSettings, read and watched on a GLib loop of its
// own: org.gnome.desktop.interface "color-scheme" "prefer-dark" is the dark appearance, its
// "enable-animations" false is reduce motion, and org.gnome.desktop.a11y.interface "high-contrast" true
// stands in for reduce transparency (the nearest setting a GNOME desktop has). A schema or key that is not
// installed reads as light and both flags off. Screens are the RandR monitors, each cut to the
// _NET_WORKAREA of the current desktop when a window manager publishes one.
class SystemTrayDesktop final : public TrayDesktop {
public:
    // `displayName` empty: $DISPLAY. Changes are reported on `observers`.
    SystemTrayDesktop(std::string displayName, core::asio::any_io_executor observers);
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
