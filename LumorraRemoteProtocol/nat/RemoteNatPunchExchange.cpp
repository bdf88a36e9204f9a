#include "LumorraRemoteProtocol/nat/RemoteNatPunchExchange.h"

#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPacket.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPlanner.h"

#include <algorithm>
#include <utility>

namespace lumorra::protocol {

RemoteNatPunchExchange::RemoteNatPunchExchange(std::string generation, RemoteNatProfile profile,
                                               std::vector<std::uint16_t> extraMappedPorts,
                                               std::vector<std::uint8_t> token)
    : generation_(std::move(generation)),
      profile_(std::move(profile)),
      extraMappedPorts_(std::move(extraMappedPorts)),
      token_(std::move(token)) {}

RemoteNatPunchPayload RemoteNatPunchExchange::payload() const {
    return {generation_, profile_, extraMappedPorts_, hex(token_), observedHost_, observedPort_};
}

bool RemoteNatPunchExchange::isPunchTarget(std::string_view host) noexcept {
    // The resolver reads "0177.0.0.1" as octal (127.0.0.1): only the canonical form, without leading
    // zeros, means what the range check saw.
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (dot - start > 1 && host[start] == '0') return false;
        start = dot + 1;
    }
    return RemoteNatPortMapPolicy::isPublicIPv4(host);
}

std::string RemoteNatPunchExchange::hex(std::span<const std::uint8_t> bytes) { return core::hexEncode(bytes); }

void RemoteNatPunchExchange::acceptRemote(const RemoteNatPunchPayload& remote) {
    if (remote.generation != generation_) return;
    remoteToken_ = remote.tokenBytes();
}

std::vector<RemoteNatPunchDatagram> RemoteNatPunchExchange::datagramsToSend(const RemoteNatPunchPayload& remote) const {
    if (remote.generation != generation_) return {};
    const std::vector<std::uint8_t> request = RemoteNatPunchPacket::encodeRequest(token_);

    std::vector<std::uint16_t> extraPorts = remote.extraMappedPorts;
    if (remote.observedPort) extraPorts.push_back(*remote.observedPort);

    std::vector<RemoteNatPunchDatagram> datagrams;
    for (const RemoteNatPunchTarget& target : RemoteNatPunchPlanner::targets(profile_, remote.profile, extraPorts))
        datagrams.push_back({remote.profile.mappedAddress, target.port, request});
    return datagrams;
}

RemoteNatPunchEvent RemoteNatPunchExchange::handleIncoming(std::span<const std::uint8_t> datagram,
                                                           const std::string& host, std::uint16_t port) {
    const auto packet = RemoteNatPunchPacket::decode(datagram);
    if (!packet) return RemoteNatPunchEvent::ignore();

    if (packet->kind == RemoteNatPunchPacket::Kind::request) {
        // The echo is never larger than the request, so answering strangers amplifies nothing; only the
        // peer's own token makes the source worth carrying to the peer and reporting.
        const bool observation = remoteToken_ && *remoteToken_ == packet->token;
        if (observation) {
            observedHost_ = host;
            observedPort_ = port;
        }
        return RemoteNatPunchEvent::sendResponse(host, port, RemoteNatPunchPacket::encodeResponse(packet->token),
                                                 observation);
    }

    if (packet->token != token_) return RemoteNatPunchEvent::ignore();
    established_ = RemoteNatPunchDatagram{host, port, {datagram.begin(), datagram.end()}};
    return RemoteNatPunchEvent::established(host, port);
}

}  // namespace lumorra::protocol
