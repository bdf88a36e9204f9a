#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/input/RemoteInputSendBatchFailure.h"

#include "LumorraCore/async/Asio.h"

#include <functional>
#include <vector>

namespace lumorra::protocol {

// Sends a drained batch strictly one event after another: the check of an event starts only after
// the send of the one before it finished.
class RemoteInputSendBatchOperation {
public:
    using CanSend = std::function<core::asio::awaitable<bool>(const RemoteInputEvent&)>;
    using Send = std::function<core::asio::awaitable<void>(const RemoteInputEvent&)>;

    // Returns normally when `canSend` refuses an event (it and the rest stay unsent); a throwing
    // `send` ends it with RemoteInputSendBatchFailure carrying how many events went out before.
    static core::asio::awaitable<void> run(std::vector<RemoteInputEvent> events, CanSend canSend, Send send);
};

}  // namespace lumorra::protocol
