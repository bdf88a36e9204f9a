/*
 * Runs the push-to-talk state machine, one input and one output per step(). An exact hotkey press
 * moves Idle to Pending, a late enough tick turns that into Holding, and release ends it. Another
 * key spoils a pending press, and Escape cancels a hold.
 */
#include "dictation/MacDictationHoldDetector.h"

namespace lumorra::mackit {

MacDictationHoldDetector::Output MacDictationHoldDetector::step(const Input& input) {
    if (const auto* change = std::get_if<FlagsChanged>(&input)) return flagsChanged(change->flags, change->at);
    if (const auto* key = std::get_if<KeyDown>(&input)) return keyDown(key->keyCode);
    return tick(std::get<Tick>(input).at);
}

MacDictationHoldDetector::Output MacDictationHoldDetector::flagsChanged(std::uint64_t flags, double at) {
    const bool exact = isExact(hotkey, flags);
    const bool down = isDown(hotkey, flags);
    if (std::holds_alternative<Idle>(state)) {
        if (!exact) return None{};
        state = Pending{at};
        return WaitUntil{at + holdThreshold};
    }
    if (std::holds_alternative<Pending>(state)) {
        if (exact) return None{};
        // Still down but no longer exact means another modifier joined, which spoils the press; a
        // plain release before the threshold returns to Idle without any event.
        state = down ? State{Spoiled{}} : State{Idle{}};
        return None{};
    }
    if (std::holds_alternative<Holding>(state)) {
        // Another modifier joining the hold does not end it; only letting go of the hotkey does.
        if (down) return None{};
        state = Idle{};
        return End{};
    }
    // Only Spoiled gets here, and it lasts until all modifiers are up.
    if ((flags & MacModifierFlags::modifierMask) == 0 && !down) state = Idle{};
    return None{};
}

MacDictationHoldDetector::Output MacDictationHoldDetector::keyDown(std::uint16_t keyCode) {
    if (keyCode == globeKeyCode) return None{};
    if (std::holds_alternative<Pending>(state)) {
        state = Spoiled{};
        return None{};
    }
    if (std::holds_alternative<Holding>(state) && keyCode == escapeKeyCode) {
        state = Spoiled{};
        return Cancel{};
    }
    return None{};
}

MacDictationHoldDetector::Output MacDictationHoldDetector::tick(double at) {
    const auto* pending = std::get_if<Pending>(&state);
    // A press at 10.0 asks for a tick at 10.15. One at 10.1495 still begins the hold thanks to the
    // tolerance; one at 10.148 does not.
    if (pending == nullptr || pending->since + holdThreshold > at + tickTolerance) return None{};
    state = Holding{};
    return Begin{};
}

}  // namespace lumorra::mackit
