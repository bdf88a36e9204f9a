#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"

#include "LumorraCore/text/Text.h"
#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"

#include <string_view>

#include <gst/gst.h>
#include <gst/webrtc/webrtc_fwd.h>

namespace lumorra::webrtc {

namespace {

// The URL's scheme in lower case and what follows its ":".
struct SchemeAndRest {
    std::string scheme;
    // Points into the URL given to split(), so that string has to outlive this value.
    std::string_view rest;
};

// Cuts at the first colon only: "TURN:host:3478" gives "turn" and "host:3478". A text without a
// colon gives nullopt, and the callers skip it.
std::optional<SchemeAndRest> split(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return SchemeAndRest{core::asciiLowercased(url.substr(0, colon)), url.substr(colon + 1)};
}

// Everything but the unreserved characters, so that ":" and "@" in a TURN REST username or a
// credential cannot move webrtcbin's split of the user information.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // Unsigned, because a negative char from non-ASCII text would give a negative index into
        // kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // High half first: ":" is 0x3A and becomes "%3A".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// The list goes through RemoteIceServerPolicy first, so iceServers may differ from what the caller
// passed.
WebRTCIceConfiguration WebRTCIceConfiguration::make(const std::vector<protocol::RemoteICEServer>& iceServers,
                                                    bool relayOnly) {
    WebRTCIceConfiguration configuration;
    configuration.iceTransportPolicy = relayOnly ? IceTransportPolicy::relay : IceTransportPolicy::all;
    configuration.iceServers = protocol::RemoteIceServerPolicy::connectionServers(iceServers);
    return configuration;
}

// Only the first "stun" URL counts, as the element's stun-server property holds a single address.
std::optional<std::string> WebRTCIceConfiguration::webrtcbinStunServer() const {
    for (const protocol::RemoteICEServer& server : iceServers)
        for (const std::string& url : server.urls)
            if (auto parts = split(url); parts && parts->scheme == "stun") return "stun://" + std::string(parts->rest);
    return std::nullopt;
}

std::vector<std::string> WebRTCIceConfiguration::webrtcbinTurnServers() const {
    std::vector<std::string> uris;
    for (const protocol::RemoteICEServer& server : iceServers) {
        // A TURN address needs both parts of the login, so a server lacking either, or with an
        // empty one, adds nothing.
        if (!hasText(server.username) || !hasText(server.credential)) continue;
        // Each part is encoded separately, so the colon between them is the only bare one: "a:b"
        // with "c" gives "a%3Ab:c".
        const std::string userInformation = percentEncoded(*server.username) + ":" + percentEncoded(*server.credential);
        for (const std::string& url : server.urls) {
            auto parts = split(url);
            if (!parts || (parts->scheme != "turn" && parts->scheme != "turns")) continue;
            uris.push_back(parts->scheme + "://" + userInformation + "@" + std::string(parts->rest));
        }
    }
    return uris;
}

// False means that there was no element or that at least one TURN server was refused; the STUN
// setting does not enter the result.
bool WebRTCIceConfiguration::apply(GstElement* webrtcbin) const {
    if (!webrtcbin) return false;
    const auto transportPolicy = iceTransportPolicy == IceTransportPolicy::relay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                                                                 : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL;
    g_object_set(webrtcbin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
                 transportPolicy, nullptr);
    if (auto stun = webrtcbinStunServer()) g_object_set(webrtcbin, "stun-server", stun->c_str(), nullptr);
    bool allTaken = true;
    for (const std::string& uri : webrtcbinTurnServers()) {
        // Starts as FALSE so that a server counts as refused unless the signal reports otherwise.
        gboolean taken = FALSE;
        g_signal_emit_by_name(webrtcbin, "add-turn-server", uri.c_str(), &taken);
        // A refusal is remembered but does not stop the loop, so the remaining servers are still
        // offered.
        allTaken = allTaken && taken;
    }
    return allTaken;
}

}  // namespace lumorra::webrtc
