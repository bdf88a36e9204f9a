#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Pressure on a receiver's decoder or playout.
enum class RemoteVideoResourcePressure { unknown, normal, limited };

inline constexpr std::array<RemoteVideoResourcePressure, 3> allRemoteVideoResourcePressures{
    RemoteVideoResourcePressure::unknown, RemoteVideoResourcePressure::normal, RemoteVideoResourcePressure::limited};

// The wire text is the case name.
std::string_view toWireText(RemoteVideoResourcePressure pressure) noexcept;
std::optional<RemoteVideoResourcePressure> remoteVideoResourcePressureFromWireText(std::string_view text) noexcept;
// Any other text fails with the reader's dataCorrupted.
RemoteVideoResourcePressure remoteVideoResourcePressureFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
