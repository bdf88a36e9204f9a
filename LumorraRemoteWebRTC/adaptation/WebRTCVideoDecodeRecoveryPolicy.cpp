/*
 * Watches decoded-frame counts for a video stall and answers with escalating actions. Bytes
 * arriving without decoded frames start a stall clock; once it has run long enough, spaced refresh
 * requests go out up to a limit, followed on a path that is not relayed by a single restart
 * request. A decoded frame ends the stall and restores the full budget.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoDecodeRecoveryPolicy.h"

#include <cmath>

namespace lumorra::webrtc {

void WebRTCVideoDecodeRecoveryPolicy::reset() {
    stalledSince_.reset();
    lastSample_.reset();
    lastRequest_.reset();
    requests_ = 0;
    restartRequested_ = false;
    isStalled_ = false;
}

WebRTCVideoDecodeRecoveryPolicy::Action WebRTCVideoDecodeRecoveryPolicy::consume(const Sample& sample) {
    using protocol::RemoteTransportPath;
    if (sample.path) {
        const bool relayed = *sample.path == RemoteTransportPath::relay() || *sample.path == RemoteTransportPath::tcpFallback();
        // Only relayed versus not relayed matters, so a move between relay and TCP fallback keeps
        // the stall state. The flag itself survives reset().
        if (relayed != relayPath_) {
            reset();
            relayPath_ = relayed;
        }
    }

    const bool valid = sample.decodedFrames && *sample.decodedFrames >= 0 && sample.receivedBytes && *sample.receivedBytes >= 0 &&
                       sample.intervalSeconds && std::isfinite(*sample.intervalSeconds) && *sample.intervalSeconds > 0 &&
                       *sample.intervalSeconds <= maximumIntervalSeconds;
    if (!valid) {
        reset();
        return Action::none;
    }

    const core::ContinuousPoint now = sample.now;
    // The sample after a gap is discarded, and since reset() clears lastSample_, the next one
    // starts afresh without a gap test.
    if (lastSample_ && now - *lastSample_ > sampleGap) {
        reset();
        return Action::none;
    }
    lastSample_ = now;

    if (*sample.decodedFrames != 0) {
        stalledSince_.reset();
        lastRequest_.reset();
        requests_ = 0;
        restartRequested_ = false;
        isStalled_ = false;
        return Action::none;
    }
    // Silence on a relay stops the stall clock but leaves the request count and spacing alone, so
    // a brief silence does not renew the refresh budget.
    if (relayPath_ && *sample.receivedBytes == 0) {
        stalledSince_.reset();
        isStalled_ = false;
        return Action::none;
    }
    // Zero bytes cannot start a stall, yet on a path that is not relayed they do not end one
    // already running. A 2 s interval ending at t=10 puts the start at t=8.
    if (!stalledSince_ && *sample.receivedBytes != 0) {
        // The stall began at the start of this interval.
        stalledSince_ = now - std::chrono::duration_cast<core::ContinuousPoint::duration>(
                                  std::chrono::duration<double>(*sample.intervalSeconds));
    }
    if (!stalledSince_) return Action::none;

    if (now - *stalledSince_ < stallBeforeRequest) return Action::none;
    isStalled_ = true;

    // A relay that delivers no frames at all is not helped by a key frame.
    if (relayPath_ && (!sample.receivedFrames || *sample.receivedFrames < 1)) return Action::none;

    if (requests_ < maximumRefreshes && (!lastRequest_ || now - *lastRequest_ >= requestSpacing)) {
        ++requests_;
        lastRequest_ = now;
        return Action::requestRefresh;
    }
    // A relayed path is never restarted from here.
    if (relayPath_) return Action::none;
    // Once the refresh budget is spent, the restart can follow on the next stalled sample; the
    // request spacing does not apply to it.
    if (requests_ >= maximumRefreshes && !restartRequested_) {
        restartRequested_ = true;
        return Action::requestRestart;
    }
    return Action::none;
}

}  // namespace lumorra::webrtc
