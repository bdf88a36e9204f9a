#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc::rtc {

// The media kinds of a description's "m=" lines, in order ("audio", "video", "application").
std::vector<std::string> sdpMediaKinds(std::string_view sdp);

// Whether an offer carries one audio or video line per transceiver; webrtcbin aborts the process when a
// transceiver whose pad streams is left out of a negotiated offer.
bool sdpHasMediaLinePerTransceiver(std::string_view sdp, std::size_t transceivers);

}  // namespace lumorra::webrtc::rtc
