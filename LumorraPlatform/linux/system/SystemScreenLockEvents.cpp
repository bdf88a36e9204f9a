/*
 * Turns logind's LockedHint for the session into locked and unlocked events. The watch in bus_
 * calls back with the flag, and the callback announces the matching event to the shared observer
 * set, where addObserver and removeObserver keep the handlers.
 */
#include "LumorraPlatform/system/SystemScreenLockEvents.h"

#include "linux/system/LogindSessionWatch.h"

#include <utility>

namespace lumorra::platform {

struct SystemScreenLockEvents::Observers : detail::EventObservers<ScreenLockEvent> {};

struct SystemScreenLockEvents::Bus : detail::LogindSessionWatch {
    using LogindSessionWatch::LogindSessionWatch;
};

SystemScreenLockEvents::SystemScreenLockEvents(std::optional<std::string> systemBusAddress)
    : observers_(std::make_shared<Observers>()) {
    // The callback holds the observers weakly: the watch does not keep them alive, and a call that
    // comes after they are gone does nothing. While an announcement runs, the locked pointer keeps
    // the set in existence.
    bus_ = std::make_unique<Bus>(std::move(systemBusAddress), "LockedHint",
                                 [weak = std::weak_ptr<Observers>(observers_)](bool locked) {
                                     auto observers = weak.lock();
                                     if (!observers) return;
                                     Observers::announce(observers, locked ? ScreenLockEvent::locked
                                                                           : ScreenLockEvent::unlocked);
                                 });
}

// Defaulted here because Bus and Observers are complete types in this place, which deleting the
// watch needs.
SystemScreenLockEvents::~SystemScreenLockEvents() = default;

ScreenLockEvents::ObserverToken SystemScreenLockEvents::addObserver(ScreenLockEvent event,
                                                                    core::asio::any_io_executor executor,
                                                                    std::function<void()> handler) {
    return observers_->add(event, std::move(executor), std::move(handler));
}

void SystemScreenLockEvents::removeObserver(ObserverToken token) { observers_->remove(token); }

bool SystemScreenLockEvents::watching() const { return bus_->watching(); }

}  // namespace lumorra::platform
