#pragma once

#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraPlatform/input/KeyboardLayout.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumorra::mackit {

// Dictated text as keyboard events that carry the characters themselves, and the key that types "v".
// Holds no state; main context only.
class MacDictationKeys {
public:
    static constexpr std::size_t maxUnitsPerEvent = 20;
    // The "V" key of the ANSI layout, when the layout cannot say.
    static constexpr std::uint16_t ansiVKeyCode = 9;

    MacDictationKeys(platform::InputEventSink& sink, const platform::KeyboardLayout& layout)
        : sink_(sink), layout_(layout) {}

    // Posts the text at once as down/up pairs of at most 20 UTF-16 units, never splitting a character;
    // events that cannot be created are skipped.
    void type(std::string_view text) const;
    // The first key code (0 to 127) whose key types exactly "v" in the current layout, else 9.
    std::uint16_t vKeyCode() const;

private:
    platform::InputEventSink& sink_;
    const platform::KeyboardLayout& layout_;
};

}  // namespace lumorra::mackit
