/*
 * Follows the keys while a user practises the release chord: it lights the keycaps held down and
 * judges each press. keyHeld carries the main key between events, and relight() rebuilds the lit
 * set from it and the current modifiers.
 */
#include "LumorraRemoteMac/privacy/HostPrivacyChordPractice.h"

namespace lumorra::host {

void HostPrivacyChordPractice::reset() {
    keyHeld = false;
    lit.clear();
}

void HostPrivacyChordPractice::relight(protocol::RemoteKeyModifiers modifiers, const HostPrivacyHotkey& hotkey) {
    const auto held = HostPrivacyHotkey::heldKeycapIDs(modifiers, keyHeld);
    lit.clear();
    for (const auto& cap : hotkey.keycaps())
        if (held.contains(cap.id)) lit.insert(cap.id);
}

void HostPrivacyChordPractice::flagsChanged(protocol::RemoteKeyModifiers modifiers, const HostPrivacyHotkey& hotkey) {
    relight(modifiers, hotkey);
}

HostPrivacyChordPractice::Outcome HostPrivacyChordPractice::keyDown(std::uint16_t keyCode,
                                                                    protocol::RemoteKeyModifiers modifiers,
                                                                    bool isRepeat, const HostPrivacyHotkey& hotkey) {
    // Updated before relighting, so that the press shows at once.
    if (keyCode == hotkey.keyCode) keyHeld = true;
    relight(modifiers, hotkey);
    // A repeat lights the key but is not judged again.
    if (keyCode != hotkey.keyCode || isRepeat) return Outcome::none;
    if (hotkey.matches(keyCode, modifiers)) return Outcome::confirm;
    // The right key without modifiers is not reported as an error; with modifiers that do not fit
    // the chord it is.
    return modifiers.isEmpty() ? Outcome::none : Outcome::wrongModifiers;
}

void HostPrivacyChordPractice::keyUp(std::uint16_t keyCode, protocol::RemoteKeyModifiers modifiers,
                                     const HostPrivacyHotkey& hotkey) {
    if (keyCode == hotkey.keyCode) keyHeld = false;
    relight(modifiers, hotkey);
}

}  // namespace lumorra::host
