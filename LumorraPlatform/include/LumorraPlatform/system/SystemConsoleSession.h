#pragma once

#include "LumorraPlatform/system/ConsoleSession.h"

#include <optional>
#include <string>

namespace lumorra::platform {

// logind's session of this process (on the system bus, `systemBusAddress` else the system's) is active on
// a seat. No bus, no logind or no session of this process: not on the console.
class SystemConsoleSession final : public ConsoleSession {
public:
    explicit SystemConsoleSession(std::optional<std::string> systemBusAddress = std::nullopt);

    bool isOnConsole() override;

private:
    std::optional<std::string> address_;
};

}  // namespace lumorra::platform
