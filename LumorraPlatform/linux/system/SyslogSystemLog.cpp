#include "LumorraPlatform/system/SyslogSystemLog.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace lumorra::platform {

const std::shared_ptr<SyslogSystemLog>& SyslogSystemLog::shared() {
    static const auto* log = new std::shared_ptr<SyslogSystemLog>(std::make_shared<SyslogSystemLog>());
    return *log;
}

void SyslogSystemLog::log(Level level, std::string_view category, std::string_view message) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(ident, LOG_PID, LOG_USER); });
    const std::string category_(category);
    const std::string message_(message);
    syslog(level == Level::error ? LOG_ERR : LOG_INFO, "[%s] %s", category_.c_str(), message_.c_str());
}

}  // namespace lumorra::platform
