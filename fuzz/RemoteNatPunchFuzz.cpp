// Punch datagrams from arbitrary bytes. Whatever decodes must encode to the same bytes. The exchange
// must answer exactly the requests (with an echo no larger than the request), establish only on a reply
// carrying its own token, observe only a request carrying the peer's token, and leave everything else
// unchanged.
#include "LumorraRemoteProtocol/nat/RemoteNatPunchExchange.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPacket.h"

#include <cstdlib>
#include <variant>

using lumorra::protocol::RemoteNatKind;
using lumorra::protocol::RemoteNatPunchEvent;
using lumorra::protocol::RemoteNatPunchExchange;
using lumorra::protocol::RemoteNatPunchPacket;
using lumorra::protocol::RemoteNatPunchPayload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto packet = RemoteNatPunchPacket::decode(input);
    if (packet) {
        const auto encoded = packet->kind == RemoteNatPunchPacket::Kind::request
                                 ? RemoteNatPunchPacket::encodeRequest(packet->token)
                                 : RemoteNatPunchPacket::encodeResponse(packet->token);
        if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) std::abort();
    }

    // Tokens the corpus can hit: ours is "LMR1" + 16 × 'A', the peer's "LMP1" + 16 × 'B'.
    RemoteNatPunchExchange exchange("g", {RemoteNatKind::cone, "192.0.2.1", {1}, 1, std::nullopt}, {},
                                    std::vector<std::uint8_t>(16, 'A'));
    exchange.acceptRemote(RemoteNatPunchPayload{"g", {}, {}, "42424242424242424242424242424242"});
    const RemoteNatPunchExchange before = exchange;
    const RemoteNatPunchEvent event = exchange.handleIncoming(input, "198.51.100.4", 40000);

    if (const auto* answer = std::get_if<RemoteNatPunchEvent::SendResponse>(&event.value)) {
        if (!packet || packet->kind != RemoteNatPunchPacket::Kind::request) std::abort();
        if (answer->data != RemoteNatPunchPacket::encodeResponse(packet->token) || answer->data.size() > size) std::abort();
        const bool peers = packet->token == std::vector<std::uint8_t>(16, 'B');
        if (answer->observation != peers || (exchange.observedPort() == 40000) != peers) std::abort();
    } else if (std::holds_alternative<RemoteNatPunchEvent::Established>(event.value)) {
        if (!packet || packet->kind != RemoteNatPunchPacket::Kind::response || packet->token != exchange.token()) std::abort();
        if (!exchange.established() || exchange.established()->data.size() != size) std::abort();
    } else if (exchange != before) {
        std::abort();
    }
    return 0;
}
