#pragma once

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"
#include "LumorraRemoteProtocol/input/RemoteMacKeyCode.h"
#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include <cstdint>

namespace lumorra::protocol {

// A key chord with which a controller asks the remote computer for Mission Control or the desktop.
struct RemoteHostHotkey {
    std::uint16_t keyCode = 0;  // macOS virtual key code
    RemoteKeyModifiers modifiers;

    // F3 and F11 with the function modifier.
    static constexpr RemoteHostHotkey missionControl() noexcept {
        return {RemoteMacKeyCode::f3, RemoteKeyModifiers::function()};
    }
    static constexpr RemoteHostHotkey showDesktop() noexcept {
        return {RemoteMacKeyCode::f11, RemoteKeyModifiers::function()};
    }

    // The chord the platform answers to: Control-Up Arrow on macOS (and unknown), Command-Tab on
    // Windows, the Command key alone on Linux.
    static constexpr RemoteHostHotkey missionControl(RemoteTargetPlatform platform) noexcept {
        switch (platform) {
        case RemoteTargetPlatform::windows: return {RemoteMacKeyCode::tab, RemoteKeyModifiers::command()};
        case RemoteTargetPlatform::linux: return {RemoteMacKeyCode::command, RemoteKeyModifiers()};
        case RemoteTargetPlatform::macOS:
        case RemoteTargetPlatform::unknown: break;
        }
        return {RemoteMacKeyCode::upArrow, RemoteKeyModifiers{RemoteKeyModifiers::control(), RemoteKeyModifiers::function()}};
    }
    // Command-D on Windows and Linux, F11 on macOS (and unknown).
    static constexpr RemoteHostHotkey showDesktop(RemoteTargetPlatform platform) noexcept {
        switch (platform) {
        case RemoteTargetPlatform::windows:
        case RemoteTargetPlatform::linux: return {RemoteMacKeyCode::d, RemoteKeyModifiers::command()};
        case RemoteTargetPlatform::macOS:
        case RemoteTargetPlatform::unknown: break;
        }
        return showDesktop();
    }

    constexpr bool operator==(const RemoteHostHotkey&) const noexcept = default;
};

}  // namespace lumorra::protocol
