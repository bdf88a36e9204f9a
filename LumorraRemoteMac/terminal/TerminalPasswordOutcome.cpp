#include "LumorraRemoteMac/terminal/TerminalPasswordOutcome.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::host {

namespace {

constexpr core::EnumTexts<TerminalPasswordOutcome, 4> kTexts{{
    {TerminalPasswordOutcome::success, "success"},
    {TerminalPasswordOutcome::invalid, "invalid"},
    {TerminalPasswordOutcome::unsupported, "unsupported"},
    {TerminalPasswordOutcome::expired, "expired"},
}};

}  // namespace

std::string_view toWireText(TerminalPasswordOutcome outcome) noexcept { return core::textOf(kTexts, outcome); }

std::optional<TerminalPasswordOutcome> terminalPasswordOutcomeFromWireText(std::string_view text) noexcept {
    return core::valueOf(kTexts, text);
}

}  // namespace lumorra::host
