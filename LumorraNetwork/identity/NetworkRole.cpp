#include "LumorraNetwork/identity/NetworkRole.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::network {

namespace {

constexpr core::EnumTexts<NetworkRole, 2> roleTexts{{
    {NetworkRole::source, "source"},
    {NetworkRole::target, "target"},
}};

}  // namespace

std::string_view wireText(NetworkRole role) noexcept { return core::textOf(roleTexts, role); }

std::optional<NetworkRole> networkRoleFromWire(std::string_view text) noexcept { return core::valueOf(roleTexts, text); }

NetworkRole opposite(NetworkRole role) noexcept {
    return role == NetworkRole::source ? NetworkRole::target : NetworkRole::source;
}

}  // namespace lumorra::network
