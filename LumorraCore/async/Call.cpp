#include "LumorraCore/async/Call.h"

#include "LumorraCore/async/detail/Waiter.h"

namespace lumorra::core::detail {

namespace {

// Built around the handler: any_completion_handler's move assignment recurses forever in 1.81.
struct CallState {
    CallState(Waiter::Handler h, asio::any_io_executor caller)
        : handler(std::move(h)), callerExecutor(std::move(caller)) {}

    asio::cancellation_signal signal;  // owns the spawned operation's slot
    Waiter::Handler handler;
    asio::any_io_executor callerExecutor;
};

// Sits in the caller's slot. The emit is posted onto the target so that it runs where the operation
// runs, and the posted function holds the state so the signal outlives it.
struct ForwardCancellation {
    std::weak_ptr<CallState> state;
    asio::any_io_executor target;

    void operator()(asio::cancellation_type type) const {
        if (type == asio::cancellation_type::none) return;
        if (auto s = state.lock()) asio::post(target, [s, type] { s->signal.emit(type); });
    }
};

}  // namespace

asio::awaitable<Box> callBoxed(asio::any_io_executor target, asio::awaitable<Box> op) {
    auto initiate = [](auto handler, asio::any_io_executor target, asio::awaitable<Box> op) {
        auto caller = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto state = std::make_shared<CallState>(Waiter::Handler(std::move(handler)), std::move(caller));
        if (slot.is_connected()) slot.template emplace<ForwardCancellation>(ForwardCancellation{state, target});
        asio::co_spawn(target, std::move(op),
                       asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e, Box v) {
                           auto executor = state->callerExecutor;
                           asio::post(executor, [state, e = std::move(e), v = std::move(v)]() mutable {
                               auto h = std::move(state->handler);
                               std::move(h)(std::move(e), std::move(v));
                           });
                       }));
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Box)>(
        initiate, asio::use_awaitable, std::move(target), std::move(op));
}

}  // namespace lumorra::core::detail
