#pragma once

#include "LumorraCore/async/Asio.h"

#include <boost/asio/post.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::platform::detail {

// Observers of a platform event, each called on its own executor.
template <class Event>
struct EventObservers {
    using Token = std::uint64_t;
    struct Observer {
        Event event;
        core::asio::any_io_executor executor;
        std::function<void()> handler;
    };

    Token add(Event event, core::asio::any_io_executor executor, std::function<void()> handler) {
        const std::scoped_lock hold(mutex);
        const Token token = next++;
        observers.emplace(token, Observer{event, std::move(executor), std::move(handler)});
        return token;
    }

    void remove(Token token) {
        const std::scoped_lock hold(mutex);
        observers.erase(token);
    }

    // Posts one delivery per observer of `event`; each looks its observer up again when it runs, so a
    // removal in between drops it.
    static void announce(const std::shared_ptr<EventObservers>& self, Event event) {
        std::vector<std::pair<Token, core::asio::any_io_executor>> due;
        {
            const std::scoped_lock hold(self->mutex);
            for (const auto& [token, observer] : self->observers) {
                if (observer.event == event) due.emplace_back(token, observer.executor);
            }
        }
        for (auto& [token, executor] : due) {
            boost::asio::post(executor, [weak = std::weak_ptr<EventObservers>(self), token = token] {
                auto observers = weak.lock();
                if (!observers) return;
                std::function<void()> handler;
                {
                    const std::scoped_lock hold(observers->mutex);
                    const auto found = observers->observers.find(token);
                    if (found == observers->observers.end()) return;
                    handler = found->second.handler;
                }
                handler();
            });
        }
    }

    std::mutex mutex;
    std::map<Token, Observer> observers;
    Token next = 1;
};

// Follows one boolean property of this process's logind session on the system bus (`systemBusAddress`,
// else the system's), on a GLib loop of its own from construction to destruction. `changed` runs on
// that loop with each new value, taken only from the current owner of org.freedesktop.login1. When given,
// `preparingForSleep` runs there with each PrepareForSleep of logind's manager, from that owner only.
class LogindSessionWatch {
public:
    LogindSessionWatch(std::optional<std::string> systemBusAddress, std::string property,
                       std::function<void(bool)> changed, std::function<void(bool)> preparingForSleep = {});
    ~LogindSessionWatch();
    LogindSessionWatch(const LogindSessionWatch&) = delete;
    LogindSessionWatch& operator=(const LogindSessionWatch&) = delete;

    // True once the session was found and its changes are followed.
    bool watching() const;

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace lumorra::platform::detail
