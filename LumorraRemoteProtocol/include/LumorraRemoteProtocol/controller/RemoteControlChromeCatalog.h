#pragma once

#include "LumorraRemoteProtocol/controller/RemoteControlChromeItem.h"
#include "LumorraRemoteProtocol/host/RemoteDisplayInfo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Where the display picker lives: inside the bar.
enum class RemoteDisplayPickerStyle { inlineChrome };

// Where the display number sits on the display button.
enum class RemoteDisplayBadgeAnchor { center, bottomTrailing };

// The number shown for the active display.
struct RemoteDisplayChromeIndicator {
    std::int64_t ordinal = 1;
    std::string label;

    bool operator==(const RemoteDisplayChromeIndicator&) const = default;
};

// Which buttons the control chrome holds and how the display button is labelled.
namespace RemoteControlChromeCatalog {

inline constexpr bool includesDisconnect = false;
inline constexpr RemoteDisplayPickerStyle displayPicker = RemoteDisplayPickerStyle::inlineChrome;
inline constexpr RemoteDisplayBadgeAnchor displayBadgeAnchor = RemoteDisplayBadgeAnchor::bottomTrailing;
inline constexpr std::array displayMenuActions{RemoteControlChromeItem::showDesktop,
                                               RemoteControlChromeItem::missionControl};
inline constexpr std::string_view displaySymbol = "display";

// Mode, keyboard, voice and display, whatever the display count.
std::vector<RemoteControlChromeItem> items(std::int64_t displayCount);
std::int64_t occupiedButtonCount(std::int64_t displayCount) noexcept;
// 12 for buttons of at least 40 points, else 11.
double displayBadgeFontSize(double buttonSide) noexcept;
std::string_view modeSymbol(bool isTrackpad) noexcept;
// The 1-based position of the first display with the active id; 1 without an id or a match.
RemoteDisplayChromeIndicator displayIndicator(const std::vector<RemoteDisplayInfo>& displays,
                                              const std::optional<std::string>& activeDisplayId);

}  // namespace RemoteControlChromeCatalog

}  // namespace lumorra::protocol
