#pragma once

#include "LumorraPlatform/system/SessionActivityEvents.h"

#include <map>
#include <memory>
#include <mutex>

namespace lumorra::testing {

// Session activity events announced by the test, posted to each observer's executor and dropped when the
// observer is gone by the time it runs.
class ScriptedSessionActivityEvents final : public platform::SessionActivityEvents {
public:
    ScriptedSessionActivityEvents();

    void announce(platform::SessionActivityEvent event);
    std::size_t observerCount() const;

    ObserverToken addObserver(platform::SessionActivityEvent event, core::asio::any_io_executor executor,
                              std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

private:
    struct Observer {
        platform::SessionActivityEvent event;
        core::asio::any_io_executor executor;
        std::function<void()> handler;
    };
    struct State {
        std::mutex mutex;
        std::map<ObserverToken, Observer> observers;
        ObserverToken next = 1;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
