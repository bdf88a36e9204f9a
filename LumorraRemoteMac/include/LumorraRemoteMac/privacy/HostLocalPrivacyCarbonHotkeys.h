#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/input/GlobalHotkeys.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::host {

// The local privacy mode's system-wide hot keys under their own signature: id 1 enters the mode, ids
// 2, 3, ... are the release chords of the current activation. One per process (the composer makes
// it); used on the main context only, and the presses are handed there. Presses of any other
// signature are passed on along the process's handler chain.
class HostLocalPrivacyCarbonHotkeys : public std::enable_shared_from_this<HostLocalPrivacyCarbonHotkeys> {
public:
    static constexpr std::uint32_t signature = platform::fourCharCode("LMLP");
    static constexpr std::uint32_t enterID = 1;

    struct Dependencies {
        core::asio::any_io_executor main;
        std::shared_ptr<platform::GlobalHotkeys> hotkeys;
        std::shared_ptr<HostDiagLog> log;
    };

    static std::shared_ptr<HostLocalPrivacyCarbonHotkeys> create(Dependencies dependencies);

    // Registers the enter hot key once; true when it is (or already was) registered. Only the first
    // successful call's callback is kept.
    bool installEnter(std::function<void()> onPress);
    // Drops the release hot keys first; ones the system refuses are left out silently.
    void registerRelease(const std::vector<HostPrivacyHotkey>& releases, std::function<void()> onPress);
    // The handler and the enter hot key stay.
    void unregisterRelease();

private:
    explicit HostLocalPrivacyCarbonHotkeys(Dependencies dependencies);

    bool installHandlerIfNeeded();
    std::optional<platform::GlobalHotkeys::Reference> registerKey(const HostPrivacyHotkey& hotkey, std::uint32_t id);
    void pressed(std::uint32_t id);

    Dependencies deps_;
    bool handlerInstalled_ = false;
    std::optional<platform::GlobalHotkeys::Reference> enterRef_;
    std::vector<platform::GlobalHotkeys::Reference> releaseRefs_;
    std::function<void()> onEnter_;
    std::function<void()> onRelease_;
};

// The hot key that enters local privacy mode from anywhere: ⌃⌥L.
struct HostLocalPrivacyEnterHotkey {
    static constexpr HostPrivacyHotkey hotkey = HostPrivacyHotkey::localPrivacyEnter();

    static bool install(HostLocalPrivacyCarbonHotkeys& hotkeys, std::function<void()> onPress) {
        return hotkeys.installEnter(std::move(onPress));
    }
};

}  // namespace lumorra::host
