#include "LumorraRemoteMac/terminal/TerminalManagerIPCError.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::host {

namespace {

constexpr core::EnumTexts<TerminalManagerIPCFault, 7> kTexts{{
    {TerminalManagerIPCFault::unavailable, "unavailable"},
    {TerminalManagerIPCFault::unsafeEndpoint, "unsafeEndpoint"},
    {TerminalManagerIPCFault::malformed, "malformed"},
    {TerminalManagerIPCFault::timeout, "timeout"},
    {TerminalManagerIPCFault::rejected, "rejected"},
    {TerminalManagerIPCFault::requestQueueFull, "requestQueueFull"},
    {TerminalManagerIPCFault::writeFailed, "writeFailed"},
}};

}  // namespace

std::string_view TerminalManagerIPCError::caseName(Kind kind) noexcept { return core::textOf(kTexts, kind); }

}  // namespace lumorra::host
