/*
 * Delivers session activity events on a test's command, posting each matching handler to its
 * observer's executor. Registration, removal and lookup share one mutex-guarded state block, which
 * queued calls hold only weakly so that they do not prolong its life.
 */
#include "LumorraPlatform/testing/system/ScriptedSessionActivityEvents.h"

#include <boost/asio/post.hpp>

#include <utility>
#include <vector>

namespace lumorra::testing {

ScriptedSessionActivityEvents::ScriptedSessionActivityEvents() : state_(std::make_shared<State>()) {}

void ScriptedSessionActivityEvents::announce(platform::SessionActivityEvent event) {
    // Filled under the lock, then used without it, so posting does not hold up other threads that
    // add or remove observers.
    std::vector<std::pair<ObserverToken, core::asio::any_io_executor>> due;
    {
        const std::scoped_lock hold(state_->mutex);
        for (const auto& [token, observer] : state_->observers)
            if (observer.event == event) due.emplace_back(token, observer.executor);
    }
    for (auto& [token, executor] : due) {
        boost::asio::post(executor, [weak = std::weak_ptr<State>(state_), token = token] {
            // The state is held strongly only while this call runs; if it is already gone, the
            // event is dropped.
            auto state = weak.lock();
            if (!state) return;
            std::function<void()> handler;
            {
                const std::scoped_lock hold(state->mutex);
                // Checks that the observer is still registered, as it may have been removed after
                // the announcement was queued.
                const auto found = state->observers.find(token);
                if (found == state->observers.end()) return;
                // Copied so that the handler runs without the mutex and may add or remove
                // observers itself.
                handler = found->second.handler;
            }
            handler();
        });
    }
}

std::size_t ScriptedSessionActivityEvents::observerCount() const {
    const std::scoped_lock hold(state_->mutex);
    return state_->observers.size();
}

platform::SessionActivityEvents::ObserverToken ScriptedSessionActivityEvents::addObserver(platform::SessionActivityEvent event,
                                                                                core::asio::any_io_executor executor,
                                                                                std::function<void()> handler) {
    const std::scoped_lock hold(state_->mutex);
    const ObserverToken token = state_->next++;
    state_->observers.emplace(token, Observer{event, std::move(executor), std::move(handler)});
    return token;
}

void ScriptedSessionActivityEvents::removeObserver(ObserverToken token) {
    const std::scoped_lock hold(state_->mutex);
    // Erasing a token that is not there is harmless, so removal may be repeated.
    state_->observers.erase(token);
}

}  // namespace lumorra::testing
