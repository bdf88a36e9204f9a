#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The pages of the on-screen computer keyboard; the text is the case name.
enum class RemoteComputerKeyboardPage { letters, functions };

std::string_view toWireText(RemoteComputerKeyboardPage value) noexcept;
std::optional<RemoteComputerKeyboardPage> remoteComputerKeyboardPageFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
