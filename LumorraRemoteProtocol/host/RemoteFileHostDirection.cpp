#include "LumorraRemoteProtocol/host/RemoteFileHostDirection.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
constexpr detail::WireTextTable<RemoteFileHostDirection, 2> kTexts{{
    {RemoteFileHostDirection::toHost, "toHost"},
    {RemoteFileHostDirection::fromHost, "fromHost"},
}};
}  // namespace

std::string_view toWireText(RemoteFileHostDirection direction) noexcept { return detail::wireText(kTexts, direction); }

std::optional<RemoteFileHostDirection> remoteFileHostDirectionFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

nlohmann::json toJson(RemoteFileHostDirection direction) { return std::string(toWireText(direction)); }

RemoteFileHostDirection remoteFileHostDirectionFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a file host direction");
}

}  // namespace lumorra::protocol
