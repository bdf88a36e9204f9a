#pragma once

#include <optional>
#include <string_view>

namespace lumorra::host {

// What checking a password typed on the controller came to, sent as its text.
enum class TerminalPasswordOutcome {
    success,      // the directory took the password and the console state stayed as expected
    invalid,      // the directory refused: wrong password, no authentication allowed, or a failed query
    unsupported,  // unusable password bytes, no account entry, or a unique id that does not match
    expired,      // the console state is no longer the expected one, or the process is not an ordinary user
};

std::string_view toWireText(TerminalPasswordOutcome outcome) noexcept;
std::optional<TerminalPasswordOutcome> terminalPasswordOutcomeFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::host
