#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/system/ConsoleSessionSource.h"
#include "LumorraRemoteMac/terminal/TerminalOSObservation.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace lumorra::host {

// Reads the console's owner and lock state. Never fails: what cannot be read makes the observation
// unavailable or the lock unknown. Stateless; blocks while the sources answer.
class TerminalOSObserver {
public:
    // The reading now, from the security session, the window server's session dictionary, the real
    // user id and the console properties.
    static TerminalOSObservation current(platform::ConsoleSessionSource& console, platform::WindowServer& windowServer);

    // The pure steps of `current`.
    static TerminalOSObservation observation(const std::optional<platform::SessionDictionary>& session, uid_t uid,
                                             std::optional<std::uint32_t> securitySession,
                                             const std::optional<platform::ConsoleProperties>& consoleProperties,
                                             double now);
    static bool isLoggedInConsole(const platform::PlatformDictionary& dictionary, uid_t uid, std::uint32_t sessionID);
    static TerminalOSLock lockState(const platform::SessionDictionary& session,
                                    const std::optional<platform::ConsoleProperties>& consoleProperties, uid_t uid,
                                    std::uint32_t sessionID);

    // A 32-bit number only from a number (never a boolean) that is integral and within 0..4294967295.
    static std::optional<std::uint32_t> readUInt32(const platform::PlatformValue* value);
    // A boolean only from a boolean.
    static std::optional<bool> readBool(const platform::PlatformValue* value);
};

}  // namespace lumorra::host
