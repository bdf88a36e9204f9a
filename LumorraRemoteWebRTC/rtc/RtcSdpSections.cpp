#include "rtc/RtcSdpSections.h"

#include <algorithm>
#include <charconv>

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

std::map<std::uint32_t, std::string> sdpSsrcKinds(std::string_view sdp) {
    std::map<std::uint32_t, std::string> kinds;
    std::string kind;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("m=")) {
            const std::size_t space = line.find(' ');
            kind = std::string(line.substr(2, space == std::string_view::npos ? std::string_view::npos : space - 2));
        } else if (line.starts_with("a=ssrc:") && !kind.empty()) {
            std::uint32_t ssrc = 0;
            const char* first = line.data() + 7;
            const auto [next, error] = std::from_chars(first, line.data() + line.size(), ssrc);
            if (error == std::errc() && next != first) kinds.emplace(ssrc, kind);
        }
    }
    return kinds;
}

bool sdpHasMediaLinePerTransceiver(std::string_view sdp, std::size_t transceivers) {
    std::size_t media = 0;
    for (const std::string& kind : sdpMediaKinds(sdp))
        if (kind != "application") ++media;
    return media == transceivers;
}

std::vector<std::string> sdpIceCredentials(std::string_view sdp) {
    std::vector<std::string> found;
    std::size_t start = 0;
    const auto isBreak = [](std::string_view text, std::size_t at) -> std::size_t {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) return 1;
        if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
        if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9))
            return 3;
        return 0;
    };
    const auto keep = [&](std::string_view line) {
        if (line.starts_with("a=ice-ufrag:") || line.starts_with("a=ice-pwd:")) found.emplace_back(line);
    };
    for (std::size_t at = 0; at < sdp.size();) {
        if (const auto width = isBreak(sdp, at)) {
            keep(sdp.substr(start, at - start));
            at += width;
            start = at;
        } else {
            ++at;
        }
    }
    keep(sdp.substr(start));
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace lumorra::webrtc::rtc
