#include "LumorraRemoteWebRTC/peer/WebRTCPeerValues.h"

#include "LumorraCore/text/EnumTexts.h"

#include <array>
#include <utility>

namespace lumorra::webrtc {

namespace {

template <class E, std::size_t N>
using Texts = core::EnumTexts<E, N>;
using core::textOf;
using core::valueOf;

constexpr Texts<WebRTCVideoDirection, 2> kDirections{{
    {WebRTCVideoDirection::sendOnly, "sendOnly"},
    {WebRTCVideoDirection::receiveOnly, "receiveOnly"},
}};
constexpr Texts<WebRTCSecurityFailure, 2> kSecurityFailures{{
    {WebRTCSecurityFailure::fingerprintMismatch, "fingerprint_mismatch"},
    {WebRTCSecurityFailure::dtlsFailure, "dtls_failure"},
}};
constexpr Texts<WebRTCIceRestartRequestOutcome, 3> kOutcomes{{
    {WebRTCIceRestartRequestOutcome::restarted, "restarted"},
    {WebRTCIceRestartRequestOutcome::reoffered, "reoffered"},
    {WebRTCIceRestartRequestOutcome::ignored, "ignored"},
}};

}  // namespace

std::string_view toWireText(WebRTCVideoDirection direction) noexcept { return textOf(kDirections, direction); }
std::string_view toWireText(WebRTCSecurityFailure failure) noexcept { return textOf(kSecurityFailures, failure); }
std::string_view toWireText(WebRTCIceRestartRequestOutcome outcome) noexcept { return textOf(kOutcomes, outcome); }
std::optional<WebRTCVideoDirection> webRTCVideoDirectionFromWireText(std::string_view text) noexcept {
    return valueOf(kDirections, text);
}
std::optional<WebRTCSecurityFailure> webRTCSecurityFailureFromWireText(std::string_view text) noexcept {
    return valueOf(kSecurityFailures, text);
}
std::optional<WebRTCIceRestartRequestOutcome> webRTCIceRestartRequestOutcomeFromWireText(
    std::string_view text) noexcept {
    return valueOf(kOutcomes, text);
}

}  // namespace lumorra::webrtc
