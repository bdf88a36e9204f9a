#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc::rtc {

// The media kinds of a description's "m=" lines, in order ("audio", "video", "application").
std::vector<std::string> sdpMediaKinds(std::string_view sdp);

// Whether an offer carries one audio or video line per transceiver; webrtcbin aborts the process when a
// transceiver whose pad streams is left out of a negotiated offer.
// The media kind of every SSRC that an "a=ssrc:" line names, by the media line it stands under.
std::map<std::uint32_t, std::string> sdpSsrcKinds(std::string_view sdp);

bool sdpHasMediaLinePerTransceiver(std::string_view sdp, std::size_t transceivers);

// The ICE credential lines (ufrag and pwd) of a description, sorted; every kind of line break separates lines.
std::vector<std::string> sdpIceCredentials(std::string_view sdp);
// The session id of its "o=" line, empty without one: a peer keeps it for the life of its connection, so a
// different one comes from a fresh element (whose DTLS certificate may be the same in one process).
std::string sdpSessionId(std::string_view sdp);
// `sdp` with every "a=ice-ufrag:" and "a=ice-pwd:" line carrying `ufrag` and `pwd`.
std::string sdpWithIceCredentials(std::string_view sdp, std::string_view ufrag, std::string_view pwd);

// `sdp` with `profileLevelId` (and level-asymmetry-allowed=1) on every H.264 format that names no profile:
// webrtcbin leaves the parameter out of its offers, and a browser then reads Baseline level 1.0.
std::string sdpWithH264ProfileLevel(std::string_view sdp, std::string_view profileLevelId);

// `sdp` with "a=max-message-size:<bytes>" after the "a=sctp-port:" line of each data line that has none:
// webrtcbin announces no size, which a peer reads as 65,536 bytes.
std::string sdpWithMaxMessageSize(std::string_view sdp, std::uint64_t bytes);

}  // namespace lumorra::webrtc::rtc
