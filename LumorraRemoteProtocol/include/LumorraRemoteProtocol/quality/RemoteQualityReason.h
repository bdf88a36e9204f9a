#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Why a quality recommendation is what it is.
enum class RemoteQualityReason { stable, networkPressure, sustainedHeadroom };

inline constexpr std::array<RemoteQualityReason, 3> allRemoteQualityReasons{
    RemoteQualityReason::stable, RemoteQualityReason::networkPressure, RemoteQualityReason::sustainedHeadroom};

// The wire text is the case name.
std::string_view toWireText(RemoteQualityReason reason) noexcept;
std::optional<RemoteQualityReason> remoteQualityReasonFromWireText(std::string_view text) noexcept;
// Any other text fails with the reader's dataCorrupted.
RemoteQualityReason remoteQualityReasonFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
