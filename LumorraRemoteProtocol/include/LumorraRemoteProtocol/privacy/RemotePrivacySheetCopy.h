#pragma once

#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <optional>
#include <string_view>

// The texts of the controller's security sheet, in English or, when `chinese`, Simplified Chinese.
namespace lumorra::protocol::RemotePrivacySheetCopy {

std::string_view title(RemoteChineseFlag chinese) noexcept;
// Labels of the three switches.
std::string_view screen(RemoteChineseFlag chinese) noexcept;
std::string_view mute(RemoteChineseFlag chinese) noexcept;
std::string_view lockOnEnd(RemoteChineseFlag chinese) noexcept;
// The footnote that the settings carry over to the next session.
std::string_view remembered(RemoteChineseFlag chinese) noexcept;
// How to lift the curtain on the host itself: the Mac's shortcut only when the host's platform text
// reads as macOS.
std::string_view localRelease(RemoteChineseFlag chinese, const std::optional<std::string_view>& platform);
std::string_view done(RemoteChineseFlag chinese) noexcept;
// The button that opens the sheet.
std::string_view open(RemoteChineseFlag chinese) noexcept;
// Whether the host reports its sound output as muted.
std::string_view mutedActual(RemoteChineseFlag chinese, bool muted) noexcept;

}  // namespace lumorra::protocol::RemotePrivacySheetCopy
