#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoResourcePressure.h"

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// One report of a video receiver to the sender.
struct RemoteVideoReceiverFeedback {
    static constexpr std::size_t maximumQualityPresetCharacters = 32;  // user-perceived characters

    std::uint64_t sequence = 0;  // increasing per sender, 1 to 2^53 - 1
    RemoteVideoResourcePressure decodePressure = RemoteVideoResourcePressure::unknown;
    bool thermalLimited = false;
    std::optional<RemoteVideoResourcePressure> playoutPressure = std::nullopt;
    std::optional<bool> refreshRequested = std::nullopt;
    std::optional<std::int64_t> receivedKbps = std::nullopt;
    std::optional<std::int64_t> decodedFrames = std::nullopt;
    std::optional<std::string> codecFallback = std::nullopt;  // any text
    std::optional<std::string> qualityPreset = std::nullopt;  // any text of at most 32 characters
    std::optional<std::int64_t> viewportLongestEdge = std::nullopt;  // 320 to 7680 pixels

    // Absent without "codecFallback"; an unknown text counts as a decoder failure.
    std::optional<RemoteVideoCodecFallbackReason> codecFallbackReason() const;
    // Absent when the text is absent or unknown.
    std::optional<RemoteVideoQualityPreset> parsedQualityPreset() const;

    // RemoteWireError invalid_wire_value when the sequence, the viewport edge or the preset text
    // length is out of bounds; counts may be negative.
    void validate() const;

    // The first three keys always, the others only when present. Reading does not validate.
    nlohmann::json toJson() const;
    static RemoteVideoReceiverFeedback fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteVideoReceiverFeedback&) const = default;
};

}  // namespace lumorra::protocol
