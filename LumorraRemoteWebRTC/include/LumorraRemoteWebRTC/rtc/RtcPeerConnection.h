#pragma once

#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"
#include "LumorraRemoteWebRTC/rtc/RtcDataChannel.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"
#include "LumorraRemoteWebRTC/rtc/RtcRtpTransceiver.h"
#include "LumorraRemoteWebRTC/rtc/RtcTypes.h"

#include <cstdint>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

// What a peer connection reports. Every call arrives on the executor the connection was made with, in the
// order the framework raised it.
class RtcPeerConnectionObserver {
public:
    virtual ~RtcPeerConnectionObserver() = default;

    virtual void onNegotiationNeeded() {}
    virtual void onSignalingState(RtcSignalingState state) {}
    virtual void onIceConnectionState(RtcIceConnectionState state) {}
    virtual void onIceGatheringState(RtcIceGatheringState state) {}
    virtual void onConnectionState(RtcPeerConnectionState state) {}
    virtual void onIceCandidate(const RtcIceCandidate& candidate) {}
    virtual void onSelectedCandidatePair(const RtcCandidatePair& pair) {}
    // A channel the other side opened; set its observer here.
    virtual void onDataChannel(std::shared_ptr<RtcDataChannel> channel) {}
    // The other side's media arrived on this transceiver; its receiver's track now receives.
    virtual void onTrack(std::shared_ptr<RtcRtpTransceiver> transceiver) {}
    // The framework's pipeline failed; the connection is then failed and refuses further work.
    virtual void onError(const std::string& message) {}
};

// Completions run on the connection's executor; an error is the framework's own message.
using RtcCompletion = std::function<void(std::optional<std::string> error)>;
using RtcDescriptionCompletion =
    std::function<void(std::optional<RtcSessionDescription> description, std::optional<std::string> error)>;
using RtcStatsCompletion = std::function<void(std::vector<RtcStatsEntry> entries)>;
// How a close ended: every data channel reported closed, or its deadline passed first.
enum class RtcCloseOutcome { channelsClosed, deadlinePassed };
using RtcCloseCompletion = std::function<void(RtcCloseOutcome outcome)>;

class RtcPeerConnection {
public:
    virtual ~RtcPeerConnection() = default;

    // Starts the connection's engine. Negotiate only after this, and offer after onNegotiationNeeded: a
    // connection not started refuses a remote offer. False when the framework could not start.
    virtual bool start() = 0;

    // Offers are checked to carry one media line per transceiver; an offer that does not is refused.
    virtual void createOffer(RtcDescriptionCompletion completion) = 0;
    virtual void createAnswer(RtcDescriptionCompletion completion) = 0;
    virtual void setLocalDescription(const RtcSessionDescription& description, RtcCompletion completion) = 0;
    virtual void setRemoteDescription(const RtcSessionDescription& description, RtcCompletion completion) = 0;
    // Candidates that come before the remote description are held and applied after it.
    virtual void addIceCandidate(const RtcIceCandidate& candidate) = 0;
    // The same, with the framework's verdict on the candidate; where the framework gives none, the candidate
    // counts as taken once handed over.
    virtual void addIceCandidateCompleting(const RtcIceCandidate& candidate, RtcCompletion completion) {
        addIceCandidate(candidate);
        completion(std::nullopt);
    }

    // Re-applies what the framework can change on a running connection; false, changing nothing, when the
    // configuration differs in what it cannot change.
    virtual bool setConfiguration(const WebRTCIceConfiguration& configuration) = 0;

    // Null when the framework refused the channel.
    virtual std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, const RtcDataChannelInit& init,
                                                              std::weak_ptr<RtcDataChannelObserver> observer) = 0;

    virtual void statistics(RtcStatsCompletion completion) = 0;

    // A media line sending `track` (a local track of this connection's factory) in `direction`, or one of
    // `kind` without a track. Null when the framework refused it. Add lines before negotiating.
    virtual std::shared_ptr<RtcRtpTransceiver> addTransceiver(std::shared_ptr<RtcMediaTrack> track,
                                                              RtcTransceiverDirection direction) {
        return nullptr;
    }
    virtual std::shared_ptr<RtcRtpTransceiver> addTransceiver(RtcMediaKind kind, RtcTransceiverDirection direction) {
        return nullptr;
    }
    virtual std::vector<std::shared_ptr<RtcRtpTransceiver>> transceivers() const { return {}; }

    // The bounds of the sending rate estimate; a current value restarts it there.
    virtual void setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                                  std::int64_t maximumBps) {}
    // The sending rate estimate, from RTCP receiver reports; none where the framework has no estimate.
    virtual std::optional<std::int64_t> rateEstimateBps() const { return std::nullopt; }

    // Writes the connection's event log (packet headers, RTCP, candidate pairs; never payloads or keys)
    // into `path`, keeping the file at most `maxBytes` long. False when it did not start, also while a
    // log runs. Stopping completes the file; a log not started stops as nothing.
    virtual bool startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) { return false; }
    virtual void stopRtcEventLog() {}

    // ICE restart: marks the connection so that its next offer carries new ICE credentials. False where the
    // framework cannot restart (the engine reports that as an unavailable adapter).
    virtual bool restartIce() { return false; }

    // The other side's DTLS certificate, DER encoded, once the secure transport has one; none before that or
    // where the framework does not tell. For frameworks that do not check it against the remote description's
    // fingerprint themselves.
    virtual std::optional<std::vector<std::uint8_t>> remoteCertificate() const { return std::nullopt; }

    virtual RtcSignalingState signalingState() const = 0;
    virtual RtcIceConnectionState iceConnectionState() const = 0;
    virtual RtcIceGatheringState iceGatheringState() const = 0;
    virtual RtcPeerConnectionState connectionState() const = 0;

    // Stops the engine; the other side sees the connection end. No connection notice arrives after it
    // returns (completions still do).
    virtual void close() = 0;
    // Closes as close() does and reports, on the connection's executor, once the engine has stopped. A
    // separate name, so that doubles overriding close() do not hide it.
    virtual void closeAndReport(RtcCloseCompletion completion) {
        close();
        if (completion) completion(RtcCloseOutcome::channelsClosed);
    }
};

}  // namespace lumorra::webrtc::rtc
