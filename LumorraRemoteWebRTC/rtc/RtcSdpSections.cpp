#include "rtc/RtcSdpSections.h"

namespace lumorra::webrtc::rtc {

std::vector<std::string> sdpMediaKinds(std::string_view sdp) {
    std::vector<std::string> kinds;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(start, end - start);
        if (line.starts_with("m=")) {
            const std::size_t space = line.find(' ');
            kinds.emplace_back(line.substr(2, space == std::string_view::npos ? std::string_view::npos : space - 2));
        }
        start = end + 1;
    }
    return kinds;
}

bool sdpHasMediaLinePerTransceiver(std::string_view sdp, std::size_t transceivers) {
    std::size_t media = 0;
    for (const std::string& kind : sdpMediaKinds(sdp))
        if (kind != "application") ++media;
    return media == transceivers;
}

}  // namespace lumorra::webrtc::rtc
