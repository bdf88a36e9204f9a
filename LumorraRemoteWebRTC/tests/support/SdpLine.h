#pragma once

#include <string>

namespace lumorra::webrtc::testing {

// The first line of a description that starts with `key` ("a=ice-ufrag:"), or empty.
inline std::string sdpLine(const std::string& sdp, const std::string& key) {
    const auto at = sdp.find(key);
    if (at == std::string::npos) return {};
    return sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
}

}  // namespace lumorra::webrtc::testing
