/*
 * Announces when the login session becomes active and when the machine goes to sleep or wakes. One
 * logind watch feeds both through two callbacks: the first follows the Active flag, the second the
 * sleep signal. Both pass their event to the shared observer set that addObserver fills.
 */
#include "LumorraPlatform/system/SystemSessionActivityEvents.h"

#include "linux/system/LogindSessionWatch.h"

#include <utility>

namespace lumorra::platform {

struct SystemSessionActivityEvents::Observers : detail::EventObservers<SessionActivityEvent> {};

struct SystemSessionActivityEvents::Bus : detail::LogindSessionWatch {
    using LogindSessionWatch::LogindSessionWatch;
};

SystemSessionActivityEvents::SystemSessionActivityEvents(std::optional<std::string> systemBusAddress)
    : observers_(std::make_shared<Observers>()) {
    // One weak reference is copied into both callbacks, so the watch does not prolong the
    // observers' life.
    const std::weak_ptr<Observers> weak = observers_;
    bus_ = std::make_unique<Bus>(
        std::move(systemBusAddress), "Active",
        [weak](bool active) {
            // Turning inactive is a session end, announced elsewhere.
            auto observers = weak.lock();
            // The flag turning false is dropped here, so observers hear of activation but not of
            // its loss.
            if (!active || !observers) return;
            Observers::announce(observers, SessionActivityEvent::becameActive);
        },
        [weak](bool starting) {
            auto observers = weak.lock();
            if (!observers) return;
            // The flag is true before sleep and false after it, giving willSleep and then didWake.
            Observers::announce(observers, starting ? SessionActivityEvent::willSleep : SessionActivityEvent::didWake);
        });
}

// The watch is taken down while the other members still exist, whatever order they are declared
// in.
SystemSessionActivityEvents::~SystemSessionActivityEvents() { bus_.reset(); }

SessionActivityEvents::ObserverToken SystemSessionActivityEvents::addObserver(SessionActivityEvent event,
                                                                              core::asio::any_io_executor executor,
                                                                              std::function<void()> handler) {
    return observers_->add(event, std::move(executor), std::move(handler));
}

void SystemSessionActivityEvents::removeObserver(ObserverToken token) { observers_->remove(token); }

bool SystemSessionActivityEvents::watching() const { return bus_->watching(); }

}  // namespace lumorra::platform
