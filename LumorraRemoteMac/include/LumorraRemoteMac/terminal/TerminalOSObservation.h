#pragma once

#include "LumorraRemoteMac/terminal/TerminalOSLock.h"

#include <string>

namespace lumorra::host {

// Who is at the console and whether it is locked, as the terminal host saw it at one moment.
struct TerminalOSObservation {
    std::string owner;                            // the decimal real user id of this process
    std::string session = "unavailable";          // the decimal security-session id when available
    TerminalOSLock lock = TerminalOSLock::unknown;  // unknown whenever not available
    // This user is logged in and in front at the console in this process's graphic session.
    bool available = false;
    double observedAt = 0;  // seconds of uptime at the reading

    bool operator==(const TerminalOSObservation&) const = default;
};

}  // namespace lumorra::host
