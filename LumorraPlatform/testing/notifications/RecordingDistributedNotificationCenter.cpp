/*
 * Records posted names and sends the handler of each observer of that name to its executor.
 * Matches are copied under the lock and handed over after it, so removing an observer later does
 * not recall a handler already posted.
 */
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"

#include <boost/asio/post.hpp>

namespace lumorra::testing {

std::vector<std::string> RecordingDistributedNotificationCenter::posts() const {
    const std::scoped_lock lock(mutex_);
    return posts_;
}

void RecordingDistributedNotificationCenter::post(std::string_view name) {
    std::vector<Observer> due;
    {
        const std::scoped_lock lock(mutex_);
        // Recorded even when nobody observes the name.
        posts_.emplace_back(name);
        for (const auto& [token, observer] : observers_) {
            if (observer.name == name) due.push_back(observer);
        }
    }
    // Moves from the copies; the registered handlers stay for later posts.
    for (Observer& observer : due) boost::asio::post(observer.executor, std::move(observer.handler));
}

platform::DistributedNotificationCenter::ObserverToken RecordingDistributedNotificationCenter::addObserver(
    std::string name, core::asio::any_io_executor executor, std::function<void()> handler) {
    const std::scoped_lock lock(mutex_);
    // Each registration gets its own token, so the same name and handler may be added twice and
    // then run twice per post.
    const ObserverToken token = next_++;
    observers_.emplace(token, Observer{std::move(name), std::move(executor), std::move(handler)});
    return token;
}

void RecordingDistributedNotificationCenter::removeObserver(ObserverToken token) {
    const std::scoped_lock lock(mutex_);
    observers_.erase(token);
}

}  // namespace lumorra::testing

namespace lumorra::testing {

std::size_t RecordingDistributedNotificationCenter::observerCount(const std::string& name) const {
    const std::scoped_lock hold(mutex_);
    std::size_t count = 0;
    // The name must match exactly, as in post(), so this is how many handlers a post of it would
    // send now.
    for (const auto& [token, observer] : observers_) count += observer.name == name ? 1 : 0;
    return count;
}

}  // namespace lumorra::testing
