#pragma once

#include "LumorraPlatform/system/PlatformDictionary.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::platform {

// One entry of a list among the console properties: a dictionary (a console user) or a plain value.
using ConsoleListEntry = std::variant<PlatformDictionary, PlatformValue>;
// One console property: a plain value or a list ("IOConsoleUsers" holds one dictionary per session).
using ConsolePropertyValue = std::variant<PlatformValue, std::vector<ConsoleListEntry>>;
// The root properties that describe the console: "IOConsoleUsers", "IOConsoleLocked".
using ConsoleProperties = std::map<std::string, ConsolePropertyValue, std::less<>>;

// The security session of the calling process, as the security-session query reports it.
struct SecuritySession {
    std::uint32_t id = 0;
    std::uint32_t attributes = 0;
    bool operator==(const SecuritySession&) const = default;
};

// Who is at the console, and who this process is: what the terminal host reads to tell whether this user
// is logged in and in front, and whether the screen is locked.
class ConsoleSessionSource {
public:
    static constexpr std::uint32_t kSessionIsRoot = 0x1;
    static constexpr std::uint32_t kSessionHasGraphicAccess = 0x10;

    virtual ~ConsoleSessionSource() = default;

    // None when the query fails (no session).
    virtual std::optional<SecuritySession> securitySession() = 0;
    // None when they cannot be read.
    virtual std::optional<ConsoleProperties> consoleProperties() = 0;
    virtual uid_t realUserID() = 0;
    virtual uid_t effectiveUserID() = 0;
    // Seconds since the system started, not counting sleep.
    virtual double uptimeSeconds() = 0;
};

}  // namespace lumorra::platform
