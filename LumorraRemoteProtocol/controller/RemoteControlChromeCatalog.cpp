#include "LumorraRemoteProtocol/controller/RemoteControlChromeCatalog.h"

namespace lumorra::protocol::RemoteControlChromeCatalog {

std::vector<RemoteControlChromeItem> items(std::int64_t) {
    return {RemoteControlChromeItem::mode, RemoteControlChromeItem::keyboard, RemoteControlChromeItem::voice,
            RemoteControlChromeItem::display};
}

std::int64_t occupiedButtonCount(std::int64_t) noexcept { return 4; }

double displayBadgeFontSize(double buttonSide) noexcept { return buttonSide >= 40 ? 12 : 11; }

std::string_view modeSymbol(bool isTrackpad) noexcept { return isTrackpad ? "computermouse" : "hand.point.up.left"; }

RemoteDisplayChromeIndicator displayIndicator(const std::vector<RemoteDisplayInfo>& displays,
                                              const std::optional<std::string>& activeDisplayId) {
    std::int64_t ordinal = 1;
    if (activeDisplayId) {
        for (std::size_t i = 0; i < displays.size(); ++i) {
            if (displays[i].id != *activeDisplayId) continue;
            ordinal = static_cast<std::int64_t>(i) + 1;
            break;
        }
    }
    return {ordinal, std::to_string(ordinal)};
}

}  // namespace lumorra::protocol::RemoteControlChromeCatalog
