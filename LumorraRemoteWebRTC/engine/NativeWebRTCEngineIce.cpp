#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/async/Promise.h"

#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteRelayCandidateAvailabilityPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "engine/NativePeerDelegate.h"
#include "nat/RemoteNatPmpClient.h"

#include <type_traits>

namespace lumorra::webrtc {

// Every operation a peer drives exists, so the engine is a peer engine in full.
static_assert(std::is_base_of_v<WebRTCPeerEngine, NativeWebRTCEngine> && !std::is_abstract_v<NativeWebRTCEngine>);

namespace asio = core::asio;
using protocol::RemoteConnectionGeneration;
using protocol::RemoteIceServerPolicy;
using protocol::RemoteTransportError;
using IcePolicy = WebRTCIceConfiguration::IceTransportPolicy;

bool NativeWebRTCEngine::wantsRelayOnly() const { return cellularNetworkState_ && cellularNetworkState_->usesCellular(); }

bool NativeWebRTCEngine::hasLocalDescription() const {
    // The seam reports no descriptions: a pending offer or answer shows in the signalling state, and a
    // stable connection that has taken the other side's description has completed one of its own.
    switch (peerConnection_->signalingState()) {
        case rtc::RtcSignalingState::haveLocalOffer:
        case rtc::RtcSignalingState::haveLocalPrAnswer:
        case rtc::RtcSignalingState::haveRemotePrAnswer: return true;
        case rtc::RtcSignalingState::stable: return !remoteIceCredentials_.empty();
        case rtc::RtcSignalingState::haveRemoteOffer:
        case rtc::RtcSignalingState::closed: break;
    }
    return false;
}

asio::awaitable<void> NativeWebRTCEngine::updateNetworkPolicy(RemoteConnectionGeneration generation) {
    return onStrand([this, generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!configuredGeneration_ || *configuredGeneration_ != generation) throw RemoteTransportError::closed();
        applyIceTransportPolicy();
        co_return;
    });
}

asio::awaitable<void> NativeWebRTCEngine::updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                           RemoteConnectionGeneration generation) {
    return onStrand([this, servers = std::move(servers),
                     generation = std::move(generation)]() -> asio::awaitable<void> {
        if (!configuredGeneration_ || *configuredGeneration_ != generation || !peerConnection_)
            throw RemoteTransportError::closed();
        // The list must be one the signalling could carry; the bytes themselves are not needed.
        if (!servers.empty())
            (void)protocol::RemoteSignalCodec::encode(
                protocol::RemoteSignalMessage{protocol::RemoteSignalMessage::IceServers{servers}});

        const auto ice = peerConnection_->iceConnectionState();
        const bool connected = ice == rtc::RtcIceConnectionState::connected || ice == rtc::RtcIceConnectionState::completed;
        const bool hasLocal = hasLocalDescription();
        const bool fresh = ice == rtc::RtcIceConnectionState::newState && !hasLocal && remoteIceCredentials_.empty();
        // While checking or failed the current credentials are what may not work: the proposed ones win.
        const std::vector<protocol::RemoteICEServer> current =
            connected || fresh ? configuredIceServers_ : std::vector<protocol::RemoteICEServer>{};
        auto refreshed = RemoteIceServerPolicy::refreshedServers(current, servers, clock_.wall());
        const auto wanted = wantsRelayOnly() ? IcePolicy::relay : IcePolicy::all;

        if (refreshed == configuredIceServers_ && connectionConfiguration_.iceTransportPolicy == wanted) {
            if (fresh && RemoteIceServerPolicy::connectionServers(servers) != configuredIceServers_)
                appendDiagnostic({"connection", {{"preSDPPoolRetained", "1"}}}, configuredGeneration_->rawValue);
            co_return;
        }
        auto configuration = connectionConfiguration_;
        configuration.iceTransportPolicy = wanted;
        configuration.iceServers = refreshed;
        if (!peerConnection_->setConfiguration(configuration)) throw RemoteTransportError::adapterUnavailable();
        connectionConfiguration_ = configuration;
        configuredIceServers_ = std::move(refreshed);
        if (delegate_)
            delegate_->setConfiguredRelayServers(
                protocol::RemoteRelayCandidateAvailabilityPolicy::hasConfiguredRelayServers(configuredIceServers_));
        appendDiagnostic({"connection", {{"iceServersReconfigured", "1"}, {"beforeLocalSDP", hasLocal ? "0" : "1"}}},
                         configuredGeneration_->rawValue);
    });
}

asio::awaitable<void> NativeWebRTCEngine::restartIce() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (!peerConnection_) throw RemoteTransportError::closed();
        applyIceTransportPolicy();
        if (delegate_) delegate_->resetGatheringRound();
        resetNativePortProbe();
        if (!peerConnection_->restartIce()) throw RemoteTransportError::adapterUnavailable();
        if (configuredGeneration_) {
            const auto generation = *configuredGeneration_;
            appendDiagnostic({"iceRestart", {}}, generation.rawValue);
            appendDiagnostic({"connection", {{"iceRestart", "1"}}}, generation.rawValue);
            // A fresh token: results of the old round are no longer journalled as this round's.
            startIceDiagnostics(generation);
        }
        co_return;
    });
}

asio::awaitable<void> NativeWebRTCEngine::close() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (const auto delegate = delegate_) {
            delegate->detachRemoteAudio();
            // The one wait: the gateway is told to delete every mapping before the connection goes.
            if (const auto mapper = delegate->portMapper()) co_await mapper->stop();
        }
        if (configuredGeneration_) {
            appendDiagnostic({"close", {}}, configuredGeneration_->rawValue);
            appendDiagnostic({"connection", {{"peerClosed", "1"}}}, configuredGeneration_->rawValue);
        }
        resetNativePortProbe();
        stopIceDiagnostics();
        if (auto task = std::move(statisticsTask_)) task->cancel();
        statisticsGeneration_.reset();
        configuredGeneration_.reset();
        configuredIceServers_.clear();
        if (delegate_) delegate_->closeAll();
        // The seam observes weakly and reports nothing once closed (below), so the delegate needs no
        // detaching of its own.
        finishNativePacketArtifact();
        if (pathTrace_) pathTrace_->stop();
        pathTraceSlot_->setTrace(nullptr);
        // The connection stops once its channels' closes went out (or their deadline passed); the close
        // ends when it has, without holding the strand meanwhile.
        const auto connection = peerConnection_;
        auto stopped = std::make_shared<core::Promise<rtc::RtcCloseOutcome>>();
        if (connection) {
            connection->stopRtcEventLog();
            connection->closeAndReport([stopped](rtc::RtcCloseOutcome outcome) { stopped->setValue(outcome); });
        }
        audioTransceiver_.reset();
        audioPlayoutNeedsRestart_ = false;
        systemAudioSource_->buffer().disableAndEmpty();
        peerConnection_.reset();
        delegate_.reset();
        outgoingVideoSender_.reset();
        mediaActivityLease_.reset();
        if (connection) {
            const rtc::RtcCloseOutcome outcome = co_await stopped->get();
            if (outcome == rtc::RtcCloseOutcome::deadlinePassed) trace("peer connection stopped before its channels closed");
        }
    });
}

}  // namespace lumorra::webrtc
