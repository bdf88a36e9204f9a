/*
 * Stands in for a notification centre in tests: it records the requests it receives under one
 * mutex and hands the recordings back as copies. Completions of authorization and add requests go
 * through answer(), which runs them at once or, while answers are held, queues them until
 * releaseAnswers() plays them in arrival order. The grant and the add error are read when a
 * request arrives, so changing them later does not alter an answer already held. Callbacks run
 * after the lock is dropped.
 */
#include "LumorraPlatform/testing/notifications/RecordingNotificationCenter.h"

namespace lumorra::testing {

void RecordingNotificationCenter::setGrant(bool grant) {
    std::scoped_lock lock(mutex_);
    grant_ = grant;
}

void RecordingNotificationCenter::setAddError(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    addError_ = std::move(error);
}

void RecordingNotificationCenter::setHoldAnswers(bool hold) {
    std::scoped_lock lock(mutex_);
    hold_ = hold;
}

// Clears the queue but not hold_, so answers that arrive later are still held. A reply that causes
// another held answer, such as a completion that calls add() again, has that one released and
// counted in the same call.
std::size_t RecordingNotificationCenter::releaseAnswers() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> reply;
        {
            // The lock covers only the removal of one reply, so a completion can call back into
            // this object without the mutex being held.
            std::scoped_lock lock(mutex_);
            if (held_.empty()) return count;
            reply = std::move(held_.front());
            held_.pop_front();
        }
        reply();
        ++count;
    }
}

std::vector<std::vector<platform::NotificationCategory>> RecordingNotificationCenter::categorySets() const {
    std::scoped_lock lock(mutex_);
    return categorySets_;
}

std::vector<std::uint8_t> RecordingNotificationCenter::authorizationRequests() const {
    std::scoped_lock lock(mutex_);
    return authorizationRequests_;
}

std::vector<platform::NotificationRequest> RecordingNotificationCenter::added() const {
    std::scoped_lock lock(mutex_);
    return added_;
}

std::map<std::string, platform::NotificationRequest> RecordingNotificationCenter::delivered() const {
    std::scoped_lock lock(mutex_);
    return delivered_;
}

std::vector<std::string> RecordingNotificationCenter::removed() const {
    std::scoped_lock lock(mutex_);
    return removed_;
}

// Only a weak reference is stored, so the result is null once the delegate's owner has let it go.
std::shared_ptr<platform::NotificationCenterDelegate> RecordingNotificationCenter::delegate() const {
    std::scoped_lock lock(mutex_);
    return delegate_.lock();
}

bool RecordingNotificationCenter::respond(const platform::NotificationResponse& response) {
    const auto target = delegate();
    if (!target) return false;
    // The callback captures a copy of the counter's pointer instead of this, so it does not reach
    // back through the centre when the delegate completes later.
    target->didReceive(response, [completed = completed_] { completed->fetch_add(1); });
    return true;
}

std::size_t RecordingNotificationCenter::completedResponses() const { return completed_->load(); }

void RecordingNotificationCenter::setCategories(std::vector<platform::NotificationCategory> categories) {
    std::scoped_lock lock(mutex_);
    categorySets_.push_back(std::move(categories));
}

void RecordingNotificationCenter::requestAuthorization(std::uint8_t options, AuthorizationCompletion completion) {
    bool grant = false;
    {
        std::scoped_lock lock(mutex_);
        authorizationRequests_.push_back(options);
        grant = grant_;
    }
    answer([completion = std::move(completion), grant] { completion(grant); });
}

void RecordingNotificationCenter::add(platform::NotificationRequest request, AddCompletion completion) {
    std::optional<std::string> error;
    {
        std::scoped_lock lock(mutex_);
        added_.push_back(request);
        error = addError_;
        // With an error set, the request shows up in added() but not in delivered(). A repeated
        // identifier replaces its entry: two adds of "a" leave two records in added_ and one in
        // delivered_.
        if (!error) delivered_[request.identifier] = request;
    }
    if (completion) answer([completion = std::move(completion), error] { completion(error); });
}

void RecordingNotificationCenter::removeDelivered(std::vector<std::string> identifiers) {
    std::scoped_lock lock(mutex_);
    for (std::string& identifier : identifiers) {
        // Erase comes first because the next line moves the string away. The identifier is
        // recorded even if nothing was delivered under it.
        delivered_.erase(identifier);
        removed_.push_back(std::move(identifier));
    }
}

void RecordingNotificationCenter::setDelegate(std::weak_ptr<platform::NotificationCenterDelegate> delegate) {
    std::scoped_lock lock(mutex_);
    delegate_ = std::move(delegate);
}

void RecordingNotificationCenter::answer(std::function<void()> reply) {
    {
        std::scoped_lock lock(mutex_);
        if (hold_) {
            held_.push_back(std::move(reply));
            return;
        }
    }
    reply();
}

}  // namespace lumorra::testing
