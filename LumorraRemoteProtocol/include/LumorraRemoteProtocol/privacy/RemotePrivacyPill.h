#pragma once

#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <string>
#include <string_view>

namespace lumorra::protocol {

// The state of the controller's privacy control.
enum class RemotePrivacyPill { unsupported, unknown, awaiting, stateMissing, turningOn, turningOff, on, off, failed };

enum class RemotePrivacyPillStyle { muted, plain, filled, warning };

// The case names.
std::string_view toWireText(RemotePrivacyPill pill) noexcept;
std::string_view toWireText(RemotePrivacyPillStyle style) noexcept;

RemotePrivacyPillStyle style(RemotePrivacyPill pill) noexcept;
// True while a state is awaited or a change is under way; the control is then disabled.
bool showsProgress(RemotePrivacyPill pill) noexcept;
bool isEnabled(RemotePrivacyPill pill) noexcept;
// A symbol name of the controller platform's symbol set ("eye", "eye.slash.fill", ...).
std::string_view systemImage(RemotePrivacyPill pill) noexcept;

// Texts in English, or in Simplified Chinese when `chinese`.
// The label inside the control.
std::string_view title(RemotePrivacyPill pill, RemoteChineseFlag chinese) noexcept;
// "Host privacy screen, " and the state phrase ("被控端防窥，" in Chinese).
std::string accessibilityLabel(RemotePrivacyPill pill, RemoteChineseFlag chinese);
// The tap action, if the pill has one, then the touch-and-hold action.
std::string accessibilityHint(RemotePrivacyPill pill, RemoteChineseFlag chinese);

}  // namespace lumorra::protocol
