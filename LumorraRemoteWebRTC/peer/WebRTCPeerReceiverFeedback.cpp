#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraRemoteProtocol/quality/RemoteVideoFeedbackCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <exception>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;

asio::awaitable<void> WebRTCPeer::requestVideoReceiverFeedback() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (self->isClosed_ || !self->configuration_ || !self->connectionAttemptID_)
            throw protocol::RemoteTransportError::closed();
        const Generation generation = self->configuration_->generation;
        const core::Uuid attemptID = *self->connectionAttemptID_;
        if (!self->isHost()) throw protocol::RemoteTransportError::adapterUnavailable();
        if (self->receiverFeedbackRequested_) co_return;

        self->receiverFeedbackRequested_ = true;
        std::exception_ptr failure;
        try {
            // Latest-only: the controller then reports on the lossy channel, where a stale report is dropped.
            std::vector<std::uint8_t> frame =
                protocol::RemoteVideoFeedbackCodec::encode(protocol::RemoteVideoFeedbackMessage::request(), true);
            std::string channel(controlChannelLabel);
            co_await self->engine_->send(std::move(frame), std::move(channel));
            self->checkConnectionActive(attemptID, generation, cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        // Only this attempt's flag is undone: a newer attempt asks for itself.
        if (self->connectionAttemptID_ == attemptID) self->receiverFeedbackRequested_ = false;
        std::rethrow_exception(failure);
    });
}

asio::awaitable<void> WebRTCPeer::setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                     std::optional<std::int64_t> viewportLongestEdge,
                                                     protocol::RemoteConnectionGeneration generation) {
    return onStrand([self = shared_from_this(), preset, viewportLongestEdge,
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        if (self->isClosed_ || !self->isController() || !self->configuration_->sendsMedia ||
            self->configuration_->generation != generation)
            co_return;
        co_await self->engine_->setReceiverQuality(preset, viewportLongestEdge, generation);
    });
}

}  // namespace lumorra::webrtc
