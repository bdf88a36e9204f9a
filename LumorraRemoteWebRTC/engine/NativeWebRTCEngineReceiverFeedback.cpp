#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "engine/NativeWebRTCEngineClock.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace lumorra::webrtc {

using engine_time::uptimeSeconds;
using engine_time::wallSeconds;

namespace asio = core::asio;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteTransportError;
using Feedback = protocol::RemoteVideoReceiverFeedback;

namespace {


}  // namespace

bool NativeWebRTCEngine::isCurrentConnection(const RemoteConnectionGeneration& generation) const {
    return configuredGeneration_ && *configuredGeneration_ == generation && peerConnection_;
}

asio::awaitable<void> NativeWebRTCEngine::enableVideoReceiverFeedback(RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!self->isCurrentConnection(generation)) throw RemoteTransportError::closed();
        self->receiverFeedbackEnabled_ = true;
        // Without a preset the viewer's first choice sends the first report.
        if (!self->receiverResourcePolicy_.qualityPreset()) co_return;
        auto& policy = self->receiverResourcePolicy_;
        auto report = policy.makeReport(self->thermalState_->isThermallyLimited(), policy.lastSentCodecFallback(),
                                        self->clock_.continuous(), false, std::nullopt, std::nullopt);
        if (report) self->relay_->emit({WebRTCPeerEngineEvent::VideoReceiverFeedback{generation, std::move(*report)}});
    });
}

asio::awaitable<void> NativeWebRTCEngine::setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                             std::optional<std::int64_t> viewportLongestEdge,
                                                             RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), preset, viewportLongestEdge,
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!self->isCurrentConnection(generation)) co_return;
        auto report =
            self->receiverResourcePolicy_.setQuality(preset, viewportLongestEdge, self->receiverFeedbackEnabled_,
                                                     self->thermalState_->isThermallyLimited(), self->clock_.continuous());
        if (report) self->relay_->emit({WebRTCPeerEngineEvent::VideoReceiverFeedback{generation, std::move(*report)}});
    });
}

asio::awaitable<void> NativeWebRTCEngine::receiveVideoReceiverFeedback(Feedback feedback,
                                                                       RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), feedback = std::move(feedback),
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!self->isCurrentConnection(generation)) throw RemoteTransportError::closed();
        if (!self->supportsAdaptiveInput_) co_return;
        // Sequences only rise within a configuration; 0 is never a first report.
        const bool accepted = self->receiverFeedback_ ? feedback.sequence > self->receiverFeedback_->feedback.sequence
                                                      : feedback.sequence != 0;
        if (!accepted) co_return;
        self->receiverFeedback_ = ReceivedFeedback{feedback, self->clock_.uptime()};

        // An unknown reason counts as a decoder failure. The policy answers once per connection.
        if (const auto reason = self->hostCodecPolicy_.consume(feedback.codecFallbackReason()))
            self->applyHostCodecFallback(*reason, generation);

        self->applyViewerPreference(feedback);
        self->applyReceiverRefresh(feedback, generation);
    });
}

void NativeWebRTCEngine::applyViewerPreference(const Feedback& feedback) {
    const auto preset = feedback.parsedQualityPreset();
    if (!preset && !feedback.viewportLongestEdge) return;
    const auto [width, height] = videoSource_->inputDimensions();
    const std::int64_t longest = std::max(width, height);
    const std::optional<std::int64_t> hostLongestEdge =
        longest >= 1 ? std::optional<std::int64_t>(longest) : std::nullopt;
    const auto output = progressiveAdaptive_.updatePreferences(preset, feedback.viewportLongestEdge,
                                                               feedback.viewportLongestEdge.has_value(), hostLongestEdge);
    if (!output.changed) return;
    applyProgressiveOutput(output, std::nullopt, "unknown");
    trace("video preference applied preset=" + std::string(protocol::toWireText(output.preset)) +
          " level=" + std::string(toRawText(output.level)) + " fps=" + std::to_string(output.targetFramesPerSecond) +
          " maxDim=" + std::to_string(output.maximumDimension) + " maxBps=" + std::to_string(output.maxBitrateBps));
}

void NativeWebRTCEngine::applyReceiverRefresh(const Feedback& feedback, const RemoteConnectionGeneration& generation) {
    if (!feedback.decodedFrames || *feedback.decodedFrames < 1) return;
    const bool requested = feedback.refreshRequested.value_or(false);
    const double uptime = uptimeSeconds(clock_);
    // Under relay recovery the encoder is already catching up: a pending refresh would only cost more.
    if (!tracker_->applyReceiverRefresh(requested, uptime) || !requested) return;
    const WebRTCIceDiagnosticRecord record{"media", {{"refreshRequested", "1"}}};
    if (!iceDiagnosticJournal_.append(record, iceDiagnosticPeerID_, generation.rawValue,
                                      wallSeconds(clock_), uptime))
        trace("ice diagnostic write failed");
}

}  // namespace lumorra::webrtc
