/*
 * Sends events one after another, asking canSend before each; a refusal ends the run without an
 * error, while a failing send ends it with an exception.
 */
#include "LumorraRemoteProtocol/input/RemoteInputSendBatchOperation.h"

#include <exception>

namespace lumorra::protocol {

core::asio::awaitable<void> RemoteInputSendBatchOperation::run(std::vector<RemoteInputEvent> events, CanSend canSend,
                                                               Send send) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!co_await canSend(events[i])) co_return;
        std::exception_ptr failure;
        try {
            co_await send(events[i]);
        } catch (...) {
            failure = std::current_exception();
        }
        // The index equals the number already sent: if the third event fails, i is 2.
        if (failure) throw RemoteInputSendBatchFailure(i, failure);
    }
}

}  // namespace lumorra::protocol
