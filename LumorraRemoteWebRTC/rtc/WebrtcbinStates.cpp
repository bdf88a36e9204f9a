/*
 * Translates GStreamer's WebRTC enums into the library's own Rtc enums, and SDP types in both
 * directions. The fromGst overloads are told apart by argument type alone, so a caller passes the
 * GStreamer enum and gets the matching Rtc one. The functions are stateless and can be called from
 * any thread in any order. Each switch names its cases without a default, which lets a compiler
 * warn about an enumerator left out, and a value outside the cases reaches the return after the
 * switch.
 */
#include "rtc/WebrtcbinStates.h"

namespace lumorra::webrtc::rtc {

RtcSignalingState fromGst(GstWebRTCSignalingState state) {
    switch (state) {
        case GST_WEBRTC_SIGNALING_STATE_STABLE: return RtcSignalingState::stable;
        case GST_WEBRTC_SIGNALING_STATE_CLOSED: return RtcSignalingState::closed;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return RtcSignalingState::haveLocalOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return RtcSignalingState::haveRemoteOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return RtcSignalingState::haveLocalPrAnswer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return RtcSignalingState::haveRemotePrAnswer;
    }
    // An unnamed value reads as closed, so a caller sees an ended connection rather than one ready
    // to negotiate.
    return RtcSignalingState::closed;
}

RtcIceConnectionState fromGst(GstWebRTCICEConnectionState state) {
    switch (state) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return RtcIceConnectionState::newState;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return RtcIceConnectionState::checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return RtcIceConnectionState::connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return RtcIceConnectionState::completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return RtcIceConnectionState::failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return RtcIceConnectionState::disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return RtcIceConnectionState::closed;
    }
    // Same choice as for signaling: an unknown number, say 99, matches no case and comes out as
    // closed, never as connected.
    return RtcIceConnectionState::closed;
}

RtcIceGatheringState fromGst(GstWebRTCICEGatheringState state) {
    switch (state) {
        case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return RtcIceGatheringState::newState;
        case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return RtcIceGatheringState::gathering;
        case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return RtcIceGatheringState::complete;
    }
    // The fallback here is the final state, so code waiting for gathering to end is not held up by
    // an unknown value.
    return RtcIceGatheringState::complete;
}

RtcPeerConnectionState fromGst(GstWebRTCPeerConnectionState state) {
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return RtcPeerConnectionState::newState;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return RtcPeerConnectionState::connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return RtcPeerConnectionState::connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return RtcPeerConnectionState::disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return RtcPeerConnectionState::failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return RtcPeerConnectionState::closed;
    }
    return RtcPeerConnectionState::closed;
}

RtcDataChannelState fromGst(GstWebRTCDataChannelState state) {
    // 1.22 leaves a channel made before its association at 0, a value it no longer names: not yet open.
    if (static_cast<int>(state) == 0) return RtcDataChannelState::connecting;
    // The zero test has to come before this switch: 0 matches no case, so it would drop to the
    // last return and report a channel that is still being set up as closed.
    switch (state) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return RtcDataChannelState::connecting;
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return RtcDataChannelState::open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return RtcDataChannelState::closing;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return RtcDataChannelState::closed;
    }
    return RtcDataChannelState::closed;
}

// Inverse of the fromGst overload for SDP types: each of the four named types survives a round
// trip, for example prAnswer to PRANSWER and back.
GstWebRTCSDPType toGst(RtcSdpType type) {
    switch (type) {
        case RtcSdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
        case RtcSdpType::prAnswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
        case RtcSdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
        case RtcSdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

RtcSdpType fromGst(GstWebRTCSDPType type) {
    switch (type) {
        case GST_WEBRTC_SDP_TYPE_OFFER: return RtcSdpType::offer;
        case GST_WEBRTC_SDP_TYPE_PRANSWER: return RtcSdpType::prAnswer;
        case GST_WEBRTC_SDP_TYPE_ANSWER: return RtcSdpType::answer;
        case GST_WEBRTC_SDP_TYPE_ROLLBACK: return RtcSdpType::rollback;
    }
    // Unlike the state conversions, which fall back to an end state, an unknown SDP type becomes
    // an offer, the same fallback toGst uses.
    return RtcSdpType::offer;
}

}  // namespace lumorra::webrtc::rtc
