#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {

using Reason = RemoteVideoCodecFallbackReason;

constexpr detail::WireTextTable<Reason, 6> kTexts{{
    {Reason::notNegotiated, "not_negotiated"},
    {Reason::encoderInitFailed, "encoder_init_failed"},
    {Reason::encoderNoOutput, "encoder_no_output"},
    {Reason::encoderStalled, "encoder_stalled"},
    {Reason::decoderFailed, "decoder_failed"},
    {Reason::decoderStalled, "decoder_stalled"},
}};

}  // namespace

std::string_view toWireText(RemoteVideoCodecFallbackReason reason) noexcept { return detail::wireText(kTexts, reason); }

std::optional<RemoteVideoCodecFallbackReason> remoteVideoCodecFallbackReasonFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

bool disablesDeviceForProcess(RemoteVideoCodecFallbackReason reason) noexcept {
    return reason == Reason::encoderInitFailed || reason == Reason::encoderNoOutput || reason == Reason::decoderFailed;
}

}  // namespace lumorra::protocol
