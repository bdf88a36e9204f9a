#pragma once

#include "dictation/MacDictationHotkey.h"

#include <cstdint>
#include <variant>

namespace lumorra::mackit {

// Decides from modifier changes, key presses and ticks when a push-to-talk hold begins, ends or is
// cancelled. A plain value: it reads no clock (every input carries its time, seconds of uptime) and the
// owner turns its outputs into events and ticks.
struct MacDictationHoldDetector {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // The exact hotkey went down at `since`.
    struct Pending {
        double since = 0;
        bool operator==(const Pending&) const = default;
    };
    struct Holding {
        bool operator==(const Holding&) const = default;
    };
    // The press became part of a key combination; everything must be let go before a new hold.
    struct Spoiled {
        bool operator==(const Spoiled&) const = default;
    };
    using State = std::variant<Idle, Pending, Holding, Spoiled>;

    struct FlagsChanged {
        std::uint64_t flags = 0;
        double at = 0;
    };
    struct KeyDown {
        std::uint16_t keyCode = 0;
        double at = 0;
    };
    struct Tick {
        double at = 0;
    };
    using Input = std::variant<FlagsChanged, KeyDown, Tick>;

    struct None {
        bool operator==(const None&) const = default;
    };
    // The owner must feed a tick at `at`.
    struct WaitUntil {
        double at = 0;
        bool operator==(const WaitUntil&) const = default;
    };
    struct Begin {
        bool operator==(const Begin&) const = default;
    };
    struct End {
        bool operator==(const End&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };
    using Output = std::variant<None, WaitUntil, Begin, End, Cancel>;

    static constexpr double holdThreshold = 0.15;
    static constexpr double tickTolerance = 0.001;
    static constexpr std::uint16_t globeKeyCode = 179;
    static constexpr std::uint16_t escapeKeyCode = 53;

    MacDictationHotkey hotkey = MacDictationHotkey::fn;
    State state = Idle{};

    Output step(const Input& input);

    bool operator==(const MacDictationHoldDetector&) const = default;

private:
    Output flagsChanged(std::uint64_t flags, double at);
    Output keyDown(std::uint16_t keyCode);
    Output tick(double at);
};

}  // namespace lumorra::mackit
