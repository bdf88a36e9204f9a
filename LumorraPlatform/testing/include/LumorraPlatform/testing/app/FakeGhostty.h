#pragma once

#include "LumorraPlatform/app/AppleEvents.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::testing {

// A Ghostty (and the permission answers of other programs) behind the event service. It answers
// "id", "tty" and "working directory" of the focused terminal with the texts set here; a code set in
// `sendErrors` fails the send of that property, one in `replyErrors` answers with that 'errn'; `hangs`
// answers every send as a time-out, as a Ghostty that never replies does.
class FakeGhostty final : public platform::AppleEvents {
public:
    struct Sent {
        std::int32_t pid = 0;
        std::vector<platform::AppleEventCode> chain;  // the application's property first
        std::int32_t sendOptions = 0;
        double timeoutSeconds = 0;
    };

    std::optional<platform::AppleEventSpecifier> property(
        platform::AppleEventCode property, std::shared_ptr<const platform::AppleEventSpecifier> container) override;
    std::variant<std::int32_t, platform::AppleEventReply> getData(const platform::AppleEventTarget& target,
                                                                  const platform::AppleEventSpecifier& specifier,
                                                                  std::int32_t sendOptions,
                                                                  double timeoutSeconds) override;
    std::int32_t permissionToAutomate(std::string_view bundleIdentifier) override;
    std::int32_t permissionToAutomate(const platform::AppleEventTarget& target) override;
    std::int32_t askPermissionToAutomate(std::string_view bundleIdentifier, bool prompt) override;

    std::optional<std::string> id = "8C5E9B1A-3F6D-4E2B-9A7C-1D0F2E3B4A5C";
    std::optional<std::string> tty = "/dev/ttys004";
    std::optional<std::string> workingDirectory = "/Users/me/project";
    // When set, answers the working directory in place of `workingDirectory` (a terminal's own report).
    std::function<std::optional<std::string>()> reportWorkingDirectory;
    std::map<platform::AppleEventCode, std::int32_t> sendErrors;
    std::map<platform::AppleEventCode, std::int32_t> replyErrors;
    std::set<platform::AppleEventCode> unformable;  // property() fails for these
    bool hangs = false;
    std::map<std::string, std::int32_t, std::less<>> permissions;  // absent: -1743
    std::map<std::int32_t, std::int32_t> processPermissions;  // by pid; absent: -1743
    // Bundle identifiers as asked, a process as "pid <n>", a prompting ask with " (prompt)".
    std::vector<std::string> permissionChecks;

    std::vector<Sent> sent;
};

}  // namespace lumorra::testing
