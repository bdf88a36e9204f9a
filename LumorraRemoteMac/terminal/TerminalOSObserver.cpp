#include "LumorraRemoteMac/terminal/TerminalOSObserver.h"

#include <cmath>
#include <string>
#include <vector>

namespace lumorra::host {

namespace {

using platform::ConsoleListEntry;
using platform::ConsoleProperties;
using platform::PlatformDictionary;
using platform::PlatformValue;

const PlatformValue* member(const PlatformDictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

// The plain value of a console property; null for a list or a missing key.
const PlatformValue* plainProperty(const ConsoleProperties& properties, std::string_view key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : std::get_if<PlatformValue>(&found->second);
}

}  // namespace

std::optional<std::uint32_t> TerminalOSObserver::readUInt32(const PlatformValue* value) {
    if (!value) return std::nullopt;
    double number = 0;
    if (const auto* integer = std::get_if<std::int64_t>(value)) {
        if (*integer < 0 || *integer > 4'294'967'295) return std::nullopt;
        return static_cast<std::uint32_t>(*integer);
    }
    if (const auto* real = std::get_if<double>(value)) {
        number = *real;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || std::trunc(number) != number || number < 0 || number > 4'294'967'295.0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::optional<bool> TerminalOSObserver::readBool(const PlatformValue* value) {
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    return std::nullopt;
}

TerminalOSObservation TerminalOSObserver::current(platform::ConsoleSessionSource& console,
                                                  platform::WindowServer& windowServer) {
    const double now = console.uptimeSeconds();
    std::optional<std::uint32_t> securitySession;
    if (const auto info = console.securitySession()) {
        const bool graphic = (info->attributes & platform::ConsoleSessionSource::kSessionHasGraphicAccess) != 0;
        const bool root = (info->attributes & platform::ConsoleSessionSource::kSessionIsRoot) != 0;
        if (graphic && !root) securitySession = info->id;
    }
    const std::optional<platform::SessionDictionary> session = windowServer.sessionDictionary();
    const uid_t uid = console.realUserID();
    const std::optional<ConsoleProperties> properties = console.consoleProperties();
    return observation(session, uid, securitySession, properties, now);
}

TerminalOSObservation TerminalOSObserver::observation(const std::optional<platform::SessionDictionary>& session,
                                                      uid_t uid, std::optional<std::uint32_t> securitySession,
                                                      const std::optional<ConsoleProperties>& consoleProperties,
                                                      double now) {
    TerminalOSObservation result;
    result.owner = std::to_string(uid);
    result.observedAt = now;
    if (uid == 0 || !securitySession || *securitySession == 0 || *securitySession == 4'294'967'295u || !session ||
        !isLoggedInConsole(*session, uid, *securitySession)) {
        return result;
    }
    result.session = std::to_string(*securitySession);
    result.available = true;
    result.lock = lockState(*session, consoleProperties, uid, *securitySession);
    return result;
}

bool TerminalOSObserver::isLoggedInConsole(const PlatformDictionary& dictionary, uid_t uid, std::uint32_t sessionID) {
    return readUInt32(member(dictionary, "kCGSSessionUserIDKey")) == static_cast<std::uint32_t>(uid) &&
           readUInt32(member(dictionary, "kCGSSessionAuditIDKey")) == sessionID &&
           readBool(member(dictionary, "kCGSSessionOnConsoleKey")) == true &&
           readBool(member(dictionary, "kCGSessionLoginDoneKey")) == true;
}

TerminalOSLock TerminalOSObserver::lockState(const platform::SessionDictionary& session,
                                             const std::optional<ConsoleProperties>& consoleProperties, uid_t uid,
                                             std::uint32_t sessionID) {
    if (!consoleProperties || consoleProperties->empty()) return TerminalOSLock::unknown;
    const auto users = consoleProperties->find("IOConsoleUsers");
    const auto* list = users == consoleProperties->end() ? nullptr
                                                          : std::get_if<std::vector<ConsoleListEntry>>(&users->second);
    if (!list) return TerminalOSLock::unknown;
    std::vector<const PlatformDictionary*> entries;
    for (const ConsoleListEntry& entry : *list) {
        const auto* dictionary = std::get_if<PlatformDictionary>(&entry);
        if (!dictionary) return TerminalOSLock::unknown;
        entries.push_back(dictionary);
    }
    const std::optional<bool> consoleLocked = readBool(plainProperty(*consoleProperties, "IOConsoleLocked"));
    if (!consoleLocked) return TerminalOSLock::unknown;
    const PlatformDictionary* onConsole = nullptr;
    std::size_t count = 0;
    for (const PlatformDictionary* entry : entries) {
        if (readBool(member(*entry, "kCGSSessionOnConsoleKey")) == true) {
            onConsole = entry;
            ++count;
        }
    }
    if (count != 1 || !isLoggedInConsole(*onConsole, uid, sessionID)) return TerminalOSLock::unknown;

    bool anyLocked = *consoleLocked;
    for (const PlatformDictionary* dictionary : {&session, onConsole}) {
        const PlatformValue* flag = member(*dictionary, "CGSSessionScreenIsLocked");
        if (!flag) continue;
        const std::optional<bool> locked = readBool(flag);
        if (!locked) return TerminalOSLock::unknown;
        anyLocked = anyLocked || *locked;
    }
    return anyLocked ? TerminalOSLock::locked : TerminalOSLock::unlocked;
}

}  // namespace lumorra::host
