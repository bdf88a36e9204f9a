/*
 * Keeps a token-keyed table of observers in a shared state block and turns an announcement into
 * one posted task per matching observer. Registration fixes the event, executor and handler;
 * announcing picks matches by event, and the task looks its token up again when the executor runs
 * it. The table's mutex is held for lookups and edits, but not while a handler runs.
 */
#pragma once

#include "LumorraCore/async/Asio.h"

#include <boost/asio/post.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumorra::testing {

// A platform event source whose events the test announces: each is posted to its observers' executors
// and dropped for an observer that is gone by the time it runs. `Source` is the platform interface
// (addObserver/removeObserver over `Event`).
template <class Source, class Event>
class ScriptedEvents : public Source {
public:
    using ObserverToken = typename Source::ObserverToken;

    ScriptedEvents() : state_(std::make_shared<State>()) {}

    void announce(Event event) {
        std::vector<std::pair<ObserverToken, core::asio::any_io_executor>> due;
        {
            const std::scoped_lock hold(state_->mutex);
            for (const auto& [token, observer] : state_->observers)
                if (observer.event == event) due.emplace_back(token, observer.executor);
        }
        for (auto& [token, executor] : due) {
            // The task holds the state weakly and finds the handler by token. If token 3 is
            // announced and then removed before its task runs, find misses and nothing is called.
            boost::asio::post(executor, [weak = std::weak_ptr<State>(state_), token = token] {
                auto state = weak.lock();
                if (!state) return;
                std::function<void()> handler;
                {
                    const std::scoped_lock hold(state->mutex);
                    const auto found = state->observers.find(token);
                    if (found == state->observers.end()) return;
                    // Copied out so that it runs unlocked: a handler may add or remove observers,
                    // itself included.
                    handler = found->second.handler;
                }
                handler();
            });
        }
    }

    std::size_t observerCount() const {
        const std::scoped_lock hold(state_->mutex);
        return state_->observers.size();
    }

    ObserverToken addObserver(Event event, core::asio::any_io_executor executor, std::function<void()> handler) override {
        const std::scoped_lock hold(state_->mutex);
        // Tokens count up from 1 and are not reused, so a late task cannot reach a newer observer.
        const ObserverToken token = state_->next++;
        state_->observers.emplace(token, Observer{event, std::move(executor), std::move(handler)});
        return token;
    }

    void removeObserver(ObserverToken token) override {
        const std::scoped_lock hold(state_->mutex);
        state_->observers.erase(token);
    }

private:
    struct Observer {
        Event event;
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
