/*
 * Gives fixed answers about the remote-control chrome: its items, how many buttons they occupy,
 * and the badge size and mode symbol.
 */
#include "LumorraRemoteProtocol/RemoteControlChromeCatalog.h"

namespace lumorra::protocol::RemoteControlChromeCatalog {

std::vector<RemoteControlChromeItem> items(std::int64_t) {
    return {RemoteControlChromeItem::mode, RemoteControlChromeItem::keyboard, RemoteControlChromeItem::voice,
            RemoteControlChromeItem::display};
}

// Has to stay equal to the length of the list above.
std::int64_t occupiedButtonCount(std::int64_t) noexcept { return 4; }

// A side of exactly 40 already gets the larger size.
double displayBadgeFontSize(double buttonSide) noexcept { return buttonSide >= 40 ? 12 : 11; }

std::string_view modeSymbol(bool isTrackpad) noexcept { return isTrackpad ? "computermouse" : "hand.point.up.left"; }

}  // namespace lumorra::protocol::RemoteControlChromeCatalog
