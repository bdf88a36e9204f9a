#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// Options of an action button: foreground brings the app forward when the button is chosen,
// destructive marks the button as destructive.
enum class NotificationActionOption : std::uint8_t { foreground = 1, destructive = 2 };

struct NotificationAction {
    std::string identifier;
    std::string title;
    std::uint8_t options = 0;  // NotificationActionOption bits

    bool has(NotificationActionOption option) const { return (options & static_cast<std::uint8_t>(option)) != 0; }
    bool operator==(const NotificationAction&) const = default;
};

// A category groups the action buttons that notices of that category show, in order. Categories
// carry no intents and no options of their own.
struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;

    bool operator==(const NotificationCategory&) const = default;
};

enum class NotificationAuthorizationOption : std::uint8_t { alert = 1, sound = 2, badge = 4 };

inline constexpr std::uint8_t operator|(NotificationAuthorizationOption a, NotificationAuthorizationOption b) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// What a notice carries. `userInfo` is a JSON object: the posters write strings, but a response may
// hand back whatever a notice carried, so readers check the kind of every value.
struct NotificationContent {
    std::string title;
    std::string body;
    bool defaultSound = false;
    std::string categoryIdentifier;  // empty: no category, no buttons
    nlohmann::json userInfo = nlohmann::json::object();

    bool operator==(const NotificationContent&) const = default;
};

// One notice for immediate delivery; adding a request with an identifier already delivered replaces
// that notice.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;

    bool operator==(const NotificationRequest&) const = default;
};

// The user's answer to a notice: a click on the notice itself (the default action) or a button.
struct NotificationResponse {
    std::string actionIdentifier;
    std::string categoryIdentifier;
    nlohmann::json userInfo = nlohmann::json::object();
    std::string requestIdentifier;

    bool operator==(const NotificationResponse&) const = default;
};

enum class NotificationPresentationOption : std::uint8_t { banner = 1, list = 2, sound = 4 };

inline constexpr std::uint8_t operator|(NotificationPresentationOption a, NotificationPresentationOption b) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
inline constexpr std::uint8_t operator|(std::uint8_t a, NotificationPresentationOption b) {
    return static_cast<std::uint8_t>(a | static_cast<std::uint8_t>(b));
}

// Receives the user's answers. Calls arrive on a thread of the notification centre, never the
// caller's main thread.
class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // A notice arrives while the app is in front: how to show it (NotificationPresentationOption bits).
    virtual std::uint8_t willPresent(const NotificationRequest& request) = 0;
    // `completion` must be called once, when the response has been handled (from any thread).
    virtual void didReceive(const NotificationResponse& response, std::function<void()> completion) = 0;
};

// The user notification service of the desktop: categories of buttons, authorisation, delivery,
// withdrawal and the delegate that gets the answers. Every completion runs on a thread of the
// centre, possibly before the call returns; callers hop to their own executor.
class NotificationCenter {
public:
    // The action identifier of a click on the notice itself.
    static constexpr std::string_view defaultActionIdentifier = "default";

    using AuthorizationCompletion = std::function<void(bool granted)>;
    // nullopt on success, else the centre's description of the failure.
    using AddCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~NotificationCenter() = default;

    // Replaces every category registered before as a whole.
    virtual void setCategories(std::vector<NotificationCategory> categories) = 0;
    virtual void requestAuthorization(std::uint8_t options, AuthorizationCompletion completion) = 0;
    // `completion` may be empty.
    virtual void add(NotificationRequest request, AddCompletion completion) = 0;
    // Withdraws delivered notices; an identifier that is not delivered is no error.
    virtual void removeDelivered(std::vector<std::string> identifiers) = 0;
    // The centre does not own its delegate: the delegate's owner keeps it alive.
    virtual void setDelegate(std::weak_ptr<NotificationCenterDelegate> delegate) = 0;
};

}  // namespace lumorra::platform
