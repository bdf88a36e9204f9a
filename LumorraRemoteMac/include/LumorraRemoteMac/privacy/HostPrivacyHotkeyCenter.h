#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraPlatform/input/GlobalHotkeys.h"
#include "LumorraPlatform/input/KeyDownMonitors.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"
#include "LumorraRemoteMac/privacy/HostPrivacyReleaseDeduper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// The one place of the process that listens for the privacy release hotkey, over two independent
// paths: a system-wide hot key and the key-down monitors. Both lead to one firing step that drops
// presses the host injected itself and lets one release through per half second. There is one
// registration at a time: a new one replaces the last, and any unregister removes it.
// Used on the main context only; the platform callbacks hop onto it.
class HostPrivacyHotkeyCenter : public std::enable_shared_from_this<HostPrivacyHotkeyCenter> {
public:
    static constexpr std::uint32_t hotkeySignature = platform::fourCharCode("LMPV");
    static constexpr std::uint32_t hotkeyNumber = 1;

    struct Dependencies {
        core::asio::any_io_executor main;
        std::shared_ptr<platform::GlobalHotkeys> hotkeys;
        std::shared_ptr<platform::KeyDownMonitors> monitors;
        std::shared_ptr<const platform::HostPermissions> permissions;
        std::shared_ptr<HostDiagLog> log;
        const core::Clock* clock = nullptr;  // defaultClock() when none
    };

    static std::shared_ptr<HostPrivacyHotkeyCenter> create(Dependencies dependencies);

    // Drops the previous registration first; true when at least one path is in place. With none,
    // nothing is kept (a press can never fire).
    bool registerHotkey(HostPrivacyHotkey hotkey, std::function<void()> handler);
    // Removes the current registration, whoever made it. The hot-key handler and the deduper stay.
    void unregister();

    // Command 0x0100, shift 0x0200, option 0x0800, control 0x1000; caps lock and function ignored.
    static std::uint32_t carbonModifiers(protocol::RemoteKeyModifiers modifiers);
    // A monitor's flag word as key modifiers (control, option, shift, command only).
    static protocol::RemoteKeyModifiers monitorModifiers(std::uint64_t flags);

    bool isRegistered() const { return hotkey_.has_value(); }

private:
    explicit HostPrivacyHotkeyCenter(Dependencies dependencies);

    bool registerSystemHotkey(const HostPrivacyHotkey& hotkey);
    bool installMonitors();
    void keyDown(const platform::KeyDownEvent& event);
    void fire(std::string_view source);

    Dependencies deps_;
    const core::Clock& clock_;
    std::optional<platform::GlobalHotkeys::Reference> hotKeyRef_;
    bool handlerInstalled_ = false;
    std::optional<platform::KeyDownMonitors::Token> globalMonitor_;
    std::optional<platform::KeyDownMonitors::Token> localMonitor_;
    std::optional<HostPrivacyHotkey> hotkey_;
    HostPrivacyReleaseDeduper deduper_{0.5};
    std::function<void()> handler_;
};

}  // namespace lumorra::host
