/*
 * Translates key kinds to and from their wire text through one shared table.
 */
#include "LumorraNetwork/identity/NetworkKeyKind.h"

#include "LumorraCore/text/EnumTexts.h"

namespace lumorra::network {

namespace {

// These texts also go into stored key records, so changing one makes records saved earlier fail to
// decode.
constexpr core::EnumTexts<NetworkKeyKind, 2> kindTexts{{
    {NetworkKeyKind::secureEnclave, "secure_enclave"},
    {NetworkKeyKind::software, "software"},
}};

}  // namespace

std::string_view wireText(NetworkKeyKind kind) noexcept { return core::textOf(kindTexts, kind); }

std::optional<NetworkKeyKind> networkKeyKindFromWire(std::string_view text) noexcept {
    return core::valueOf(kindTexts, text);
}

}  // namespace lumorra::network
