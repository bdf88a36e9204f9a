#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <cstdint>
#include <set>
#include <string>

namespace lumorra::host {

// Practising a chord: which of its caps to light while keys are held, and whether a press completed it.
struct HostPrivacyChordPractice {
    enum class Outcome { none, confirm, wrongModifiers };

    std::set<std::string> lit;
    bool keyHeld = false;

    void reset();
    void flagsChanged(protocol::RemoteKeyModifiers modifiers, const HostPrivacyHotkey& hotkey);
    Outcome keyDown(std::uint16_t keyCode, protocol::RemoteKeyModifiers modifiers, bool isRepeat,
                    const HostPrivacyHotkey& hotkey);
    void keyUp(std::uint16_t keyCode, protocol::RemoteKeyModifiers modifiers, const HostPrivacyHotkey& hotkey);

private:
    void relight(protocol::RemoteKeyModifiers modifiers, const HostPrivacyHotkey& hotkey);
};

}  // namespace lumorra::host
