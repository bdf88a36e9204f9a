#pragma once

#include "LumorraPlatform/input/GlobalHotkeys.h"
#include "LumorraPlatform/input/KeyDownMonitors.h"
#include "LumorraPlatform/input/KeyEventMonitors.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// Hot keys and key-down monitors of an X server, on a connection and thread of their own (handlers run
// there). A hot key is an XGrabKey on the root window, once for each caps-lock/num-lock variant, with
// the Mac key code mapped through the ANSI key table (command is Mod4, option Mod1). Global monitors see
// XInput2 raw key presses with the modifier state at the press (held modifier keys plus the XKB locks); a second press without a release is a repeat.
// Key event monitors see the same raw events: a press or release of a modifier key is a modifier change
// with the flag word of the modifier keys then held, any other press a key-down.
// Local monitors see nothing: our windows never take the keyboard focus.
class SystemGlobalHotkeys final : public GlobalHotkeys, public KeyDownMonitors, public KeyEventMonitors {
public:
    explicit SystemGlobalHotkeys(std::string displayName);
    ~SystemGlobalHotkeys() override;
    SystemGlobalHotkeys(const SystemGlobalHotkeys&) = delete;
    SystemGlobalHotkeys& operator=(const SystemGlobalHotkeys&) = delete;

    bool installHandler(GlobalHotkeys::Handler handler) override;
    std::optional<Reference> registerHotkey(std::uint16_t keyCode, std::uint32_t modifiers, GlobalHotkeyID id) override;
    void unregisterHotkey(Reference reference) override;

    std::optional<KeyDownMonitors::Token> addMonitor(Scope scope, KeyDownMonitors::Handler handler) override;
    std::optional<KeyEventMonitors::Token> addLocalMonitor(LocalHandler handler) override;
    std::optional<KeyEventMonitors::Token> addGlobalMonitor(GlobalHandler handler) override;
    // Removes a monitor of either kind (they share one numbering).
    void removeMonitor(std::uint64_t token) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform
