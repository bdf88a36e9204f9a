#include "LumorraRemoteMac/session/HostSignalReceiveRoute.h"

#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalDelivery.h"

#include <utility>
#include <variant>

namespace lumorra::host {

HostSignalReceiveRoute HostSignalReceiveRoute::of(std::span<const std::uint8_t> frame,
                                                  const std::optional<core::Uuid>& pendingOffer) {
    using Delivery = protocol::RemoteSignalDelivery;
    using Message = protocol::RemoteSignalMessage;
    HostSignalReceiveRoute route;
    route.signalId = Delivery::identifier(frame);
    const auto receipt = Delivery::receipt(frame);
    const auto* accepted = receipt ? std::get_if<Delivery::Receipt::Accepted>(&receipt->value) : nullptr;
    if (accepted && pendingOffer && *pendingOffer == accepted->deliveryId) {
        route.action = Action::offerAccepted;
        route.kind = "signalDeliveryReceipt";
        return route;
    }

    const auto rawKind = Delivery::kind(frame);
    try {
        route.message = protocol::RemoteSignalCodec::decode(frame);
    } catch (...) {
        route.action = Action::invalid;
        route.kind = rawKind.value_or("unsupported");
        route.failure = std::current_exception();
        return route;
    }
    const auto& message = *route.message;
    route.kind = rawKind ? *rawKind : Delivery::kind(message);

    using Kind = Message::Kind;
    switch (message.kind()) {
        case Kind::ignored:
        case Kind::roomReady:
        case Kind::join:
        case Kind::leave:
        case Kind::natPunch:
        case Kind::sessionOffered:
            route.action = Action::discard;
            break;
        case Kind::close:
            route.action = Action::close;
            break;
        case Kind::restartRequest:
            route.action = Action::restart;
            break;
        case Kind::controlReadyRequest:
            route.action = Action::controlReady;
            break;
        case Kind::description:
            route.action = Action::peer;
            route.answer =
                std::get<Message::Description>(message.value).description.type == protocol::RemoteSDPType::answer();
            break;
        case Kind::candidate:
        case Kind::iceServers:
        case Kind::path:
        case Kind::controlReady:
        case Kind::identity:
            route.action = Action::peer;
            break;
    }
    return route;
}

}  // namespace lumorra::host
