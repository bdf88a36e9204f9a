#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The user's keep-awake setting; its text is the stored form.
enum class RemoteHostKeepAwakeMode {
    sessionOnly,  // "session": only while a session runs
    pluggedIn,    // "plugged_in": also reachable between sessions while on external power
    always,       // "always": also reachable between sessions on any power
};

inline constexpr std::array<RemoteHostKeepAwakeMode, 3> allRemoteHostKeepAwakeModes{
    RemoteHostKeepAwakeMode::sessionOnly, RemoteHostKeepAwakeMode::pluggedIn, RemoteHostKeepAwakeMode::always};

std::string_view toWireText(RemoteHostKeepAwakeMode mode) noexcept;
// Exact texts only.
std::optional<RemoteHostKeepAwakeMode> remoteHostKeepAwakeModeFromWireText(std::string_view text) noexcept;
// The stored setting as a mode: no setting and unknown texts give the default, `pluggedIn`.
RemoteHostKeepAwakeMode resolveRemoteHostKeepAwakeMode(std::optional<std::string_view> stored) noexcept;

// How hard the host keeps the Mac from sleeping; the text is also its JSON form.
enum class RemoteHostKeepAwakeLevel {
    off,      // "off": no power assertion
    standby,  // "standby": reachable while idle
    session,  // "session": awake for the running session
};

std::string_view toWireText(RemoteHostKeepAwakeLevel level) noexcept;
std::optional<RemoteHostKeepAwakeLevel> remoteHostKeepAwakeLevelFromWireText(std::string_view text) noexcept;

struct RemoteHostKeepAwakePolicy {
    RemoteHostKeepAwakePolicy() = delete;

    static constexpr RemoteHostKeepAwakeMode defaultMode = RemoteHostKeepAwakeMode::pluggedIn;
    // User-defaults key of the setting; its value is a mode's text.
    static constexpr std::string_view defaultsKey = "lumorra.remoteHost.keepAwakeMode";

    // A running session always keeps the Mac awake, even in a process that does not host or is the
    // lock agent; between sessions only a hosting process other than the lock agent stands by, as
    // the mode allows. `onExternalPower` is none when unknown, which counts as plugged in.
    static RemoteHostKeepAwakeLevel level(RemoteHostKeepAwakeMode mode, bool hosting, bool sessionActive,
                                          std::optional<bool> onExternalPower, bool isLockAgent) noexcept;
};

}  // namespace lumorra::protocol
