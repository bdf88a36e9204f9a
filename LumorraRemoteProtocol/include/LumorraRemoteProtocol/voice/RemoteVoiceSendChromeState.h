#pragma once

namespace lumorra::protocol {

// The send control shown after voice input: revealed by a press or by delivered text, it stays
// through display switches, keyboard and mode changes and hides only when the session ends.
struct RemoteVoiceSendChromeState {
    bool revealed = false;

    void noteMicPressBegan() noexcept { revealed = true; }
    void noteTextDelivered() noexcept { revealed = true; }
    void resetForSessionEnd() noexcept { revealed = false; }
    void noteVoiceReleased() noexcept {}
    void noteDisplaySwitchBegan() noexcept {}
    void noteDisplaySwitchEnded() noexcept {}
    void noteKeyboardPresented() noexcept {}
    void noteInteractionModeChanged() noexcept {}

    bool isVisible() const noexcept { return revealed; }

    bool operator==(const RemoteVoiceSendChromeState&) const = default;
};

namespace RemoteVoiceSendChromePolicy {

inline constexpr bool shouldHideOnDisplaySwitch = false;
inline constexpr bool shouldHideOnSessionEnd = true;

constexpr bool canSubmit(bool visible, bool canAcceptInput) noexcept { return visible && canAcceptInput; }

}  // namespace RemoteVoiceSendChromePolicy

}  // namespace lumorra::protocol
