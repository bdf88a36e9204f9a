#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/server/NativeJSON.h"

#include <functional>
#include <memory>
#include <variant>

namespace lumorra::core {
template <class T>
class Promise;
}

namespace lumorra::mackit {

// The account's sign-outs and sign-ins, run strictly one after another in the order they were asked
// for, whatever the outcome of the one before. Confined to the main context.
class AccountTransitions {
public:
    using Operation = std::function<core::asio::awaitable<NativeJSON>()>;

    AccountTransitions();
    ~AccountTransitions();

    // Queues `operation` behind the newest transition before the first suspension, runs it as a task
    // of its own on the caller's executor once that one has ended, and gives its result or error.
    // Cancelling the caller does not reach the transition.
    core::asio::awaitable<NativeJSON> run(Operation operation);

private:
    // Settled when the newest transition has ended; none before the first.
    std::shared_ptr<core::Promise<std::monostate>> tail_;
};

}  // namespace lumorra::mackit
