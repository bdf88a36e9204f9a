#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Why a side left H.265 for H.264.
enum class RemoteVideoCodecFallbackReason {
    notNegotiated,
    encoderInitFailed,
    encoderNoOutput,
    encoderStalled,
    decoderFailed,
    decoderStalled,
};

inline constexpr std::array<RemoteVideoCodecFallbackReason, 6> allRemoteVideoCodecFallbackReasons{
    RemoteVideoCodecFallbackReason::notNegotiated,   RemoteVideoCodecFallbackReason::encoderInitFailed,
    RemoteVideoCodecFallbackReason::encoderNoOutput, RemoteVideoCodecFallbackReason::encoderStalled,
    RemoteVideoCodecFallbackReason::decoderFailed,   RemoteVideoCodecFallbackReason::decoderStalled};

// "not_negotiated", "encoder_init_failed", "encoder_no_output", "encoder_stalled", "decoder_failed",
// "decoder_stalled"; exact match.
std::string_view toWireText(RemoteVideoCodecFallbackReason reason) noexcept;
std::optional<RemoteVideoCodecFallbackReason> remoteVideoCodecFallbackReasonFromWireText(std::string_view text) noexcept;

// True for a failure of the codec device itself, after which H.265 stays off for the process.
bool disablesDeviceForProcess(RemoteVideoCodecFallbackReason reason) noexcept;

}  // namespace lumorra::protocol
