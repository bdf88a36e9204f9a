#pragma once

#include "LumorraPlatform/notifications/DistributedNotificationCenter.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// Records every post in order and delivers it to this centre's observers, posted to their executors.
class RecordingDistributedNotificationCenter final : public platform::DistributedNotificationCenter {
public:
    std::vector<std::string> posts() const;
    // Observers registered for `name` now.
    std::size_t observerCount(const std::string& name) const;

    void post(std::string_view name) override;
    ObserverToken addObserver(std::string name, core::asio::any_io_executor executor,
                              std::function<void()> handler) override;
    void removeObserver(ObserverToken token) override;

private:
    struct Observer {
        std::string name;
        core::asio::any_io_executor executor;
        std::function<void()> handler;
    };

    mutable std::mutex mutex_;
    std::vector<std::string> posts_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken next_ = 1;
};

}  // namespace lumorra::testing
