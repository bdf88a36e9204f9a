/*
 * Replays network paths given by the test to the handler passed to start(), on a strand over its
 * executor, so they run one at a time in posting order. Paths delivered before the start wait in
 * queued_. The cancelled flag lives in a shared block that posted work holds, and is checked when
 * the work runs.
 */
#include "LumorraPlatform/testing/network/ScriptedNetworkPathMonitor.h"

#include <boost/asio/post.hpp>

namespace lumorra::testing {

namespace asio = core::asio;

void ScriptedNetworkPathMonitor::deliver(platform::NetworkPath path) {
    {
        const std::scoped_lock lock(mutex_);
        if (!target_) {
            queued_.push_back(std::move(path));
            return;
        }
    }
    post(std::move(path));
}

// Needs target_ to be set, which deliver() checks and start() ensures.
void ScriptedNetworkPathMonitor::post(platform::NetworkPath path) {
    asio::any_io_executor target;
    {
        const std::scoped_lock lock(mutex_);
        target = *target_;
    }
    // The handler is copied into the work, so the monitor may go while a delivery waits.
    asio::post(target, [shared = shared_, handler = handler_, path = std::move(path)] {
        {
            // Released before the handler runs, so the handler may call cancel().
            const std::scoped_lock lock(shared->mutex);
            if (shared->cancelled) return;
        }
        handler(path);
    });
}

bool ScriptedNetworkPathMonitor::started() const {
    const std::scoped_lock lock(mutex_);
    return target_.has_value();
}

bool ScriptedNetworkPathMonitor::cancelled() const {
    const std::scoped_lock lock(shared_->mutex);
    return shared_->cancelled;
}

void ScriptedNetworkPathMonitor::start(asio::any_io_executor executor, Handler handler) {
    std::vector<platform::NetworkPath> queued;
    {
        const std::scoped_lock lock(mutex_);
        target_ = asio::make_strand(std::move(executor));
        handler_ = std::move(handler);
        // Emptied under the lock that sets target_, so a path is either queued and replayed here
        // or posted directly, not both.
        queued.swap(queued_);
    }
    for (auto& path : queued) post(std::move(path));
}

void ScriptedNetworkPathMonitor::cancel() {
    const std::scoped_lock lock(shared_->mutex);
    shared_->cancelled = true;
}

}  // namespace lumorra::testing
