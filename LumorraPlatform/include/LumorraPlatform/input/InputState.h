#pragma once

#include <cstdint>

namespace lumorra::platform {

// What the user holds down right now, across every keyboard and pointer of the session: keys by the
// platform's virtual key codes (the Mac's ANSI codes, 0 to 127), the modifier flag word and mouse
// buttons. Every answer errs towards "held": a query that cannot be answered says held, so nothing is
// ever pressed into a session whose state is unknown.
class InputState {
public:
    // The flag bits of `modifierFlags`.
    static constexpr std::uint64_t capsLockFlag = 0x10000;
    static constexpr std::uint64_t shiftFlag = 0x20000;
    static constexpr std::uint64_t controlFlag = 0x40000;
    static constexpr std::uint64_t optionFlag = 0x80000;
    static constexpr std::uint64_t commandFlag = 0x100000;

    virtual ~InputState() = default;

    // Any thread; each may block for one round trip to the input system.
    virtual bool keyIsDown(std::uint16_t keyCode) = 0;
    // Shift, Control, Option and Command (and caps lock) as held now; all of them when unknown.
    virtual std::uint64_t modifierFlags() = 0;
    // Button 0 left, 1 right, 2 centre.
    virtual bool buttonIsDown(std::int32_t button) = 0;
};

}  // namespace lumorra::platform
