#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include <functional>
#include <map>
#include <memory>

namespace boost::asio {
class cancellation_signal;
}

namespace lumorra::mackit {

// The bridge installs in progress, one registered task per engine, so that a cancel can reach one
// engine's install or all of them. Confined to the main context.
class BridgeInstallTasks {
public:
    using Operation = std::function<core::asio::awaitable<void>()>;

    // Runs `operation` as the engine's task on the caller's executor, replacing the engine's entry (a
    // replaced task is neither cancelled nor awaited), and waits for it to end. The entry is removed
    // on the way out unless a later run replaced it. Cancelling the caller does not reach the task.
    core::asio::awaitable<void> run(AgentEngine engine, Operation operation);

    // Asks every registered task to stop; each stops at its next cancellation check. Entries stay
    // until their runs end.
    void cancelAll();
    // The same for the engine's task; false when it has none.
    bool cancel(AgentEngine engine);
    bool contains(AgentEngine engine) const { return tasks_.contains(engine); }

private:
    struct Task {
        core::Uuid id;
        std::shared_ptr<core::asio::cancellation_signal> signal;
    };
    std::map<AgentEngine, Task> tasks_;
};

}  // namespace lumorra::mackit
