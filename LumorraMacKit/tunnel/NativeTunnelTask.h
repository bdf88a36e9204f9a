#pragma once

#include "LumorraCore/async/Asio.h"

#include <functional>
#include <memory>

namespace lumorra::mackit {

// One tunnel task on the main context: started at once, cancelled from outside, awaited by the request
// that started it. Confined to the main context.
class NativeTunnelTask {
public:
    using Work = std::function<core::asio::awaitable<void>()>;

    // Starts `work` on `executor`.
    static std::shared_ptr<NativeTunnelTask> start(core::asio::any_io_executor executor, Work work);

    // Asks the task to stop at its next cancellation check; nothing once it has ended.
    void cancel();
    bool ended() const;
    // Its end, or its error; for one waiter. Cancelling the waiter does not reach the task.
    core::asio::awaitable<void> wait();

private:
    struct State;
    explicit NativeTunnelTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::mackit
