#pragma once

#include "LumorraPlatform/system/PlatformDictionary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace lumorra::platform::detail {

// What logind tells of one session.
struct LogindSession {
    std::string id;
    std::uint32_t user = 0;
    std::string type;   // "x11", "wayland", "tty", ...
    std::string seat;   // empty when the session has none
    std::string state;  // "online", "active", "closing"
    bool active = false;
    std::optional<bool> lockedHint;
};

// seat0's sessions, as object paths, and the active one.
struct LogindSeat {
    std::vector<std::string> sessions;
    std::optional<std::string> active;
};

// These block on the bus: call them on a GLib loop thread. None when logind, the session or the seat
// cannot be read.
std::optional<std::string> logindSessionOfThisProcess(GDBusConnection* bus);
std::optional<LogindSession> readLogindSession(GDBusConnection* bus, const std::string& path);
std::optional<LogindSeat> readLogindSeat0(GDBusConnection* bus);

// A session's id as a number; none for ids such as "c1".
std::optional<std::uint32_t> numericSessionID(const std::string& id);

// The window server's session dictionary of a session: "kCGSSessionUserIDKey", "kCGSSessionAuditIDKey"
// (a numeric id only), "kCGSSessionOnConsoleKey" (active on seat0), "kCGSessionLoginDoneKey" (active or
// online) and "CGSSessionScreenIsLocked" (the lock hint, when logind gives one).
PlatformDictionary sessionDictionaryOf(const LogindSession& session);

}  // namespace lumorra::platform::detail
