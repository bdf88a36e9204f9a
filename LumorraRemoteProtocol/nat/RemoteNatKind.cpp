#include "LumorraRemoteProtocol/nat/RemoteNatKind.h"

#include <array>
#include <string>
#include <utility>

namespace lumorra::protocol {

namespace {
constexpr std::array<std::pair<RemoteNatKind, std::string_view>, 4> kTexts{{
    {RemoteNatKind::cone, "cone"},
    {RemoteNatKind::linearSymmetric, "linearSymmetric"},
    {RemoteNatKind::randomSymmetric, "randomSymmetric"},
    {RemoteNatKind::unknown, "unknown"},
}};
}  // namespace

std::string_view toWireText(RemoteNatKind kind) noexcept {
    for (const auto& [value, text] : kTexts)
        if (value == kind) return text;
    return "unknown";
}

std::optional<RemoteNatKind> remoteNatKindFromWireText(std::string_view text) noexcept {
    for (const auto& [value, name] : kTexts)
        if (name == text) return value;
    return std::nullopt;
}

nlohmann::json toJson(RemoteNatKind kind) { return std::string(toWireText(kind)); }

RemoteNatKind remoteNatKindFromJson(const core::JsonReader& reader) {
    const std::string text = reader.read<std::string>();
    if (auto kind = remoteNatKindFromWireText(text)) return *kind;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(),
                              "not a NAT kind: \"" + text + "\"");
}

}  // namespace lumorra::protocol
