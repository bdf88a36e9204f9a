#include "LumorraRemoteProtocol/controller/RemoteControlChromeItem.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteControlChromeItem, 6> kTexts{{
    {RemoteControlChromeItem::mode, "mode"},
    {RemoteControlChromeItem::keyboard, "keyboard"},
    {RemoteControlChromeItem::voice, "voice"},
    {RemoteControlChromeItem::missionControl, "missionControl"},
    {RemoteControlChromeItem::showDesktop, "showDesktop"},
    {RemoteControlChromeItem::display, "display"},
}};

}  // namespace

std::string_view toWireText(RemoteControlChromeItem item) noexcept { return detail::wireText(kTexts, item); }

std::optional<RemoteControlChromeItem> remoteControlChromeItemFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

}  // namespace lumorra::protocol
