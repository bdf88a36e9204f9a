#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::platform {

// The results of accessibility calls, with the platform's numbers.
enum class AccessibilityStatus : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidElement = -25202,
    invalidObserver = -25203,
    cannotComplete = -25204,  // also a messaging time-out
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

// One element of another program's accessibility tree: a handle with the platform's equality (the same
// element read twice is equal) and a hash that agrees with it. A default handle designates nothing.
class AccessibilityElement {
public:
    // What a form of the service keeps for an element.
    class Identity {
    public:
        virtual ~Identity() = default;
        virtual bool equals(const Identity& other) const = 0;
        virtual std::size_t hash() const = 0;
    };

    AccessibilityElement() = default;
    explicit AccessibilityElement(std::shared_ptr<const Identity> identity) : identity_(std::move(identity)) {}

    explicit operator bool() const noexcept { return identity_ != nullptr; }
    const Identity* identity() const noexcept { return identity_.get(); }

    bool operator==(const AccessibilityElement& other) const {
        if (!identity_ || !other.identity_) return identity_ == other.identity_;
        return identity_ == other.identity_ || identity_->equals(*other.identity_);
    }
    std::size_t hash() const { return identity_ ? identity_->hash() : 0; }

private:
    std::shared_ptr<const Identity> identity_;
};

struct AccessibilityElementHash {
    std::size_t operator()(const AccessibilityElement& element) const { return element.hash(); }
};

struct AccessibilityURL {
    std::string absolute;
    bool operator==(const AccessibilityURL&) const = default;
};
// A number as the platform keeps it: integral or floating point.
struct AccessibilityNumber {
    std::variant<std::int64_t, double> value;
    bool operator==(const AccessibilityNumber&) const = default;
};
struct AccessibilityPoint {
    double x = 0;
    double y = 0;
    bool operator==(const AccessibilityPoint&) const = default;
};
struct AccessibilitySize {
    double width = 0;
    double height = 0;
    bool operator==(const AccessibilitySize&) const = default;
};
// A run of text: where it starts and how long it is, in UTF-16 units.
struct AccessibilityRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const AccessibilityRange&) const = default;
};
using AccessibilityElementList = std::vector<AccessibilityElement>;

// An attribute's value, or the status of a read that failed.
using AccessibilityValue = std::variant<AccessibilityStatus, std::string, AccessibilityURL, AccessibilityNumber, bool,
                                        AccessibilityElement, AccessibilityElementList, AccessibilityPoint,
                                        AccessibilitySize, AccessibilityRange>;

// The accessibility service of the session: other programs' element trees, read and driven. Calls block
// for at most the element's messaging time-out; they are made from one thread.
class Accessibility {
public:
    // Ends a notification registration when destroyed.
    class Observer {
    public:
        virtual ~Observer() = default;
    };
    // The element the notice is about and the notification's name.
    using Notice = std::function<void(const AccessibilityElement& element, const std::string& notification)>;

    virtual ~Accessibility() = default;

    // Whether this process may use the service at all.
    virtual bool isProcessTrusted() = 0;
    // The element of the program with this process id (a handle even when there is no such program;
    // reads through it then fail).
    virtual AccessibilityElement applicationElement(std::int32_t pid) = 0;

    virtual AccessibilityValue copyAttribute(const AccessibilityElement& element, std::string_view attribute) = 0;
    // The process id of the program the element belongs to.
    virtual std::variant<AccessibilityStatus, std::int32_t> processIdentifier(const AccessibilityElement& element) = 0;
    virtual std::variant<AccessibilityStatus, std::vector<std::string>> actionNames(
        const AccessibilityElement& element) = 0;
    virtual AccessibilityStatus performAction(const AccessibilityElement& element, std::string_view action) = 0;
    virtual std::variant<AccessibilityStatus, bool> isAttributeSettable(const AccessibilityElement& element,
                                                                      std::string_view attribute) = 0;
    virtual AccessibilityStatus setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                             const AccessibilityValue& value) = 0;
    // How long calls through this element (and, for an application element, its program's elements) may
    // wait for the program.
    virtual AccessibilityStatus setMessagingTimeout(const AccessibilityElement& element, double seconds) = 0;

    // Tells `notice` of each `notification` about `element` or below it, on a thread of the service, until
    // the observer is destroyed; the status when the registration fails.
    virtual std::variant<AccessibilityStatus, std::unique_ptr<Observer>> observe(const AccessibilityElement& element,
                                                                                 std::string_view notification,
                                                                                 Notice notice) = 0;
};

}  // namespace lumorra::platform
