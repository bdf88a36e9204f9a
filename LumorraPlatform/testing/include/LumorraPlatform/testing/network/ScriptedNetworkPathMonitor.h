#pragma once

#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumorra::testing {

// A scripted feed: each path given to deliver (before or after start) is posted, in order, to the
// strand that start made; nothing is delivered before start or after cancel.
class ScriptedNetworkPathMonitor final : public platform::NetworkPathMonitor {
public:
    void deliver(platform::NetworkPath path);

    bool started() const;
    bool cancelled() const;

    void start(core::asio::any_io_executor executor, Handler handler) override;
    void cancel() override;

private:
    struct Shared {
        std::mutex mutex;
        bool cancelled = false;
    };
    void post(platform::NetworkPath path);

    mutable std::mutex mutex_;
    std::vector<platform::NetworkPath> queued_;
    std::optional<core::asio::any_io_executor> target_;
    Handler handler_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace lumorra::testing
