/*
 * Turns a cloud state into its fixed text through one constexpr table of seven pairs. The function
 * only looks the state up, so a new state needs its own row and a larger count.
 */
#include "LumorraNetwork/agent/NetworkCloudState.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::network {

namespace {

constexpr core::EnumTexts<NetworkCloudState, 7> stateTexts{{
    {NetworkCloudState::signedOut, "signed_out"},
    {NetworkCloudState::offline, "offline"},
    {NetworkCloudState::connecting, "connecting"},
    {NetworkCloudState::connected, "connected"},
    {NetworkCloudState::unenrolled, "unenrolled"},
    {NetworkCloudState::disabled, "disabled"},
    {NetworkCloudState::unsupported, "unsupported"},
}};

}  // namespace

std::string_view wireText(NetworkCloudState state) noexcept { return core::textOf(stateTexts, state); }

}  // namespace lumorra::network
