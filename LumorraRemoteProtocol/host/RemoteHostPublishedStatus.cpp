#include "LumorraRemoteProtocol/host/RemoteHostPublishedStatus.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteHostPublishedPhase, 6> kPhases{{
    {RemoteHostPublishedPhase::idle, "idle"},
    {RemoteHostPublishedPhase::incoming, "incoming"},
    {RemoteHostPublishedPhase::connecting, "connecting"},
    {RemoteHostPublishedPhase::reconnecting, "reconnecting"},
    {RemoteHostPublishedPhase::controlled, "controlled"},
    {RemoteHostPublishedPhase::transferringFiles, "transferringFiles"},
}};

}  // namespace

std::string_view toWireText(RemoteHostPublishedPhase phase) noexcept { return detail::wireText(kPhases, phase); }

std::optional<RemoteHostPublishedPhase> remoteHostPublishedPhaseFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kPhases, text);
}

}  // namespace lumorra::protocol
