/*
 * Declares overloads that translate GStreamer's WebRTC enumerations into the Rtc ones. The
 * argument's type picks the conversion; in this header the SDP type is the one that converts both
 * ways.
 */
#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcTypes.h"
#include "rtc/GstHandles.h"

// webrtcbin's enumerations in our terms.
namespace lumorra::webrtc::rtc {

RtcSignalingState fromGst(GstWebRTCSignalingState state);
RtcIceConnectionState fromGst(GstWebRTCICEConnectionState state);
RtcIceGatheringState fromGst(GstWebRTCICEGatheringState state);
RtcPeerConnectionState fromGst(GstWebRTCPeerConnectionState state);
RtcDataChannelState fromGst(GstWebRTCDataChannelState state);

GstWebRTCSDPType toGst(RtcSdpType type);
RtcSdpType fromGst(GstWebRTCSDPType type);

}  // namespace lumorra::webrtc::rtc
