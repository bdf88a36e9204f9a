#pragma once

#include "LumorraPlatform/notifications/NotificationCenter.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace lumorra::testing {

// A notification centre in memory: records every call, answers authorisation with `grant` and adds
// with `addError`, and hands responses to the delegate when the test injects them. Answers come at
// once, inside the call, unless `holdAnswers` is set; held answers wait for releaseAnswers().
class RecordingNotificationCenter final : public platform::NotificationCenter {
public:
    void setGrant(bool grant);
    void setAddError(std::optional<std::string> error);
    void setHoldAnswers(bool hold);
    // Gives every held answer, in the order the calls were made; returns how many.
    std::size_t releaseAnswers();

    // Each setCategories call, in order.
    std::vector<std::vector<platform::NotificationCategory>> categorySets() const;
    std::vector<std::uint8_t> authorizationRequests() const;
    // Every request added, also the failed ones, in order.
    std::vector<platform::NotificationRequest> added() const;
    // The notices on screen by identifier: added without error and not withdrawn since.
    std::map<std::string, platform::NotificationRequest> delivered() const;
    std::vector<std::string> removed() const;
    std::shared_ptr<platform::NotificationCenterDelegate> delegate() const;

    // Gives the response to the delegate; false when there is none.
    bool respond(const platform::NotificationResponse& response);
    // How many responses the delegate has completed so far.
    std::size_t completedResponses() const;

    void setCategories(std::vector<platform::NotificationCategory> categories) override;
    void requestAuthorization(std::uint8_t options, AuthorizationCompletion completion) override;
    void add(platform::NotificationRequest request, AddCompletion completion) override;
    void removeDelivered(std::vector<std::string> identifiers) override;
    void setDelegate(std::weak_ptr<platform::NotificationCenterDelegate> delegate) override;

private:
    // Runs the answer now, or keeps it when answers are held; called without the lock.
    void answer(std::function<void()> reply);

    mutable std::mutex mutex_;
    bool grant_ = true;
    std::optional<std::string> addError_;
    bool hold_ = false;
    std::deque<std::function<void()>> held_;
    std::vector<std::vector<platform::NotificationCategory>> categorySets_;
    std::vector<std::uint8_t> authorizationRequests_;
    std::vector<platform::NotificationRequest> added_;
    std::map<std::string, platform::NotificationRequest> delivered_;
    std::vector<std::string> removed_;
    std::weak_ptr<platform::NotificationCenterDelegate> delegate_;
    std::shared_ptr<std::atomic<std::size_t>> completed_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace lumorra::testing
