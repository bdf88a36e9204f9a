#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboardPage.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteComputerKeyboardPage, 2> kTexts{{
    {RemoteComputerKeyboardPage::letters, "letters"},
    {RemoteComputerKeyboardPage::functions, "functions"},
}};

}  // namespace

std::string_view toWireText(RemoteComputerKeyboardPage value) noexcept { return detail::wireText(kTexts, value); }

std::optional<RemoteComputerKeyboardPage> remoteComputerKeyboardPageFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

}  // namespace lumorra::protocol
