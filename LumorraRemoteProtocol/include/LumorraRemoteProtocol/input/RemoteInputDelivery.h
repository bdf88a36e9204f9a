#pragma once

#include "LumorraRemoteProtocol/text/RemoteRawText.h"

namespace lumorra::protocol {

// How one input event travels over a transport.
struct RemoteInputDelivery : RemoteRawText<RemoteInputDelivery> {
    using RemoteRawText::RemoteRawText;

    static RemoteInputDelivery reliableOrdered() { return RemoteInputDelivery("reliableOrdered"); }
    // May be dropped or overtaken by a newer event.
    static RemoteInputDelivery disposableUnordered() { return RemoteInputDelivery("disposableUnordered"); }
};

}  // namespace lumorra::protocol

template <>
struct std::hash<lumorra::protocol::RemoteInputDelivery> : lumorra::protocol::RemoteInputDelivery::Hash {};
