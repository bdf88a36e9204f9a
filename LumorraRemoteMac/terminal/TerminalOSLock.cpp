#include "LumorraRemoteMac/terminal/TerminalOSLock.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::host {

namespace {

constexpr core::EnumTexts<TerminalOSLock, 3> kTexts{{
    {TerminalOSLock::locked, "locked"},
    {TerminalOSLock::unlocked, "unlocked"},
    {TerminalOSLock::unknown, "unknown"},
}};

}  // namespace

std::string_view toWireText(TerminalOSLock lock) noexcept { return core::textOf(kTexts, lock); }

std::optional<TerminalOSLock> terminalOSLockFromWireText(std::string_view text) noexcept {
    return core::valueOf(kTexts, text);
}

}  // namespace lumorra::host
