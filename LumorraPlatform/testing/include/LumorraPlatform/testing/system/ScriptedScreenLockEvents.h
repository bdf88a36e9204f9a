#pragma once

#include "LumorraPlatform/system/ScreenLockEvents.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Lock events announced by the test, delivered like the system's: posted to each observer's executor and
// dropped when the observer is gone by the time it runs. Keeps a history of additions and removals,
// "add locked 1", "remove 1", in order.
class ScriptedScreenLockEvents final : public platform::ScreenLockEvents {
public:
    ScriptedScreenLockEvents();

    void announce(platform::ScreenLockEvent event);
    std::size_t observerCount() const;
    std::vector<std::string> history() const;

    ObserverToken addObserver(platform::ScreenLockEvent event, core::asio::any_io_executor executor,
                              std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

private:
    struct Observer {
        platform::ScreenLockEvent event;
        core::asio::any_io_executor executor;
        std::function<void()> handler;
    };
    struct State {
        std::mutex mutex;
        std::map<ObserverToken, Observer> observers;
        std::vector<std::string> history;
        ObserverToken next = 1;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
