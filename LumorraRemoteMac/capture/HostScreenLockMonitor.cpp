/*
 * Turns the system's lock and unlock events into one callback that receives true or false,
 * registered with the main executor. Each observer holds its own copy of the callback, which must
 * not be empty when an event arrives.
 */
#include "LumorraRemoteMac/capture/HostScreenLockMonitor.h"

#include <utility>

namespace lumorra::host {

HostScreenLockMonitor::HostScreenLockMonitor(std::shared_ptr<platform::ScreenLockEvents> events,
                                             core::asio::any_io_executor main,
                                             std::function<void(bool locked)> onChange)
    : events_(std::move(events)) {
    tokens_.push_back(
        events_->addObserver(platform::ScreenLockEvent::locked, main, [onChange] { onChange(true); }));
    tokens_.push_back(
        events_->addObserver(platform::ScreenLockEvent::unlocked, main, [onChange] { onChange(false); }));
}

HostScreenLockMonitor::~HostScreenLockMonitor() { invalidate(); }

// Clearing the tokens makes a second call harmless, which matters because the destructor calls
// this again after an explicit invalidate().
void HostScreenLockMonitor::invalidate() {
    for (const auto token : tokens_) events_->removeObserver(token);
    tokens_.clear();
}

}  // namespace lumorra::host
