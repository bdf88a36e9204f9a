#pragma once

#include "LumorraRemoteMac/display/HostPoint.h"

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"
#include "LumorraRemoteProtocol/input/RemotePointerButton.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumorra::host {

// One low-level event the event poster can post; points are global display points.
struct HostPostedEvent {
    struct Move {
        HostPoint point;
        bool operator==(const Move&) const = default;
    };
    // A move with `button` held.
    struct Drag {
        protocol::RemotePointerButton button;
        HostPoint point;
        bool operator==(const Drag&) const = default;
    };
    struct Button {
        protocol::RemotePointerButton button;
        bool isDown = false;
        HostPoint point;
        bool operator==(const Button&) const = default;
    };
    // A button with an explicit click state: 2 for the second press of a double click, and so on.
    struct ButtonClick {
        protocol::RemotePointerButton button;
        bool isDown = false;
        HostPoint point;
        std::uint8_t clickState = 1;
        bool operator==(const ButtonClick&) const = default;
    };
    struct Scroll {
        double dx = 0;
        double dy = 0;
        std::optional<std::string> unit;  // the controller's scroll unit text
        bool operator==(const Scroll&) const = default;
    };
    // A platform virtual key code, down or up, with the modifiers the key event carries.
    struct Key {
        std::uint16_t keyCode = 0;
        bool isDown = false;
        protocol::RemoteKeyModifiers modifiers;
        bool operator==(const Key&) const = default;
    };
    // Typed as Unicode key events, whatever the keyboard layout.
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };

    std::variant<Move, Drag, Button, ButtonClick, Scroll, Key, Text> value;

    bool operator==(const HostPostedEvent&) const = default;
};

}  // namespace lumorra::host
