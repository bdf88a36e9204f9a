#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// What the local privacy machinery of the input-injection and privacy subsystem offers the method
// server. That subsystem supplies the live form.

enum class HostLocalPrivacyEnterResult { entered, alreadyActive, needsAccessibility };

// The chord value and its caps belong to the privacy subsystem.
using HostPrivacyHotkey = host::HostPrivacyHotkey;
using HostPrivacyKeycap = host::HostPrivacyKeycap;

class HostLocalPrivacyService {
public:
    using ObserverToken = std::uint64_t;

    virtual ~HostLocalPrivacyService() = default;

    // The process's local privacy mode, used on the main context. needsAccessibility means nothing
    // was turned on; exit does nothing when the mode is off.
    virtual bool isActive() const = 0;
    virtual HostLocalPrivacyEnterResult enter() = 0;
    virtual void exit(std::string_view reason) = 0;

    // Observes the notification "ai.lumorra.local-privacy.changed" that the machinery posts at every
    // change of the mode; `changed` runs on the main context.
    virtual ObserverToken observeChanges(std::function<void()> changed) = 0;
    virtual void removeObserver(ObserverToken token) = 0;

    // Registers the global hotkey that enters the mode; `pressed` runs on the main context at each
    // press. False when the hotkey cannot be registered.
    virtual bool installEnterHotkey(std::function<void()> pressed) = 0;

    // The stored release hotkey, or the default when none usable is stored.
    virtual HostPrivacyHotkey releaseHotkey() const = 0;
    // No hotkey, or the default, removes the stored value.
    virtual void setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey) = 0;

    // Whether the chord may release privacy: control or command, a named key that is no modifier,
    // and not the enter hotkey.
    virtual bool isAcceptableRelease(const HostPrivacyHotkey& hotkey) const = 0;
    // The modifier glyphs and the key's name ("?" without one), e.g. "⌃⌥⌘P".
    virtual std::string displayString(const HostPrivacyHotkey& hotkey) const = 0;
    // One cap per modifier present, then the key cap.
    virtual std::vector<HostPrivacyKeycap> keycaps(const HostPrivacyHotkey& hotkey) const = 0;
};

}  // namespace lumorra::mackit
