/*
 * Lets a test announce lock and unlock events to observers, each called on the executor it
 * registered with. The observers live in a shared state block behind a mutex, and posted calls
 * refer to it weakly, so calls still queued when this object goes away do nothing.
 */
#include "LumorraPlatform/testing/system/ScriptedScreenLockEvents.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::testing {

ScriptedScreenLockEvents::ScriptedScreenLockEvents() : state_(std::make_shared<State>()) {}

void ScriptedScreenLockEvents::announce(platform::ScreenLockEvent event) {
    // Tokens and executors are copied under the lock and posted after it is released; announce()
    // does not wait for the handlers.
    std::vector<std::pair<ObserverToken, core::asio::any_io_executor>> due;
    {
        const std::scoped_lock hold(state_->mutex);
        for (const auto& [token, observer] : state_->observers) {
            if (observer.event == event) due.emplace_back(token, observer.executor);
        }
    }
    for (auto& [token, executor] : due) {
        boost::asio::post(executor, [weak = std::weak_ptr<State>(state_), token = token] {
            auto state = weak.lock();
            if (!state) return;
            std::function<void()> handler;
            {
                const std::scoped_lock hold(state->mutex);
                // Looked up again when the call runs: if token 3 is announced and then removed
                // before its executor gets to it, the handler is not called.
                const auto found = state->observers.find(token);
                if (found == state->observers.end()) return;
                // A copy lets the handler run unlocked and remove its own registration without
                // destroying the function being run.
                handler = found->second.handler;
            }
            handler();
        });
    }
}

std::size_t ScriptedScreenLockEvents::observerCount() const {
    const std::scoped_lock hold(state_->mutex);
    return state_->observers.size();
}

std::vector<std::string> ScriptedScreenLockEvents::history() const {
    const std::scoped_lock hold(state_->mutex);
    return state_->history;
}

platform::ScreenLockEvents::ObserverToken ScriptedScreenLockEvents::addObserver(platform::ScreenLockEvent event,
                                                                                core::asio::any_io_executor executor,
                                                                                std::function<void()> handler) {
    const std::scoped_lock hold(state_->mutex);
    // Tokens count up and are not reused, so a queued call cannot reach a later observer.
    const ObserverToken token = state_->next++;
    state_->history.push_back(std::string("add ") +
                              (event == platform::ScreenLockEvent::locked ? "locked " : "unlocked ") +
                              std::to_string(token));
    state_->observers.emplace(token, Observer{event, std::move(executor), std::move(handler)});
    return token;
}

void ScriptedScreenLockEvents::removeObserver(ObserverToken token) {
    const std::scoped_lock hold(state_->mutex);
    // Removing an unknown token leaves no trace in the history.
    if (state_->observers.erase(token) > 0) state_->history.push_back("remove " + std::to_string(token));
}

}  // namespace lumorra::testing
