#include "LumorraCore/async/WeakLoop.h"

namespace lumorra::core::detail {

asio::awaitable<void> weakLoopErased(std::function<std::shared_ptr<void>()> lock,
                                     std::function<asio::awaitable<void>()> pause,
                                     std::function<asio::awaitable<bool>(void*)> step) {
    for (;;) {
        co_await pause();
        // Strong only for this round's step: the pause above holds no reference.
        std::shared_ptr<void> owner = lock();
        if (!owner) co_return;
        if (!co_await step(owner.get())) co_return;
    }
}

}  // namespace lumorra::core::detail
