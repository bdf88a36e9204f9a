#pragma once

#include "LumorraPlatform/system/ConsoleSessionSource.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The console as logind describes it on the system bus (`systemBusAddress`, else the system's), asked on
// a GLib loop of its own. The security session is this process's logind session: graphic (0x10) when its
// Type is "x11" or "wayland", root (0x1) when its user is 0, its number the session's Id (an id such as
// "c1" is no number: no session). The console properties are "IOConsoleUsers", one session dictionary
// (as SystemWindowServer gives) per session of seat0, and "IOConsoleLocked", the LockedHint of seat0's
// active session; without logind or seat0 there are none. Uptime is CLOCK_MONOTONIC.
class SystemConsoleSessionSource final : public ConsoleSessionSource {
public:
    explicit SystemConsoleSessionSource(std::optional<std::string> systemBusAddress = std::nullopt);
    ~SystemConsoleSessionSource() override;
    SystemConsoleSessionSource(const SystemConsoleSessionSource&) = delete;
    SystemConsoleSessionSource& operator=(const SystemConsoleSessionSource&) = delete;

    std::optional<SecuritySession> securitySession() override;
    std::optional<ConsoleProperties> consoleProperties() override;
    uid_t realUserID() override;
    uid_t effectiveUserID() override;
    double uptimeSeconds() override;

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace lumorra::platform
