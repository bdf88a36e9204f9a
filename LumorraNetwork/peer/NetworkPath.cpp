/*
 * One table serves both directions, path to wire text and wire text to path, so a new path needs
 * an entry there and a higher count.
 */
#include "LumorraNetwork/peer/NetworkPath.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::network {

namespace {

constexpr core::EnumTexts<NetworkPath, 4> pathTexts{{
    {NetworkPath::lan, "lan"},
    {NetworkPath::direct, "direct"},
    {NetworkPath::tailnet, "tailnet"},
    {NetworkPath::turn, "turn"},
}};

}  // namespace

std::string_view wireText(NetworkPath path) noexcept { return core::textOf(pathTexts, path); }

std::optional<NetworkPath> networkPathFromWire(std::string_view text) noexcept { return core::valueOf(pathTexts, text); }

}  // namespace lumorra::network
