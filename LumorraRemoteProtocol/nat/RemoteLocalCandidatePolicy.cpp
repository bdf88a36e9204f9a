#include "LumorraRemoteProtocol/nat/RemoteLocalCandidatePolicy.h"

#include "LumorraRemoteProtocol/nat/RemoteIceCandidateAttributes.h"

namespace lumorra::protocol {

namespace {
bool isRelay(std::string_view line) { return RemoteIceCandidateAttributes::type(line) == "relay"; }
}  // namespace

bool RemoteLocalCandidatePolicy::shouldAdvertise(std::string_view candidate, bool relayOnly) {
    return !relayOnly || isRelay(candidate);
}

std::string RemoteLocalCandidatePolicy::filteringDescription(std::string_view sdp, bool relayOnly) {
    if (!relayOnly) return std::string(sdp);
    constexpr std::string_view kBreak = "\r\n";
    std::string result;
    result.reserve(sdp.size());
    bool first = true;
    for (;;) {
        const std::size_t end = sdp.find(kBreak);
        const std::string_view line = sdp.substr(0, end);
        if (!line.starts_with("a=candidate:") || isRelay(line)) {
            if (!first) result += kBreak;
            result += line;
            first = false;
        }
        if (end == std::string_view::npos) break;
        sdp.remove_prefix(end + kBreak.size());
    }
    return result;
}

}  // namespace lumorra::protocol
