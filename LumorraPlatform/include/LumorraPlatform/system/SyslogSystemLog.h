#pragma once

#include "LumorraPlatform/system/SystemLog.h"

#include <memory>

namespace lumorra::platform {

// syslog(3) under the ident "ai.lumorra.mac"; each line starts with its category in brackets.
class SyslogSystemLog final : public SystemLog {
public:
    static constexpr const char* ident = "ai.lumorra.mac";

    // The process's one log; every instance writes to the same syslog.
    static const std::shared_ptr<SyslogSystemLog>& shared();

    void log(Level level, std::string_view category, std::string_view message) override;
};

}  // namespace lumorra::platform
