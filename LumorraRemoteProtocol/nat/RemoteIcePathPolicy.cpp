#include "LumorraRemoteProtocol/nat/RemoteIcePathPolicy.h"

#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"
#include "LumorraRemoteProtocol/text/TextCase.h"

#include <array>

namespace lumorra::protocol {

namespace {

bool isPrivate(const std::optional<std::string>& address) {
    const std::string text = detail::lowercased(address.value_or(""));
    if (text.ends_with(".local") || RemoteNatPortMapPolicy::isRfc1918(text) || text.starts_with("169.254."))
        return true;
    if (text.find(':') == std::string::npos) return false;
    for (std::string_view prefix : {"fe8", "fe9", "fea", "feb", "fc", "fd"})
        if (text.starts_with(prefix)) return true;
    return false;
}

std::optional<std::string> lowered(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return detail::lowercased(*text);
}

}  // namespace

bool RemoteIcePathPolicy::isPrivateHostPair(const std::optional<std::string>& localAddress,
                                            const std::optional<std::string>& remoteAddress) {
    return isPrivate(localAddress) && isPrivate(remoteAddress);
}

std::optional<RemoteTransportPath> RemoteIcePathPolicy::path(const std::optional<std::string>& localCandidateType,
                                                             const std::optional<std::string>& remoteCandidateType,
                                                             const std::optional<std::string>& localRelayProtocol,
                                                             const std::optional<std::string>& remoteRelayProtocol) {
    const std::array<std::optional<std::string>, 2> types{lowered(localCandidateType), lowered(remoteCandidateType)};
    const std::array<const std::optional<std::string>*, 2> protocols{&localRelayProtocol, &remoteRelayProtocol};
    if (types[0] == "relay" || types[1] == "relay") {
        for (std::size_t side = 0; side < 2; ++side) {
            if (types[side] != "relay") continue;
            const std::string protocol = detail::lowercased(protocols[side]->value_or(""));
            if (protocol == "tcp" || protocol == "tls") return RemoteTransportPath::tcpFallback();
        }
        return RemoteTransportPath::relay();
    }
    if (!types[0] && !types[1]) return std::nullopt;
    if (types[0] == "host" && types[1] == "host") return RemoteTransportPath::lan();
    for (const auto& type : types)
        if (type == "host" || type == "srflx" || type == "prflx") return RemoteTransportPath::p2p();
    return std::nullopt;
}

}  // namespace lumorra::protocol
