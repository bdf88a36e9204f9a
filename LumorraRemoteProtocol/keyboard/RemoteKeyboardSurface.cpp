#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardSurface.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteKeyboardSurface, 2> kTexts{{
    {RemoteKeyboardSurface::ime, "ime"},
    {RemoteKeyboardSurface::computer, "computer"},
}};

}  // namespace

std::string_view toWireText(RemoteKeyboardSurface value) noexcept { return detail::wireText(kTexts, value); }

std::optional<RemoteKeyboardSurface> remoteKeyboardSurfaceFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

}  // namespace lumorra::protocol
