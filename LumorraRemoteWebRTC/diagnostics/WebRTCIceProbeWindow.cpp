#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceProbeWindow.h"

#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include <algorithm>

namespace lumorra::webrtc {

bool WebRTCIceProbeWindow::observe(std::string_view candidate, Direction direction) {
    if (granted) return false;
    const auto record = WebRTCIceDiagnostics::candidate(candidate, "probe");
    if (!record) return false;
    const auto& fields = record->fields;
    const std::string& type = fields.at("candidateType");
    if ((type != "srflx" && type != "relay") || fields.at("protocol") != "udp" || fields.at("component") != "1")
        return false;
    const bool ipv6 = fields.at("address").find(':') != std::string::npos;
    (direction == Direction::localSent ? localFamilies : remoteFamilies).insert(ipv6);
    const bool shared = std::any_of(localFamilies.begin(), localFamilies.end(),
                                    [&](bool family) { return remoteFamilies.contains(family); });
    if (!shared) return false;
    granted = true;
    return true;
}

}  // namespace lumorra::webrtc
