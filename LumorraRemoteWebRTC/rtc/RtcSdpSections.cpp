/*
 * Reads and rewrites SDP as plain text, line by line, without building a parsed form. The readers
 * collect media kinds, SSRCs, ICE credentials and the session id. The writers copy the text into a
 * new string and change or add only the lines they are for, so other lines keep their text and
 * order. They split at the line feed and carry a carriage return before it along with the line's
 * ending. No state is kept between calls, and a line that does not parse is passed over or copied
 * rather than reported.
 */
#include "rtc/RtcSdpSections.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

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
            // In "m=audio 9" the space is at 7, so 5 characters from position 2 give "audio".
            // Without a space the rest of the line is taken.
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
            // The number ends at the first character that is not a digit, and one too large for 32
            // bits is an error and is left out. An SSRC often has several lines; emplace keeps the
            // kind of the first.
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

namespace {

// The lines of `sdp` that start with one of `prefixes`, sorted; every kind of line break separates lines.
std::vector<std::string> sdpLinesWith(std::string_view sdp, std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> found;
    std::size_t start = 0;
    // Gives the length in bytes of the line break at a position, or 0 for none. The longer ones
    // are UTF-8 sequences: two bytes for U+0085, three for U+2028 and U+2029. A carriage return
    // and line feed count as two breaks with an empty line between them, which matches no prefix.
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
        for (const auto prefix : prefixes)
            if (line.starts_with(prefix)) {
                found.emplace_back(line);
                break;
            }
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
    // The last line may have no break after it. When the text does end in a break, this is an
    // empty line and nothing is kept.
    keep(sdp.substr(start));
    // Sorting makes the result independent of line order, so two descriptions can be compared
    // directly. It also means that a ufrag and its pwd no longer stand side by side when there are
    // several sections.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::string> sdpIceCredentials(std::string_view sdp) { return sdpLinesWith(sdp, {"a=ice-ufrag:", "a=ice-pwd:"}); }

std::string sdpSessionId(std::string_view sdp) {
    const auto origin = sdpLinesWith(sdp, {"o="});
    if (origin.empty()) return {};
    // o=<username> <sess-id> <sess-version> <nettype> <addrtype> <address>
    const std::string& line = origin.front();
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) return {};
    const std::size_t second = line.find(' ', first + 1);
    // For "o=- 4611 2" the spaces are at 3 and 8, so 4 characters from position 4 give "4611".
    return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Replaces credentials where lines for them exist, at session or media level alike; a description
// without such lines comes back unchanged.
std::string sdpWithIceCredentials(std::string_view sdp, std::string_view ufrag, std::string_view pwd) {
    std::string out;
    out.reserve(sdp.size());
    for (std::size_t at = 0; at < sdp.size();) {
        std::size_t end = sdp.find('\n', at);
        end = end == std::string_view::npos ? sdp.size() : end + 1;
        std::string_view line = sdp.substr(at, end - at);
        std::size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
        // The original ending is put back after the new value, so a last line without a break
        // stays without one.
        const std::string_view ending = line.substr(body);
        if (line.starts_with("a=ice-ufrag:"))
            out.append("a=ice-ufrag:").append(ufrag).append(ending);
        else if (line.starts_with("a=ice-pwd:"))
            out.append("a=ice-pwd:").append(pwd).append(ending);
        else
            out.append(line);
        at = end;
    }
    return out;
}

std::string sdpWithMaxMessageSize(std::string_view sdp, std::uint64_t bytes) {
    // Each data line's section: is a size there already, and the end of its "a=sctp-port:" line.
    std::string out;
    out.reserve(sdp.size() + 32);
    std::string pending;        // the size line for the section in hand, when it still needs one
    bool inApplication = false;
    bool sectionHasSize = false;
    std::size_t sctpPortEnd = std::string::npos;  // in `out`
    // Inserts the size line into the section just finished. It must run before the next media line
    // resets the section's state, and once more after the loop for the last section. Waiting until
    // the end matters because an existing size line may stand after the port line.
    const auto closeSection = [&] {
        if (inApplication && !sectionHasSize && sctpPortEnd != std::string::npos) out.insert(sctpPortEnd, pending);
    };
    for (std::size_t at = 0; at < sdp.size();) {
        std::size_t end = sdp.find('\n', at);
        end = end == std::string_view::npos ? sdp.size() : end + 1;
        const std::string_view line = sdp.substr(at, end - at);
        std::size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
        // A line without a break lends the inserted text a carriage return and line feed instead.
        const std::string_view ending = line.substr(body).empty() ? std::string_view("\r\n") : line.substr(body);
        if (line.starts_with("m=")) {
            closeSection();
            inApplication = line.starts_with("m=application ");
            sectionHasSize = false;
            sctpPortEnd = std::string::npos;
            pending = "a=max-message-size:" + std::to_string(bytes) + std::string(ending);
        }
        if (line.starts_with("a=max-message-size:")) sectionHasSize = true;
        out.append(line);
        if (inApplication && line.starts_with("a=sctp-port:")) {
            // A port line that ends the text without a break gets one, or the size would be glued
            // to the port number.
            if (line.substr(body).empty()) out.append("\r\n");
            // This offset stays valid until the section closes, as text is only appended in
            // between.
            sctpPortEnd = out.size();
        }
        at = end;
    }
    closeSection();
    return out;
}

}  // namespace lumorra::webrtc::rtc

namespace lumorra::webrtc::rtc {
namespace {

// The payload type after `prefix` ("a=rtpmap:" or "a=fmtp:") and the rest of the line after the space.
std::optional<std::pair<std::string, std::string_view>> payloadLine(std::string_view line, std::string_view prefix) {
    // For "a=rtpmap:96 H264/90000" the result is "96" and "H264/90000". A line with no payload
    // type, or with no space after it, gives nothing. The second part points into the caller's
    // text and must not outlive it.
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(line.substr(0, space)), line.substr(space + 1)};
}

// Compares without regard to case and includes the slash, so "H264/90000" matches but a longer
// encoding name that merely starts with H264 does not.
bool isH264(std::string_view encoding) {
    constexpr std::string_view name = "h264/";
    return encoding.size() >= name.size() && std::equal(name.begin(), name.end(), encoding.begin(), [](char a, char b) {
               return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
           });
}

}  // namespace

std::string sdpWithH264ProfileLevel(std::string_view sdp, std::string_view profileLevelId) {
    // Lines with their own line break, so that the text keeps the break it came with.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < sdp.size();) {
        std::size_t end = sdp.find('\n', start);
        end = end == std::string_view::npos ? sdp.size() : end + 1;
        lines.push_back(sdp.substr(start, end - start));
        start = end;
    }
    auto body = [](std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        return line;
    };
    // A first pass gathers the H.264 payload types and those that have a format line. The second
    // pass needs both sets complete, since whether to add a line after an rtpmap depends on lines
    // further down.
    std::set<std::string> h264, withFmtp;
    for (std::string_view line : lines) {
        if (auto map = payloadLine(body(line), "a=rtpmap:"); map && isH264(map->second)) h264.insert(map->first);
        if (auto fmtp = payloadLine(body(line), "a=fmtp:")) withFmtp.insert(fmtp->first);
    }
    const std::string added = "profile-level-id=" + std::string(profileLevelId);
    std::string out;
    out.reserve(sdp.size() + 64 * h264.size());
    for (std::string_view line : lines) {
        const std::string_view text = body(line);
        const std::string_view end = line.substr(text.size());
        const std::string_view lineEnd = end.empty() ? std::string_view("\r\n") : end;
        if (auto fmtp = payloadLine(text, "a=fmtp:"); fmtp && h264.contains(fmtp->first) &&
                                                      fmtp->second.find("profile-level-id=") == std::string_view::npos) {
            // With 42e01f, "a=fmtp:96 packetization-mode=1" gains
            // ";profile-level-id=42e01f;level-asymmetry-allowed=1". A line that already names a
            // profile skips this branch and is copied as it is.
            out.append(text).append(";").append(added);
            if (fmtp->second.find("level-asymmetry-allowed=") == std::string_view::npos)
                out.append(";level-asymmetry-allowed=1");
            out.append(end);
            continue;
        }
        out.append(line);
        // A payload type with no format line anywhere gets a new one directly after its rtpmap
        // line.
        if (auto map = payloadLine(text, "a=rtpmap:"); map && h264.contains(map->first) && !withFmtp.contains(map->first)) {
            if (end.empty()) out.append(lineEnd);
            out.append("a=fmtp:").append(map->first).append(" level-asymmetry-allowed=1;").append(added).append(lineEnd);
        }
    }
    return out;
}

}  // namespace lumorra::webrtc::rtc
