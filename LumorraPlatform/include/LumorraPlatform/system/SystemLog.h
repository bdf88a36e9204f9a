#pragma once

#include <string_view>

namespace lumorra::platform {

// The system's log for messages an administrator should see, by category of the app's subsystem.
class SystemLog {
public:
    enum class Level { info, error };

    virtual ~SystemLog() = default;
    // Never fails.
    virtual void log(Level level, std::string_view category, std::string_view message) = 0;
};

}  // namespace lumorra::platform
