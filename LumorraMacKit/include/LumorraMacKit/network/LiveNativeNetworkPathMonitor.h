#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraMacKit/network/NativeNetworkPathObserving.h"
#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::core {
class Runtime;
}

namespace lumorra::mackit {

// The process's watcher of the network path, started by the first question and never stopped. Lives on
// the main context; the system monitor classifies on its own strand and hands each snapshot over.
class LiveNativeNetworkPathMonitor final : public NativeNetworkPathObserving,
                                           public std::enable_shared_from_this<LiveNativeNetworkPathMonitor> {
public:
    using MakeMonitor = std::function<std::shared_ptr<platform::NetworkPathMonitor>()>;

    // How long the first question waits for the system's first answer.
    static constexpr core::Duration firstWait = std::chrono::milliseconds(250);

    struct Options {
        core::asio::any_io_executor main;
        // Where the system monitor delivers and classifies its updates.
        core::asio::any_io_executor updates;
        MakeMonitor makeMonitor;
        core::Clock* clock = nullptr;
    };

    explicit LiveNativeNetworkPathMonitor(Options options);
    ~LiveNativeNetworkPathMonitor() override;

    // The serving runtime's one monitor, over the system's path (kept by the main context).
    static std::shared_ptr<LiveNativeNetworkPathMonitor> shared(core::Runtime& runtime);

    // Without a snapshot yet, waits for the first one, at most firstWait, then answers "unknown".
    core::asio::awaitable<NativeNetworkPathSnapshot> currentStatus(OnChange onChange) override;
    // The questions waiting for the first snapshot (a question that was cancelled is no longer one).
    std::size_t waitingCallers() const;

private:
    using Waiter = std::shared_ptr<core::Promise<NativeNetworkPathSnapshot>>;

    void start();
    void apply(NativeNetworkPathSnapshot snapshot);
    void resumeWaiters(const NativeNetworkPathSnapshot& snapshot);
    static core::asio::awaitable<void> expire(std::weak_ptr<LiveNativeNetworkPathMonitor> weak, core::Clock* clock);

    Options options_;
    std::shared_ptr<platform::NetworkPathMonitor> monitor_;
    std::optional<NativeNetworkPathSnapshot> latest_;
    OnChange onChange_;
    std::vector<Waiter> waiters_;
    core::TaskGroup timers_;
};

}  // namespace lumorra::mackit
