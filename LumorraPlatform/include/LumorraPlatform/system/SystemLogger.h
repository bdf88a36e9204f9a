#pragma once

#include "LumorraPlatform/system/SystemLog.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::platform {

// One component's channel of the system log: its lines all carry the component's category.
class SystemLogger {
public:
    SystemLogger(std::shared_ptr<SystemLog> log, std::string category)
        : log_(std::move(log)), category_(std::move(category)) {}

    void info(std::string_view message) const { log_->log(SystemLog::Level::info, category_, message); }
    void error(std::string_view message) const { log_->log(SystemLog::Level::error, category_, message); }

    const std::string& category() const { return category_; }
    const std::shared_ptr<SystemLog>& log() const { return log_; }

private:
    std::shared_ptr<SystemLog> log_;
    std::string category_;
};

}  // namespace lumorra::platform
