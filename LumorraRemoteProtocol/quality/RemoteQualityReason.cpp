#include "LumorraRemoteProtocol/quality/RemoteQualityReason.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

constexpr detail::WireTextTable<RemoteQualityReason, 3> kTexts{{
    {RemoteQualityReason::stable, "stable"},
    {RemoteQualityReason::networkPressure, "networkPressure"},
    {RemoteQualityReason::sustainedHeadroom, "sustainedHeadroom"},
}};

}  // namespace

std::string_view toWireText(RemoteQualityReason reason) noexcept { return detail::wireText(kTexts, reason); }

std::optional<RemoteQualityReason> remoteQualityReasonFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

RemoteQualityReason remoteQualityReasonFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "a quality reason");
}

}  // namespace lumorra::protocol
