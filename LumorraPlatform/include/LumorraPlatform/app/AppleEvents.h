#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::platform {

// A four-character code of the event world ('GFWn'), big-endian.
using AppleEventCode = std::uint32_t;
constexpr AppleEventCode appleEventCode(const char (&text)[5]) {
    return (static_cast<AppleEventCode>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<AppleEventCode>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<AppleEventCode>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<AppleEventCode>(static_cast<unsigned char>(text[3]));
}

// An object specifier: a property of a container, the application itself when there is none.
struct AppleEventSpecifier {
    AppleEventCode property = 0;
    std::shared_ptr<const AppleEventSpecifier> container;
};

// The process an event is addressed to.
struct AppleEventTarget {
    std::int32_t pid = 0;
};

// A reply: its 'errn' parameter (0 when absent) and the string value of its direct parameter.
struct AppleEventReply {
    std::int32_t errn = 0;
    std::optional<std::string> string;

    bool operator==(const AppleEventReply&) const = default;
};

// The inter-application event service: get-data events to other programs, and the user's permission
// to automate them. Calls block for at most the time-out given.
class AppleEvents {
public:
    static constexpr std::int32_t timeoutError = -1712;
    static constexpr std::int32_t notPermitted = -1743;
    static constexpr std::int32_t wouldRequireConsent = -1744;

    virtual ~AppleEvents() = default;

    // The specifier of `property` of `container` (none: the application); none when it cannot be formed.
    virtual std::optional<AppleEventSpecifier> property(AppleEventCode property,
                                                        std::shared_ptr<const AppleEventSpecifier> container) = 0;
    // Sends one get-data event ('core'/'getd') with the specifier as direct object; the send's error
    // code, or the reply.
    virtual std::variant<std::int32_t, AppleEventReply> getData(const AppleEventTarget& target,
                                                                const AppleEventSpecifier& specifier,
                                                                std::int32_t sendOptions, double timeoutSeconds) = 0;
    // 0 when this process may send any event to the application with this bundle identifier, else the
    // refusal; the user is never asked.
    virtual std::int32_t permissionToAutomate(std::string_view bundleIdentifier) = 0;
    // The same for the process with this id; the user is never asked.
    virtual std::int32_t permissionToAutomate(const AppleEventTarget& target) = 0;
    // The same for a bundle identifier, asking the user first when `prompt` and no answer is known.
    virtual std::int32_t askPermissionToAutomate(std::string_view bundleIdentifier, bool prompt) = 0;
};

}  // namespace lumorra::platform
