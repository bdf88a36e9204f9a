/*
 * Turns the connection state enums into fixed text and writes a candidate endpoint as an ICE
 * candidate line. The state functions return string literals, so the pointers stay valid for the
 * whole run and must not be freed.
 */
#include "LumorraRemoteWebRTC/rtc/RtcTypes.h"

namespace lumorra::webrtc::rtc {

const char* toText(RtcSignalingState state) {
    // The switch has no default, so a compiler that checks enum switches can warn when a new state
    // is not handled.
    switch (state) {
        case RtcSignalingState::stable: return "stable";
        case RtcSignalingState::haveLocalOffer: return "haveLocalOffer";
        case RtcSignalingState::haveLocalPrAnswer: return "haveLocalPrAnswer";
        case RtcSignalingState::haveRemoteOffer: return "haveRemoteOffer";
        case RtcSignalingState::haveRemotePrAnswer: return "haveRemotePrAnswer";
        case RtcSignalingState::closed: return "closed";
    }
    // Reached only by a value outside the listed states, for instance one cast from an integer.
    return "unknown";
}

const char* toText(RtcIceConnectionState state) {
    switch (state) {
        // The enumerator cannot be called new, a C++ keyword, so its name and its text differ.
        case RtcIceConnectionState::newState: return "new";
        case RtcIceConnectionState::checking: return "checking";
        case RtcIceConnectionState::connected: return "connected";
        case RtcIceConnectionState::completed: return "completed";
        case RtcIceConnectionState::failed: return "failed";
        case RtcIceConnectionState::disconnected: return "disconnected";
        case RtcIceConnectionState::closed: return "closed";
    }
    return "unknown";
}

const char* toText(RtcIceGatheringState state) {
    switch (state) {
        case RtcIceGatheringState::newState: return "new";
        case RtcIceGatheringState::gathering: return "gathering";
        case RtcIceGatheringState::complete: return "complete";
    }
    return "unknown";
}

const char* toText(RtcPeerConnectionState state) {
    switch (state) {
        case RtcPeerConnectionState::newState: return "new";
        case RtcPeerConnectionState::connecting: return "connecting";
        case RtcPeerConnectionState::connected: return "connected";
        case RtcPeerConnectionState::disconnected: return "disconnected";
        case RtcPeerConnectionState::failed: return "failed";
        case RtcPeerConnectionState::closed: return "closed";
    }
    return "unknown";
}

const char* toText(RtcDataChannelState state) {
    switch (state) {
        case RtcDataChannelState::connecting: return "connecting";
        case RtcDataChannelState::open: return "open";
        case RtcDataChannelState::closing: return "closing";
        case RtcDataChannelState::closed: return "closed";
    }
    return "unknown";
}

// The fields follow the ICE order of foundation, component, protocol, priority, address, port and
// type. Foundation 0, component 1 and priority 0 are constants here, so the line tells endpoints
// apart by the other fields but says nothing about their rank. Protocol "udp", port 5000 and type
// "host" give "candidate:0 1 udp 0", the address, then "5000 typ host".
std::string candidateLine(const RtcCandidateEndpoint& endpoint) {
    return "candidate:0 1 " + endpoint.protocol + " 0 " + endpoint.address + " " + std::to_string(endpoint.port) +
           " typ " + endpoint.candidateType;
}

}  // namespace lumorra::webrtc::rtc
