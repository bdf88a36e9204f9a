#include "LumorraRemoteProtocol/quality/RemoteVideoResourcePressure.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteVideoResourcePressure, 3> kTexts{{
    {RemoteVideoResourcePressure::unknown, "unknown"},
    {RemoteVideoResourcePressure::normal, "normal"},
    {RemoteVideoResourcePressure::limited, "limited"},
}};

}  // namespace

std::string_view toWireText(RemoteVideoResourcePressure pressure) noexcept { return detail::wireText(kTexts, pressure); }

std::optional<RemoteVideoResourcePressure> remoteVideoResourcePressureFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

RemoteVideoResourcePressure remoteVideoResourcePressureFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a resource pressure");
}

}  // namespace lumorra::protocol
