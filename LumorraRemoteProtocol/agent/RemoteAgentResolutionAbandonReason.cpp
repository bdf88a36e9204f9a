/*
 * Gives each reason for abandoning a resolution its wire text and decides which failure it stands
 * for. The table serves both directions of the text; failure() is a separate mapping, so a new
 * reason needs an entry in each.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionAbandonReason.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
using Reason = RemoteAgentResolutionAbandonReason;
constexpr detail::WireTextTable<Reason, 9> kTexts{{
    {Reason::input, "input"},
    {Reason::stopped, "stopped"},
    {Reason::transportOutage, "transportOutage"},
    {Reason::permissionSuspended, "permissionSuspended"},
    {Reason::expired, "expired"},
    {Reason::generation, "generation"},
    {Reason::inputEpoch, "inputEpoch"},
    {Reason::display, "display"},
    {Reason::superseded, "superseded"},
}};
}  // namespace

std::string_view toWireText(Reason reason) noexcept { return detail::wireText(kTexts, reason); }

std::optional<Reason> remoteAgentResolutionAbandonReasonFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

// Several reasons fold into one failure, so the reason cannot be told back from it: display and
// input both give targetChanged.
std::optional<RemoteAgentResolutionFailure> failure(Reason reason) noexcept {
    switch (reason) {
        case Reason::input:
        case Reason::generation:
        case Reason::inputEpoch:
        case Reason::display: return RemoteAgentResolutionFailure::targetChanged;
        case Reason::stopped:
        case Reason::transportOutage:
        case Reason::permissionSuspended: return RemoteAgentResolutionFailure::unavailable;
        case Reason::expired: return RemoteAgentResolutionFailure::timedOut;
        // A superseded resolution yields no failure.
        case Reason::superseded: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace lumorra::protocol
