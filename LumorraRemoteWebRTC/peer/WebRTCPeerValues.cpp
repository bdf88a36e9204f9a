#include "LumorraRemoteWebRTC/peer/WebRTCPeerValues.h"

#include <array>
#include <utility>

namespace lumorra::webrtc {

namespace {

template <class E, std::size_t N>
using Texts = std::array<std::pair<E, std::string_view>, N>;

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

template <class E, std::size_t N>
std::string_view textOf(const Texts<E, N>& texts, E value) noexcept {
    for (const auto& [item, text] : texts)
        if (item == value) return text;
    return {};
}

template <class E, std::size_t N>
std::optional<E> valueOf(const Texts<E, N>& texts, std::string_view text) noexcept {
    for (const auto& [item, itemText] : texts)
        if (itemText == text) return item;
    return std::nullopt;
}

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
