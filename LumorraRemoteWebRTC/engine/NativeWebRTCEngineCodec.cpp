/*
 * Orders the video codecs offered for a connection and watches whether the one in use really
 * works. Each statistics sample is turned into increases over a stored baseline, which go to one
 * of two policies: without an outgoing sender the decoder is judged, with one the encoder. The
 * receiving side only reports a fallback reason to its caller. The sending side switches its
 * preference to H.264 itself and, where the running codec has to change, asks for a new offer
 * through an event.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraRemoteProtocol/quality/RemoteVideoCodecNegotiation.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecHealth.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecPreference.h"

#include <algorithm>
#include <stdexcept>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteVideoCodec;
using Reason = protocol::RemoteVideoCodecFallbackReason;

namespace {

// A counter that starts again must not look like negative progress: 120 to 150 gives 30, while 120
// to 5 gives 0.
std::int64_t increase(std::int64_t before, std::int64_t after) { return std::max<std::int64_t>(after - before, 0); }

// Only failures of the device itself are kept for the process, each slot once.
void recordHealth(Reason reason, bool decoderSlot) {
    auto& health = WebRTCVideoCodecHealth::shared();
    if (reason == Reason::encoderInitFailed || reason == Reason::encoderNoOutput)
        health.recordEncoder(reason);
    else if (decoderSlot && reason == Reason::decoderFailed)
        health.recordDecoder(reason);
}

}  // namespace

// Empty until a codec is known. The lambda captures this, so the engine must outlive the awaited
// call.
asio::awaitable<std::optional<RemoteVideoCodec>> NativeWebRTCEngine::currentVideoCodec() {
    return onStrand([this]() -> asio::awaitable<std::optional<RemoteVideoCodec>> { co_return negotiatedVideoCodec_; });
}

// This is the wish, not the codec in use: after a fallback it already says H.264 while the
// negotiated codec may still be H.265.
asio::awaitable<RemoteVideoCodec> NativeWebRTCEngine::preferredVideoCodec() {
    return onStrand([this]() -> asio::awaitable<RemoteVideoCodec> { co_return videoCodec_; });
}

void NativeWebRTCEngine::applyVideoCodecPreference(rtc::RtcRtpTransceiver& transceiver, WebRTCVideoDirection direction) {
    std::vector<rtc::RtcCodecCapability> codecs;
    if (direction == WebRTCVideoDirection::receiveOnly) {
        // The receiving order does not depend on videoCodec_, so a fallback on this engine changes
        // only what it offers to send.
        codecs = WebRTCVideoCodecPreference::ordered(factory_->receiverCapabilities(rtc::RtcMediaKind::video),
                                                     [](const rtc::RtcCodecCapability& codec) { return codec.name; });
    } else {
        const auto capabilities = factory_->senderCapabilities(rtc::RtcMediaKind::video);
        std::vector<std::string> names;
        names.reserve(capabilities.size());
        for (const auto& codec : capabilities) names.push_back(codec.name);
        // The policy returns positions rather than names, so entries that share a name, such as
        // H.264 with different profiles, each keep their own capability. A position outside the
        // list throws.
        for (const auto position : protocol::RemoteVideoCodecNegotiation::orderedCodecNames(names, videoCodec_))
            codecs.push_back(capabilities.at(position));
    }
    std::string error;
    // The order takes effect with the next offer or answer, not on the running stream. A refusal
    // is thrown, so callers must be ready to catch it.
    if (!transceiver.setCodecPreferences(codecs, &error)) throw std::runtime_error(error);
    if (direction == WebRTCVideoDirection::receiveOnly) return;
    std::string order;
    for (const auto& codec : codecs) order += (order.empty() ? "" : ",") + codec.name;
    trace("video codec preference " + std::string(protocol::toWireText(videoCodec_)) + " order=" + order);
}

void NativeWebRTCEngine::resetCodecBaseline(bool includingInitialization) {
    auto hevc = codecCounters_->snapshot(RemoteVideoCodec::h265);
    // A start failure between configuration and sampling must still reach the first check.
    if (!includingInitialization) hevc.encoderInitFailures = codecBaseline_.hevc.encoderInitFailures;
    const auto totals = tracker_->totals();
    codecBaseline_ = CodecBaseline{{totals.inputs, totals.outputs}, hevc};
}

std::optional<Reason> NativeWebRTCEngine::consumeVideoCodecHealth(const WebRTCStatisticsSample& sample,
                                                                  const protocol::RemoteConnectionGeneration& generation,
                                                                  core::ContinuousPoint now) {
    if (sample.videoCodec && negotiatedVideoCodec_ != sample.videoCodec) {
        negotiatedVideoCodec_ = sample.videoCodec;
        trace("video codec negotiated=" + std::string(protocol::toWireText(*sample.videoCodec)) +
              " preferred=" + std::string(protocol::toWireText(videoCodec_)));
    }

    const auto totals = tracker_->totals();
    const auto hevc = codecCounters_->snapshot(RemoteVideoCodec::h265);
    // The old baseline is copied before it is replaced, because the increases below are measured
    // from it. Replacing it on each call means that a failure is counted in one check only.
    const CodecBaseline previous = codecBaseline_;
    codecBaseline_ = CodecBaseline{{totals.inputs, totals.outputs}, hevc};

    if (!outgoingVideoSender_) {
        const auto reason = controllerCodecPolicy_.consume(
            sample.videoCodec, increase(previous.hevc.decoderInputs, hevc.decoderInputs),
            increase(previous.hevc.decoderOutputs, hevc.decoderOutputs), now);
        if (reason) {
            recordHealth(*reason, true);
            const std::string raw(protocol::toWireText(*reason));
            trace("video codec fallback requested reason=" + raw + " decoderErrors=" +
                  std::to_string(hevc.decoderErrors));
            recordIceDiagnostic({"connection", {{"videoCodecFallback", raw}}}, generation);
        }
        // Once H.264 is in use there is nothing left to fall back to, whatever the policy still
        // holds. Otherwise the policy's stored reason is returned instead of this sample's result,
        // so the caller can see it again on later samples.
        if (sample.videoCodec == RemoteVideoCodec::h264) return std::nullopt;
        return controllerCodecPolicy_.fallbackReason;
    }

    // Encoder inputs and outputs are the tracker's totals, while start failures come from the
    // H.265 counters.
    const auto reason = hostCodecPolicy_.consume(
        sample.videoCodec, increase(previous.encoder.first, totals.inputs),
        increase(previous.encoder.second, totals.outputs),
        increase(previous.hevc.encoderInitFailures, hevc.encoderInitFailures), now);
    if (reason) applyHostCodecFallback(*reason, generation);
    return std::nullopt;
}

void NativeWebRTCEngine::applyHostCodecFallback(Reason reason, const protocol::RemoteConnectionGeneration& generation) {
    // Must be set before the preference is applied below, since the sending order is built from
    // it.
    videoCodec_ = RemoteVideoCodec::h264;
    recordHealth(reason, false);
    const std::string raw(protocol::toWireText(reason));
    trace("video codec fallback reason=" + raw + " negotiated=" +
          (negotiatedVideoCodec_ ? std::string(protocol::toWireText(*negotiatedVideoCodec_)) : std::string("?")));
    recordIceDiagnostic({"connection", {{"videoCodecFallback", raw}}}, generation);
    if (videoTransceiver_) {
        try {
            // A refused order is traced and does not stop the fallback, so the event below can
            // still go out.
            applyVideoCodecPreference(*videoTransceiver_, WebRTCVideoDirection::sendOnly);
        } catch (const std::exception& error) {
            trace(std::string("codec fallback preference failed: ") + error.what());
        }
    }
    // A codec that never started, or H.264 already in use, needs no new offer.
    if (negotiatedVideoCodec_ == RemoteVideoCodec::h264 || reason == Reason::encoderInitFailed ||
        reason == Reason::notNegotiated)
        return;
    // An encoder that stops giving output while H.265 is negotiated gets here, and so does one
    // whose negotiated codec is not yet known.
    relay_->emit(WebRTCPeerEngineEvent{WebRTCPeerEngineEvent::VideoCodecRenegotiationRequired{generation}});
}

}  // namespace lumorra::webrtc
